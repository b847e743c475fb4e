// Kept apart because the X11 headers define macros (Status, None, Bool) that clash with ordinary C++ names.
#include "gtk/activation.h"

#include "gtk/window_time.h"

#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

namespace gtk {

void present_for_launch(GtkWindow* window, const std::string& token) {
    gtk_window_deiconify(window);
    gtk_widget_show(GTK_WIDGET(window));
    if (token.empty()) {
        gtk_window_present_with_time(window, window_system_time(window));
        return;
    }
    [[maybe_unused]] GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
#ifdef GDK_WINDOWING_WAYLAND
    // The compositor activates the window the token names: xdg-shell has no other way back from
    // minimised, and a token GTK asks for itself, from an old click, is refused.
    if (GDK_IS_WAYLAND_DISPLAY(display))
        gdk_wayland_display_set_startup_notification_id(display, token.c_str());
#endif
#ifdef GDK_WINDOWING_X11
    // The startup id's _TIME becomes the window's user time, which the window manager compares with the
    // person's last input before it lets the window take the focus.
    if (GDK_IS_X11_DISPLAY(display))
        gtk_window_set_startup_id(window, token.c_str());
#endif
    gtk_window_present(window);
    // The launcher's busy cursor ends when the sequence is complete. Completing one twice is harmless: the
    // launcher forgets a sequence once it is complete.
    gdk_notify_startup_complete_with_id(token.c_str());
}

} // namespace gtk
