// The links the user clicks in the portal window, with the frame they were clicked in, and the frame of the
// user's latest action. The engine tells whether a navigation followed the user's gesture, but not from which
// frame; a script in a world of its own, in every frame, reports each real action with its frame's origin,
// and each real click on a link with the link. Page scripts can neither reach that world nor make an action
// count as real.
#pragma once

#include <webkit2/webkit2.h>

namespace gtk {

// A content manager for the portal view that holds the click reporter and nothing else: no bridge.
WebKitUserContentManager* new_portal_content_manager();

// Keeps the clicks that `manager` reports in the portal state of `view`, for as long as the view lives.
void record_clicks(WebKitUserContentManager* manager, WebKitWebView* view);

} // namespace gtk
