// Handing an address to the system's default handler (browser, mail program, file manager) through GIO,
// never through a shell.
#pragma once

#include <gtk/gtk.h>

namespace shell::gtk {

void open_outside(GtkWindow* parent, const char* uri);

} // namespace shell::gtk
