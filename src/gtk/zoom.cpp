// The application's own page has no web site; its zoom is remembered under a name of its own.
#include "gtk/zoom.h"

#include "desktop/identity.h"
#include "desktop/portal/site.h"
#include "desktop/portal/store.h"

#include <optional>
#include <string>

namespace gtk {
namespace {

constexpr const char* zoom_file_name = "zoom.json";

std::optional<std::string> zoom_key(WebKitWebView* view) {
    const char* uri = webkit_web_view_get_uri(view);
    if (!uri)
        return std::nullopt;
    // The application's own page is remembered under "<scheme>:app", which no site can be.
    std::string app_prefix = std::string(desktop::identity::app_scheme) + ":";
    if (g_str_has_prefix(uri, app_prefix.c_str()))
        return app_prefix + "app";
    if (auto site = desktop::portal::site_of(uri))
        return site->key;
    return std::nullopt;
}

void apply_remembered(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
    if (event != WEBKIT_LOAD_COMMITTED)
        return;
    auto key = zoom_key(view);
    auto file = desktop::portal::settings_file(zoom_file_name);
    if (!key || !file)
        return;
    desktop::portal::SiteZooms zooms = desktop::portal::read_site_zooms(*file);
    auto found = zooms.find(*key);
    double level = found == zooms.end() ? 1.0 : found->second;
    if (webkit_web_view_get_zoom_level(view) != level)
        webkit_web_view_set_zoom_level(view, level);
}

} // namespace

void change_zoom(WebKitWebView* view, ZoomChange change) {
    double level = webkit_web_view_get_zoom_level(view);
    level = change == ZoomChange::In    ? desktop::portal::zoom_in(level)
            : change == ZoomChange::Out ? desktop::portal::zoom_out(level)
                                        : 1.0;
    webkit_web_view_set_zoom_level(view, level);
    auto key = zoom_key(view);
    auto file = desktop::portal::settings_file(zoom_file_name);
    // Not remembering is no reason to refuse the zoom itself.
    if (key && file)
        (void)desktop::portal::remember_site_zoom(*file, *key, level);
}

void follow_remembered_zoom(WebKitWebView* view) {
    g_signal_connect(view, "load-changed", G_CALLBACK(apply_remembered), nullptr);
}

} // namespace gtk
