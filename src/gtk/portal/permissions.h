// Permissions in the portal window: the portal's own site may show notifications; everything else, and
// everything asked by other sites, is refused without a prompt.
#pragma once

#include <webkit2/webkit2.h>

namespace gtk {

void attach_permission_policy(WebKitWebView* view);

} // namespace gtk
