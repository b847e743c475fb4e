// The portal window's behaviour: outside links, new windows, our own pages for unreachable portals and
// untrusted certificates, and permissions.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <string_view>

namespace shell::gtk {

// Connects everything the portal view does beyond showing pages. Call once, before its first load.
// `show_main_window` is what the offline page's "Change address" does.
void attach_portal(GtkWindow* window, WebKitWebView* view, std::function<void()> show_main_window);
// The address open_portal is loading: its site becomes the portal's site.
void set_portal_address(WebKitWebView* view, std::string_view address);

} // namespace shell::gtk
