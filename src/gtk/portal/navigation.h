// The portal window's behaviour: outside links, new windows, our own pages for unreachable portals and
// untrusted certificates, and permissions.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <string_view>

namespace gtk {

// Connects everything the portal view does beyond showing pages. Call once, before its first load.
// `change_address` is what the offline page's "Change address" does, given the address it could not reach.
void attach_portal(GtkWindow* window, WebKitWebView* view,
                   std::function<void(const std::string&)> change_address);
// The address open_portal is loading: its site becomes the portal's site.
void set_portal_address(WebKitWebView* view, std::string_view address);

} // namespace gtk
