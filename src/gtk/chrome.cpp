// The main window's chrome ends with its view; the portal window's is a part of the portal window.
#include "gtk/chrome.h"

namespace gtk {

Chrome& attach_chrome(GtkWindow* window, WebKitWebView* view, WindowKind kind) {
    auto* chrome = new Chrome();
    chrome->kind = kind;
    chrome->window = window;
    chrome->view = view;
    g_object_weak_ref(
        G_OBJECT(view), [](gpointer data, GObject*) { delete static_cast<Chrome*>(data); }, chrome);
    return *chrome;
}

} // namespace gtk
