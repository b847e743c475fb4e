// Find in page: a GTK search bar over the view. Enter and Shift+Enter go to the next and previous match,
// the bar counts the matches, Escape closes it.
#pragma once

#include "gtk/chrome.h"

namespace gtk {

GtkWidget* new_find_bar(Chrome& chrome);
void open_find_bar(Chrome& chrome);

} // namespace gtk
