// Signing out of a portal the person stops using: asked only when the engine holds data of the portal, and
// done by removing that data (cookies included) from the web context's store.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <string>

namespace gtk {

// Looks for data of the portal at `address` and, when there is some, asks over `parent` whether to remove
// it. `done` is called once, on the main loop: true once the data is gone, false when there was none, the
// person kept it, the question closed with its window, or the store could not be read.
void ask_to_sign_out(GtkWindow* parent, WebKitWebContext* context, const std::string& address,
                     std::function<void(bool)> done);

} // namespace gtk
