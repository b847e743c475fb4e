// The keys of a window: reload, zoom, find, close and quit in both windows; back, forward and print in the
// portal window, whose mouse back and forward buttons also work.
#pragma once

#include "shell/gtk/chrome.h"

namespace shell::gtk {

void attach_keys(Chrome& chrome);

} // namespace shell::gtk
