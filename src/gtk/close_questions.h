// The questions a window's closing may ask, worded once: whether to stop the portal window's downloads, and
// whether to stop a running setup before the application ends.
#pragma once

#include <gtk/gtk.h>

#include <functional>

namespace gtk {

// Asks "A download is still in progress. Stop it and close?" over `window` and returns the question at
// once; `answered` gets true for Stop, false for Cancel (or when the question is closed), at most once. The
// question ends with its window.
GtkWidget* ask_to_stop_downloads(GtkWindow* window, std::function<void(bool)> answered);

// Asks "A setup is still running. Stop it and quit?" over `parent` and waits for the answer while the main
// loop keeps serving; true for Stop and Quit.
bool ask_to_stop_setup(GtkWindow* parent);

} // namespace gtk
