// Downloads: every response the view does not show is saved into the user's Downloads folder under a free
// name, and a bar at the bottom of the window says where it went or why it failed.
#pragma once

#include "shell/gtk/chrome.h"

namespace shell::gtk {

GtkWidget* new_download_bar(Chrome& chrome);
// Takes over every download of `context`.
void watch_downloads(WebKitWebContext* context);

} // namespace shell::gtk
