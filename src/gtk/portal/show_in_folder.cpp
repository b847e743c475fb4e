// The file manager's interface (org.freedesktop.FileManager1) is asked without starting a file manager:
// only one that already runs answers.
#include "gtk/portal/show_in_folder.h"

#include "gtk/portal/outside.h"

namespace gtk {
namespace {

// Where Show in folder falls back to the folder itself, once the file manager's answer is in.
struct ShowRequest {
    GtkWindow* window; // held until then
    std::string folder_uri;
};

void on_items_shown(GObject* bus, GAsyncResult* result, gpointer data) {
    auto* request = static_cast<ShowRequest*>(data);
    GError* error = nullptr;
    GVariant* answer = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
    if (answer) {
        g_variant_unref(answer);
    } else {
        // No file manager owns the name (or it failed): the folder opens in whatever opens folders.
        g_error_free(error);
        open_outside(request->window, request->folder_uri.c_str());
    }
    g_object_unref(request->window);
    delete request;
}

} // namespace

// Only a file manager that is running is asked: starting one on demand could take long enough to look like
// nothing happened, and the folder itself is as good an answer.
void show_in_folder(GtkWindow* window, const std::string& file_uri, const std::string& folder_uri) {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) {
        open_outside(window, folder_uri.c_str());
        return;
    }
    const gchar* items[] = {file_uri.c_str(), nullptr};
    g_dbus_connection_call(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                           "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", items, ""),
                           nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, on_items_shown,
                           new ShowRequest{GTK_WINDOW(g_object_ref(window)), folder_uri});
    g_object_unref(bus);
}

} // namespace gtk
