// The window system's current time, for requests that the window manager judges by how recent they are.
#pragma once

#include <gtk/gtk.h>

namespace gtk {

// A timestamp the window manager accepts as recent, so that bringing `window` forward is not refused as
// focus stealing. GDK_CURRENT_TIME where the window system has no clock to ask.
guint32 window_system_time(GtkWindow* window);

} // namespace gtk
