// Spell checking in the portal's text fields, in the desktop's languages, with the engine's own suggestions
// in the context menu.
#pragma once

#include <webkit2/webkit2.h>

namespace gtk {

// Turns spell checking on for `context` in the locale's languages that have an installed dictionary; with
// none, it stays off, quietly.
void apply_spelling_languages(WebKitWebContext* context);

} // namespace gtk
