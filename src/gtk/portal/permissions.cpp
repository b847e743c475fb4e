// WebKit does not say which frame asked, so a request is judged by the page the window shows; none is
// granted while one of our own pages is shown.
#include "gtk/portal/permissions.h"

#include "gtk/portal/state.h"

namespace gtk {
namespace {

gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer) {
    const PortalState& state = portal_state(view);
    const char* page = webkit_web_view_get_uri(view);
    bool own_site =
        state.site && page && !state.showing_own_page && desktop::portal::is_same_site(*state.site, page);
    if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request) && own_site)
        webkit_permission_request_allow(request);
    else
        webkit_permission_request_deny(request);
    return TRUE;
}

} // namespace

void attach_permission_policy(WebKitWebView* view) {
    g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), nullptr);
}

} // namespace gtk
