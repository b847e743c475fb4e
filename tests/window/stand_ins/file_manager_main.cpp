// hollowmere-file-manager: a stand-in for the desktop's file manager, for the window tests. It owns
// org.freedesktop.FileManager1 on the session bus (DBUS_SESSION_BUS_ADDRESS), prints "ready" once it does,
// and prints each call it gets as one JSON line:
//   {"method":"ShowItems","uris":["file:///..."],"startup_id":"..."}
// It ends when its standard input closes.
#include <gio/gio.h>

#include <cstdio>
#include <string>

namespace {

// Each method takes an array of strings and one string, the "(as&s)" that handle_call unpacks.
// GDBus checks calls against this description, so the signatures here and the format there must
// change together.
constexpr const char* introspection = R"(
<node>
  <interface name="org.freedesktop.FileManager1">
    <method name="ShowFolders"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
    <method name="ShowItems"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
    <method name="ShowItemProperties"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
  </interface>
</node>)";

// Returns the text in double quotes with inner quotes and backslashes escaped: a"b becomes "a\"b".
// The escaped copy belongs to this function and is freed once the result holds its own.
std::string json_text(const char* text) {
    gchar* escaped = g_strescape(text, nullptr);
    std::string quoted = std::string("\"") + escaped + "\"";
    g_free(escaped);
    return quoted;
}

void handle_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                 GVariant* parameters, GDBusMethodInvocation* invocation, gpointer) {
    GVariantIter* uris = nullptr;
    const gchar* startup_id = nullptr;
    // The "as" part allocates an iterator that must be freed below, while "&s" only borrows a
    // pointer into parameters.
    g_variant_get(parameters, "(as&s)", &uris, &startup_id);
    std::string listed;
    const gchar* uri = nullptr;
    // Each URI is borrowed too, so nothing is freed per step. The comma goes in only once
    // something is listed, so an empty array prints as [].
    while (g_variant_iter_next(uris, "&s", &uri))
        listed += (listed.empty() ? "" : ",") + json_text(uri);
    g_variant_iter_free(uris);
    std::printf("{\"method\":%s,\"uris\":[%s],\"startup_id\":%s}\n", json_text(method).c_str(),
                listed.c_str(), json_text(startup_id).c_str());
    // Flushed before the reply, so a caller that has its answer can count on the line being
    // written.
    std::fflush(stdout);
    // A null value sends an empty reply, which fits methods declared without "out" arguments.
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

// What is read is thrown away; reading it keeps pending input from waking the watch again and
// again. Only end of file or an error stops the loop.
gboolean read_input(GIOChannel* channel, GIOCondition, gpointer data) {
    gchar* line = nullptr;
    GIOStatus status = g_io_channel_read_line(channel, &line, nullptr, nullptr, nullptr);
    g_free(line);
    if (status == G_IO_STATUS_EOF || status == G_IO_STATUS_ERROR) {
        g_main_loop_quit(static_cast<GMainLoop*>(data));
        return G_SOURCE_REMOVE;
    }
    return G_SOURCE_CONTINUE;
}

void name_acquired(GDBusConnection*, const gchar*, gpointer) {
    std::printf("ready\n");
    std::fflush(stdout);
}

// GDBus calls this also when the name could not be had at the start, in which case "ready" has not
// been printed.
void name_lost(GDBusConnection*, const gchar*, gpointer data) {
    std::fprintf(stderr, "hollowmere-file-manager: could not own org.freedesktop.FileManager1\n");
    g_main_loop_quit(static_cast<GMainLoop*>(data));
}

} // namespace

int main() {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        std::fprintf(stderr, "hollowmere-file-manager: %s\n", error->message);
        return 1;
    }
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(introspection, nullptr);
    GDBusInterfaceVTable table{handle_call, nullptr, nullptr, {}};
    // Registered before the name is requested, so a client that sees the name owned already finds
    // the object.
    g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1", node->interfaces[0], &table,
                                      nullptr, nullptr, nullptr);
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    g_bus_own_name_on_connection(bus, "org.freedesktop.FileManager1", G_BUS_NAME_OWNER_FLAGS_NONE,
                                 name_acquired, name_lost, loop, nullptr);
    GIOChannel* input = g_io_channel_unix_new(0);
    // G_IO_HUP wakes the watch when the writing end of a pipe closes without sending anything.
    g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), read_input, loop);
    // The name callbacks, method calls and input watch are all dispatched from here.
    g_main_loop_run(loop);
    g_io_channel_unref(input);
    g_main_loop_unref(loop);
    g_dbus_node_info_unref(node);
    g_object_unref(bus);
    return 0;
}
