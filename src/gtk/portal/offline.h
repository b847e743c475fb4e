// A portal that cannot be reached: our own page instead of the engine's, with "Try again" and retries by
// themselves, 2 s doubling to 30 s, until the server answers.
#pragma once

#include <webkit2/webkit2.h>

namespace gtk {

void attach_offline_recovery(WebKitWebView* view);
// "Try again": on the offline page, a try in the background that loads the portal only once it answers;
// on any other page of ours, loading the failed address again.
void retry_now(WebKitWebView* view);

} // namespace gtk
