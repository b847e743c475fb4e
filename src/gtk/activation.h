// Bringing a window forward for a launch: with the activation token its launcher gave, the window system
// takes it as the answer to the person's own click rather than as stealing the focus, and the launcher
// stops showing that the application is starting.
#pragma once

#include <gtk/gtk.h>

#include <string>

namespace gtk {

// Restores, shows and focuses `window` with `token` (an XDG activation token on Wayland, a startup id on
// X11), then completes the launcher's startup sequence for it. Without a token (a launcher that gave none),
// the window is presented with the window system's current time. Call on the main thread.
void present_for_launch(GtkWindow* window, const std::string& token);

} // namespace gtk
