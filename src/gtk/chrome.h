// What the native parts around a window's web view share: the find bar above it, the download bar below
// it, and the keys of the window. The portal window owns its own; the main window's lives as long as its
// view.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <string>

namespace gtk {

enum class WindowKind { Main, Portal };

struct Chrome {
    WindowKind kind = WindowKind::Main;
    GtkWindow* window = nullptr;
    WebKitWebView* view = nullptr;
    // Ends the application as Ctrl+Q asks; the windows decide whether quitting may go ahead.
    std::function<void()> quit;
    // Find bar (portal window only).
    GtkWidget* search_bar = nullptr;
    GtkWidget* search_entry = nullptr;
    GtkWidget* match_label = nullptr;
    // Download bar (portal window only).
    GtkWidget* download_revealer = nullptr;
    GtkWidget* download_label = nullptr;
    GtkWidget* show_folder_button = nullptr;
    GtkWidget* dismiss_button = nullptr;
    GtkWidget* save_button = nullptr;   // shown while a download waits for the user
    GtkWidget* refuse_button = nullptr; // "Don't save", beside it
    GtkWidget* cancel_button = nullptr; // shown while a download arrives
    GtkWidget* open_button = nullptr;   // shown once it is saved
    std::string download_folder_uri;
    std::string download_file_uri; // the saved file, for Open and Show in folder
};

// Gives the main window's `view` its chrome, which the window's parts then fill in; it ends with the view.
Chrome& attach_chrome(GtkWindow* window, WebKitWebView* view, WindowKind kind);

// The chrome of the portal window that `view` belongs to, else NULL (the portal window provides it).
Chrome* chrome_of(WebKitWebView* view);

} // namespace gtk
