// Kept apart because the X11 headers define macros (Status, None, Bool) that clash with ordinary C++ names.
#include "gtk/window_time.h"

#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

namespace gtk {

guint32 window_system_time(GtkWindow* window) {
#ifdef GDK_WINDOWING_X11
    GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
    if (surface && GDK_IS_X11_WINDOW(surface))
        return gdk_x11_get_server_time(surface);
#endif
    return GDK_CURRENT_TIME;
}

} // namespace gtk
