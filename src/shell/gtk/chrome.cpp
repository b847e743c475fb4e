// Assembling a window: find bar, web view and download bar stacked in one box.
#include "shell/gtk/chrome.h"

#include "shell/gtk/downloads.h"
#include "shell/gtk/find_bar.h"
#include "shell/gtk/keys.h"

namespace shell::gtk {
namespace {

constexpr const char* chrome_key = "hollowmere-chrome";

void free_chrome(gpointer data) {
    delete static_cast<Chrome*>(data);
}

} // namespace

void add_view_with_chrome(GtkWindow* window, WebKitWebView* view, WindowKind kind) {
    auto* chrome = new Chrome();
    chrome->kind = kind;
    chrome->window = window;
    chrome->view = view;
    g_object_set_data_full(G_OBJECT(view), chrome_key, chrome, free_chrome);
    // The application's page is the main window's whole content, as its file drops expect; its keys still
    // work there. Find and the download bar belong to the portal window.
    if (kind == WindowKind::Main) {
        gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
        attach_keys(*chrome);
        return;
    }
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_pack_start(GTK_BOX(box), new_find_bar(*chrome), FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(view), TRUE, TRUE, 0);
    gtk_box_pack_end(GTK_BOX(box), new_download_bar(*chrome), FALSE, FALSE, 0);
    gtk_container_add(GTK_CONTAINER(window), box);
    attach_keys(*chrome);
}

Chrome* chrome_of(WebKitWebView* view) {
    return static_cast<Chrome*>(g_object_get_data(G_OBJECT(view), chrome_key));
}

} // namespace shell::gtk
