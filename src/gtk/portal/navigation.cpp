// Navigation in the portal window. Links the user follows out of the portal's site, new windows for other
// sites and non-web links go to the system's handlers (asking first for schemes other than web, mail and
// telephone, and never for a page of another site); everything the page does by itself (redirects, form
// posts, scripts) stays in the window, so sign-in pages on other hosts keep working. What a frame of
// another site asks for with the user's gesture (a new window, its top frame's address, a form's target)
// counts as that frame's, never as the user's request to the portal window.
#include "gtk/portal/navigation.h"

#include "desktop/portal/frames.h"
#include "desktop/portal/new_windows.h"
#include "desktop/portal/outside_links.h"
#include "gtk/navigation_action.h"
#include "gtk/portal/certificates.h"
#include "gtk/portal/new_windows.h"
#include "gtk/portal/offline.h"
#include "gtk/portal/outside.h"
#include "gtk/portal/permissions.h"
#include "gtk/portal/state.h"

#include <string>
#include <utility>

namespace gtk {
namespace {

desktop::portal::NavigationKind kind_of(WebKitNavigationAction* action, WebKitPolicyDecisionType type) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return desktop::portal::NavigationKind::NewWindow;
    // A redirect is decided again with the type of the navigation it answers; it is the server's doing, not
    // the user's.
    if (webkit_navigation_action_is_redirect(action))
        return desktop::portal::NavigationKind::Other;
    if (webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED)
        return desktop::portal::NavigationKind::LinkActivated;
    return desktop::portal::NavigationKind::Other;
}

// Our pages' buttons: acted on only when followed by the user on the page of ours now shown, carrying its
// secret; a page from elsewhere can neither guess nor use them.
void take_action(WebKitWebView* view, std::string_view uri, WebKitNavigationAction* action) {
    PortalState& state = portal_state(view);
    auto question = uri.find('?');
    if (question == std::string_view::npos || !state.showing_own_page || state.secret.empty() ||
        uri.substr(question + 1) != state.secret ||
        webkit_navigation_action_get_navigation_type(action) != WEBKIT_NAVIGATION_TYPE_LINK_CLICKED)
        return;
    std::string_view name = uri.substr(action_scheme.size() + 1, question - action_scheme.size() - 1);
    if (name == "retry")
        retry_now(view);
    else if (name == "trust")
        trust_asked_certificate(view);
    else if (name == "cancel")
        cancel_certificate_question(view);
    else if (name == "change-address" && state.change_address)
        state.change_address(state.failed_address);
}

// A link leaving the window goes out only when the user clicked it on a page of the portal's site, and asks
// first unless it is a web, mail or telephone link.
void go_outside(GtkWindow* window, WebKitWebView* view, WebKitNavigationAction* action, const char* uri,
                bool gesture, std::string_view clicked_in) {
    std::string referrer = referrer_of(webkit_navigation_action_get_request(action));
    const char* shown = webkit_web_view_get_uri(view);
    desktop::portal::OutsideLink link{uri, referrer, shown ? shown : "", gesture, clicked_in};
    switch (desktop::portal::decide_outside_link(portal_state(view).site, link)) {
    case desktop::portal::OutsideDecision::Go:
        open_outside(window, uri);
        break;
    case desktop::portal::OutsideDecision::Ask:
        ask_to_open_outside(window, uri, portal_state(view).outside_question);
        break;
    case desktop::portal::OutsideDecision::Refuse:
        break;
    }
}

// `gesture` is the user's request to the portal window, as far as the window can tell: the engine's
// gesture, unless the user last acted in a frame of another site.
void follow(GtkWindow* window, WebKitWebView* view, WebKitNavigationAction* action,
            desktop::portal::NavigationRoute route, const char* uri, bool gesture,
            std::string_view clicked_in = {}) {
    switch (route) {
    case desktop::portal::NavigationRoute::LoadInWindow: {
        // A new window is loaded as a browser would load it: sites that refuse requests from unknown pages
        // (downloads among them) see the page that asked for it.
        std::string referrer = referrer_of(webkit_navigation_action_get_request(action));
        if (referrer.empty()) {
            const char* shown = webkit_web_view_get_uri(view);
            referrer = desktop::portal::referrer_for(shown ? shown : "", uri);
        }
        load_for_page(view, uri, referrer, gesture);
        break;
    }
    case desktop::portal::NavigationRoute::OpenOutside:
        go_outside(window, view, action, uri, gesture, clicked_in);
        break;
    case desktop::portal::NavigationRoute::StayInWindow:
    case desktop::portal::NavigationRoute::Ignore:
        break;
    }
}

// Whether the engine's gesture behind `action` is the user's request to the portal window: a click on a
// link names its frame; any other gesture belongs to the frame of the user's latest action.
bool users_gesture(WebKitWebView* view, WebKitNavigationAction* action, std::string_view clicked_in) {
    const PortalState& state = portal_state(view);
    return desktop::portal::gesture_counts(state.site, webkit_navigation_action_is_user_gesture(action) != 0,
                                           clicked_in.empty() ? std::string_view(state.acted_in)
                                                              : clicked_in);
}

// A response the engine cannot show would otherwise end in nothing at all; as in a browser, it is saved
// instead, and the download then waits for the user or starts as any other would.
gboolean download_unshowable(WebKitPolicyDecision* decision) {
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (webkit_response_policy_decision_is_mime_type_supported(response))
        return FALSE;
    webkit_policy_decision_download(decision);
    return TRUE;
}

gboolean decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                       gpointer data) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE)
        return download_unshowable(decision);
    WebKitNavigationAction* action = navigation_action_of(decision, type);
    if (!action)
        return FALSE;
    const char* uri = requested_uri(action);
    if (!uri)
        return FALSE;
    std::string_view target = uri;
    if (target.starts_with(action_scheme) && target.size() > action_scheme.size() &&
        target[action_scheme.size()] == ':') {
        webkit_policy_decision_ignore(decision);
        take_action(view, target, action);
        return TRUE;
    }
    // An empty window a click asks for is made by the create handler, as a view that is never shown.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION &&
        desktop::portal::wants_hidden_view(target, webkit_navigation_action_is_user_gesture(action) != 0))
        return FALSE;
    PortalState& state = portal_state(view);
    std::string clicked_in = state.take_click_origin(uri);
    bool gesture = users_gesture(view, action, clicked_in);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && state.take_clicked_load(target))
        gesture = true;
    state.remember_navigation({uri, gesture, referrer_of(webkit_navigation_action_get_request(action))});
    desktop::portal::Navigation navigation{target, kind_of(action, type), gesture, clicked_in};
    desktop::portal::NavigationRoute route = desktop::portal::route_navigation(state.site, navigation);
    if (route == desktop::portal::NavigationRoute::StayInWindow)
        return FALSE;
    webkit_policy_decision_ignore(decision);
    follow(static_cast<GtkWindow*>(data), view, action, route, uri, gesture, clicked_in);
    return TRUE;
}

