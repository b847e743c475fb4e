// The notification service's calls and signals. Signals are subscribed to on the main thread, so they arrive
// on the main loop, which only records what happened to each notification. The command that showed one waits
// on its own thread for its answer and brings the main window forward when it was activated: the service
// announces every application's notifications to every listener, and only our own may raise our window.
// Services that can send the click's activation token (ActivationToken, just before ActionInvoked) let the
// window come forward as the answer to that click.
#include "gtk/notifications.h"

#include "desktop/identity.h"
#include "desktop/single_instance.h"

#include <string>

namespace gtk {
namespace {

constexpr const char* service_name = "org.freedesktop.Notifications";
constexpr const char* service_path = "/org/freedesktop/Notifications";
constexpr const char* service_interface = "org.freedesktop.Notifications";
// The action the service invokes when the notification itself is clicked.
constexpr const char* default_action = "default";
constexpr gint call_timeout_ms = 10000;
// Answers kept for notifications nobody waits for (another application's, which the service announces to
// every listener) are forgotten beyond this many.
constexpr size_t kept_outcomes = 64;

// Whether the service reads the body as markup. Where it does, the message is escaped, so a file name or a
// worker's error in it is shown as text and can never become a link or an image of a local file; where it
// does not, the service shows the text as it is.
bool body_takes_markup(GDBusConnection* bus) {
    GVariant* reply = g_dbus_connection_call_sync(bus, service_name, service_path, service_interface,
                                                  "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"),
                                                  G_DBUS_CALL_FLAGS_NONE, call_timeout_ms, nullptr, nullptr);
    if (!reply)
        return false;
    GVariantIter* capabilities = nullptr;
    g_variant_get(reply, "(as)", &capabilities);
    bool markup = false;
    const gchar* capability = nullptr;
    while (g_variant_iter_next(capabilities, "&s", &capability))
        markup = markup || g_strcmp0(capability, "body-markup") == 0;
    g_variant_iter_free(capabilities);
    g_variant_unref(reply);
    return markup;
}

std::string body_text(GDBusConnection* bus, std::string_view message) {
    std::string body(message);
    if (!body_takes_markup(bus))
        return body;
    gchar* escaped = g_markup_escape_text(body.c_str(), static_cast<gssize>(body.size()));
    body = escaped;
    g_free(escaped);
    return body;
}

} // namespace

GtkNotifier::GtkNotifier(GtkWindows& windows) : m_windows(windows) {
    // Connecting may take a moment (or start a bus), which start-up does not wait for.
    g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_bus_ready, this);
    if (WebKitWebView* view = windows.main_view()) {
        GtkWidget* window = gtk_widget_get_toplevel(GTK_WIDGET(view));
        m_main_window_focused = gtk_window_is_active(GTK_WINDOW(window));
        g_signal_connect(window, "notify::is-active", G_CALLBACK(on_focus_changed), this);
    }
}

GtkNotifier::~GtkNotifier() {
    if (m_subscription)
        g_dbus_connection_signal_unsubscribe(m_bus, m_subscription);
    if (m_bus)
        g_object_unref(m_bus);
}

void GtkNotifier::on_bus_ready(GObject*, GAsyncResult* result, gpointer data) {
    auto& notifier = *static_cast<GtkNotifier*>(data);
    GDBusConnection* bus = g_bus_get_finish(result, nullptr);
    if (!bus)
        return;
    // Subscribed here, on the main loop, so that the service's signals are delivered there.
    guint subscription = g_dbus_connection_signal_subscribe(bus, service_name, service_interface, nullptr,
                                                            service_path, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                            on_service_signal, &notifier, nullptr);
    std::lock_guard lock(notifier.m_mutex);
    notifier.m_bus = bus;
    notifier.m_subscription = subscription;
}

void GtkNotifier::on_focus_changed(GObject* window, GParamSpec*, gpointer data) {
    auto& notifier = *static_cast<GtkNotifier*>(data);
    notifier.m_main_window_focused = gtk_window_is_active(GTK_WINDOW(window));
}

void GtkNotifier::on_service_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                    const gchar* signal, GVariant* parameters, gpointer data) {
    auto& notifier = *static_cast<GtkNotifier*>(data);
    std::string name = signal;
    if (name == "ActionInvoked" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
        guint32 id = 0;
        const gchar* action = nullptr;
        g_variant_get(parameters, "(u&s)", &id, &action);
        if (std::string(action) != default_action)
            return;
        notifier.settle(id, true);
    } else if (name == "ActivationToken" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
        guint32 id = 0;
        const gchar* token = nullptr;
        g_variant_get(parameters, "(u&s)", &id, &token);
        notifier.keep_token(id, desktop::usable_activation_token(token));
    } else if (name == "NotificationClosed" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
        guint32 id = 0;
        guint32 reason = 0;
        g_variant_get(parameters, "(uu)", &id, &reason);
        notifier.settle(id, false);
    }
}

void GtkNotifier::keep_token(guint32 id, std::string token) {
    std::lock_guard lock(m_mutex);
    m_tokens.insert_or_assign(id, std::move(token));
    while (m_tokens.size() > kept_outcomes)
        m_tokens.erase(m_tokens.begin());
}

void GtkNotifier::settle(guint32 id, bool activated) {
    {
        std::lock_guard lock(m_mutex);
        // A click also closes the notification; the first answer is the one that counts.
        m_outcomes.try_emplace(id, activated);
        while (m_outcomes.size() > kept_outcomes)
            m_outcomes.erase(m_outcomes.begin());
    }
    m_settled.notify_all();
}

support::Result<bool> GtkNotifier::notify(std::string_view message) {
    GDBusConnection* bus = nullptr;
    {
        std::lock_guard lock(m_mutex);
        bus = m_bus;
    }
    if (!bus)
        return support::fail("Could not show a notification: there is no session bus.");
    if (m_main_window_focused)
        return false;

    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&actions, "s", default_action);
    g_variant_builder_add(&actions, "s", "Show imports");
    // The icon and the desktop entry let the service show our icon and group, name and silence our
    // notifications with the application; both are named by the application id.
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&hints, "{sv}", "desktop-entry",
                          g_variant_new_string(desktop::identity::application_id));
    std::string body = body_text(bus, message);
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, service_name, service_path, service_interface, "Notify",
        g_variant_new("(susssasa{sv}i)", desktop::identity::product_name, 0u,
                      desktop::identity::application_id, desktop::identity::product_name, body.c_str(),
                      &actions, &hints, -1),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, call_timeout_ms, nullptr, &error);
    if (!reply) {
        std::string text = error->message;
        g_error_free(error);
        return support::fail("Could not show a notification: " + text);
    }
    guint32 id = 0;
    g_variant_get(reply, "(u)", &id);
    g_variant_unref(reply);

    bool activated = false;
    std::string token;
    {
        std::unique_lock lock(m_mutex);
        m_settled.wait(lock, [&] { return m_outcomes.contains(id); });
        activated = m_outcomes.at(id);
        m_outcomes.erase(id);
        // The service sends the token before the click, so it is here by now when there is one.
        if (auto kept = m_tokens.find(id); kept != m_tokens.end()) {
            token = std::move(kept->second);
            m_tokens.erase(kept);
        }
    }
    if (activated)
        m_windows.present_main_for_launch(token);
    return activated;
}

} // namespace gtk
