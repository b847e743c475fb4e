// The navigation a WebKit policy decision is about, for the handlers that route or refuse navigations.
#pragma once

#include <webkit2/webkit2.h>

#include <string>

namespace gtk {

// The action of a navigation or new-window decision; null for any other decision (a response's), which
// these handlers leave to WebKit.
WebKitNavigationAction* navigation_action_of(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);

// The address the action asks for; null when WebKit has none.
const char* requested_uri(WebKitNavigationAction* action);

// The Referer the request carries, naming the page that started it; empty when it has none.
std::string referrer_of(WebKitURIRequest* request);

} // namespace gtk