// window.open() reaches us here; the portal window never shows a second view. An empty window that a click
// asked for is made, but never shown: the page fills it in, and its first address is followed here.
GtkWidget* create_view(WebKitWebView* view, WebKitNavigationAction* action, gpointer data) {
    const char* uri = requested_uri(action);
    bool engine_gesture = webkit_navigation_action_is_user_gesture(action) != 0;
    // The frame the user acted in last is the one that asked: its view is made as a browser would make it,
    // and what it then asks for is that frame's request.
    if (desktop::portal::wants_hidden_view(uri ? uri : "", engine_gesture))
        return new_hidden_view(static_cast<GtkWindow*>(data), view, portal_state(view).acted_in);
    if (!uri)
        return nullptr;
    std::string clicked_in = portal_state(view).take_click_origin(uri);
    bool gesture = users_gesture(view, action, clicked_in);
    desktop::portal::Navigation navigation{uri, desktop::portal::NavigationKind::NewWindow, gesture,
                                           clicked_in};
    follow(static_cast<GtkWindow*>(data), view, action,
           desktop::portal::route_navigation(portal_state(view).site, navigation), uri, gesture, clicked_in);
    return nullptr;
}

} // namespace

void attach_portal(GtkWindow* window, WebKitWebView* view,
                   std::function<void(const std::string&)> change_address) {
    portal_state(view).change_address = std::move(change_address);
    g_signal_connect(view, "decide-policy", G_CALLBACK(decide_policy), window);
    g_signal_connect(view, "create", G_CALLBACK(create_view), window);
    attach_offline_recovery(view);
    attach_certificate_checks(view);
    attach_permission_policy(view);
}

void set_portal_address(WebKitWebView* view, std::string_view address) {
    portal_state(view).site = desktop::portal::site_of(address);
}

} // namespace gtk
