// The keys of a window: zoom, find, close and quit in both windows; reload, back, forward and print in the
// portal window, whose mouse back and forward buttons also work. The main window has no context menu.
#pragma once

#include "gtk/chrome.h"

namespace gtk {

void attach_keys(Chrome& chrome);

} // namespace gtk
