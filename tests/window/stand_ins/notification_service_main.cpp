// hollowmere-notification-service: a stand-in for the desktop's notification service, for the window tests.
// It owns org.freedesktop.Notifications on the session bus (DBUS_SESSION_BUS_ADDRESS), prints "ready" once
// it does, and prints each notification it is asked to show as one JSON line:
//   {"id":1,"app_name":"Hollowmere","app_icon":"...","summary":"Hollowmere","body":"...",
//    "actions":["default","Show imports"],"hints":{"desktop-entry":"..."}}
// A hint that is not a string is given in GVariant's text form.
// Lines on its standard input act as the user would: "activate ID" clicks the notification (the service
// then emits ActionInvoked "default" and NotificationClosed with reason 2), "dismiss ID" closes it (reason
// 2); the ID need not be one it showed, which plays another application's notification. "activate ID TOKEN"
// clicks it as a service that hands out activation tokens does: ActivationToken with TOKEN first, then the
// same two signals. It ends when its standard input closes.
#include <gio/gio.h>

#include <cstdio>
#include <string>

namespace {

constexpr const char* introspection = R"(
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/>
    </method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
    <signal name="ActivationToken"><arg type="u"/><arg type="s"/></signal>
  </interface>
</node>)";

constexpr const char* path = "/org/freedesktop/Notifications";
constexpr const char* interface = "org.freedesktop.Notifications";

struct Service {
    GDBusConnection* bus = nullptr;
    guint32 next_id = 1;
    GMainLoop* loop = nullptr;
};

std::string json_text(const char* text) {
    gchar* escaped = g_strescape(text, nullptr);
    std::string quoted = std::string("\"") + escaped + "\"";
    g_free(escaped);
    return quoted;
}

void emit(Service& service, const char* signal, GVariant* parameters) {
    g_dbus_connection_emit_signal(service.bus, nullptr, path, interface, signal, parameters, nullptr);
    g_dbus_connection_flush_sync(service.bus, nullptr, nullptr);
}

void handle_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                 GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto& service = *static_cast<Service*>(data);
    std::string name = method;
    if (name == "Notify") {
        const gchar *app_name, *icon, *summary, *body;
        guint32 replaces = 0;
        GVariantIter* actions = nullptr;
        GVariant* hints = nullptr;
        gint32 timeout = 0;
        g_variant_get(parameters, "(&su&s&s&sas@a{sv}i)", &app_name, &replaces, &icon, &summary, &body,
                      &actions, &hints, &timeout);
        std::string listed;
        const gchar* action = nullptr;
        while (g_variant_iter_next(actions, "&s", &action))
            listed += (listed.empty() ? "" : ",") + json_text(action);
        g_variant_iter_free(actions);
        std::string hinted;
        GVariantIter entries;
        g_variant_iter_init(&entries, hints);
        const gchar* key = nullptr;
        GVariant* value = nullptr;
        while (g_variant_iter_next(&entries, "{&sv}", &key, &value)) {
            gchar* printed = g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)
                                 ? g_variant_dup_string(value, nullptr)
                                 : g_variant_print(value, TRUE);
            hinted += (hinted.empty() ? "" : ",") + json_text(key) + ":" + json_text(printed);
            g_free(printed);
            g_variant_unref(value);
        }
        g_variant_unref(hints);
        guint32 id = service.next_id++;
        std::printf("{\"id\":%u,\"app_name\":%s,\"app_icon\":%s,\"summary\":%s,\"body\":%s,\"actions\":[%s],"
                    "\"hints\":{%s}}\n",
                    id, json_text(app_name).c_str(), json_text(icon).c_str(), json_text(summary).c_str(),
                    json_text(body).c_str(), listed.c_str(), hinted.c_str());
        std::fflush(stdout);
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
    } else if (name == "CloseNotification") {
        g_dbus_method_invocation_return_value(invocation, nullptr);
    } else if (name == "GetCapabilities") {
        // As the desktops' own services do, it reads the body as markup.
        const gchar* capabilities[] = {"actions", "body", "body-markup", nullptr};
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", capabilities));
    } else {
        g_dbus_method_invocation_return_value(
            invocation,
            g_variant_new("(ssss)", "hollowmere-notification-service", "Hollowmere tests", "1", "1.2"));
    }
}

gboolean read_command(GIOChannel* channel, GIOCondition, gpointer data) {
    auto& service = *static_cast<Service*>(data);
    gchar* line = nullptr;
    GIOStatus status = g_io_channel_read_line(channel, &line, nullptr, nullptr, nullptr);
    if (status == G_IO_STATUS_EOF || status == G_IO_STATUS_ERROR) {
        g_main_loop_quit(service.loop);
        return G_SOURCE_REMOVE;
    }
    guint32 id = 0;
    char verb[16] = {};
    char token[1024] = {};
    int fields = line ? std::sscanf(line, "%15s %u %1023s", verb, &id, token) : 0;
    if (fields >= 2) {
        if (std::string(verb) == "activate" && fields == 3)
            emit(service, "ActivationToken", g_variant_new("(us)", id, token));
        if (std::string(verb) == "activate")
            emit(service, "ActionInvoked", g_variant_new("(us)", id, "default"));
        emit(service, "NotificationClosed", g_variant_new("(uu)", id, 2u));
    }
    g_free(line);
    return G_SOURCE_CONTINUE;
}

void name_acquired(GDBusConnection*, const gchar*, gpointer) {
    std::printf("ready\n");
    std::fflush(stdout);
}

void name_lost(GDBusConnection*, const gchar*, gpointer data) {
    std::fprintf(stderr, "hollowmere-notification-service: could not own org.freedesktop.Notifications\n");
    g_main_loop_quit(static_cast<Service*>(data)->loop);
}

} // namespace

int main() {
    Service service;
    GError* error = nullptr;
    service.bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!service.bus) {
        std::fprintf(stderr, "hollowmere-notification-service: %s\n", error->message);
        return 1;
    }
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(introspection, nullptr);
    GDBusInterfaceVTable table{handle_call, nullptr, nullptr, {}};
    g_dbus_connection_register_object(service.bus, path, node->interfaces[0], &table, &service, nullptr,
                                      nullptr);
    service.loop = g_main_loop_new(nullptr, FALSE);
    g_bus_own_name_on_connection(service.bus, interface, G_BUS_NAME_OWNER_FLAGS_NONE, name_acquired,
                                 name_lost, &service, nullptr);
    GIOChannel* input = g_io_channel_unix_new(0);
    g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), read_command, &service);
    g_main_loop_run(service.loop);
    g_io_channel_unref(input);
    g_dbus_node_info_unref(node);
    g_object_unref(service.bus);
    return 0;
}
