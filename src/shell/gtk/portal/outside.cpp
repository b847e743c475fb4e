// A handler that cannot be started is reported where it can be seen by a developer; the window itself
// stays as it was, which is all the user would notice of a missing browser.
#include "shell/gtk/portal/outside.h"

namespace shell::gtk {

void open_outside(GtkWindow* parent, const char* uri) {
    GError* error = nullptr;
    if (!gtk_show_uri_on_window(parent, uri, gtk_get_current_event_time(), &error)) {
        g_warning("Could not open %s: %s", uri, error->message);
        g_error_free(error);
    }
}

} // namespace shell::gtk
