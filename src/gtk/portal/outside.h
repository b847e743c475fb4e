// Handing an address to the system's default handler (browser, mail program, file manager) through GIO,
// never through a shell, and asking the user first where the address is not a web, mail or telephone link.
#pragma once

#include <gtk/gtk.h>

namespace gtk {

void open_outside(GtkWindow* parent, const char* uri);

// Asks "Open this link with {application}?" over `parent`, Cancel being the default, and starts that very
// application with `uri` only on Open. Nothing happens when no application handles the scheme, or while
// another such question is open: `open_question`, kept by the window, holds it while it is open.
void ask_to_open_outside(GtkWindow* parent, const char* uri, GtkWidget*& open_question);

} // namespace gtk
