/*
 * Reads what a WebKit policy decision is about: the decision gives its action, and the action's
 * request gives the address and the referrer.
 */
#include "gtk/navigation_action.h"

namespace gtk {

WebKitNavigationAction* navigation_action_of(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
    // Checked before the cast below, which holds only for these two types; a response decision is
    // another class.
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return nullptr;
    return webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
}

const char* requested_uri(WebKitNavigationAction* action) {
    // The string belongs to the request, so copy it to keep it longer.
    return webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
}

std::string referrer_of(WebKitURIRequest* request) {
    SoupMessageHeaders* headers = request ? webkit_uri_request_get_http_headers(request) : nullptr;
    const char* referrer = headers ? soup_message_headers_get_one(headers, "Referer") : nullptr;
    // A null request, missing headers and an absent Referer all end here, since a std::string
    // cannot be built from null.
    return referrer ? referrer : "";
}

} // namespace gtk
