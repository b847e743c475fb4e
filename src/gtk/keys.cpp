// Keys are taken on the window before the page sees them, as a browser does, so a page cannot swallow
// Ctrl+W or Ctrl+Q. The main window is the application itself, not a page in a browser: reload and history
// keys and buttons do nothing there (a reload would restart the page in the middle of what it shows), so
// they are taken and dropped before the engine sees them.
#include "gtk/keys.h"

#include "gtk/find_bar.h"
#include "gtk/zoom.h"

namespace gtk {
namespace {

constexpr guint mouse_back_button = 8;
constexpr guint mouse_forward_button = 9;

void print_page(Chrome& chrome) {
    WebKitPrintOperation* operation = webkit_print_operation_new(chrome.view);
    webkit_print_operation_run_dialog(operation, chrome.window);
    g_object_unref(operation);
}

// Reloads the portal window's page; the main window's page is never reloaded by a key.
void reload(Chrome& chrome, bool bypass_cache) {
    if (chrome.kind != WindowKind::Portal)
        return;
    bypass_cache ? webkit_web_view_reload_bypass_cache(chrome.view) : webkit_web_view_reload(chrome.view);
}

bool handle_control_key(Chrome& chrome, guint key, bool shift) {
    switch (key) {
    case GDK_KEY_r:
        reload(chrome, shift);
        return true;
    case GDK_KEY_F5:
        reload(chrome, true);
        return true;
    case GDK_KEY_plus:
    case GDK_KEY_equal:
    case GDK_KEY_KP_Add:
        change_zoom(chrome.view, ZoomChange::In);
        return true;
    case GDK_KEY_minus:
    case GDK_KEY_underscore:
    case GDK_KEY_KP_Subtract:
        change_zoom(chrome.view, ZoomChange::Out);
        return true;
    case GDK_KEY_0:
    case GDK_KEY_KP_0:
        change_zoom(chrome.view, ZoomChange::Reset);
        return true;
    case GDK_KEY_f:
        if (!chrome.search_bar)
            return false;
        open_find_bar(chrome);
        return true;
    case GDK_KEY_p:
        if (chrome.kind != WindowKind::Portal)
            return false;
        print_page(chrome);
        return true;
    case GDK_KEY_w:
        // As the close button does, so closing the last window asks the same question.
        gtk_window_close(chrome.window);
        return true;
    case GDK_KEY_q:
        chrome.quit();
        return true;
    default:
        return false;
    }
}

gboolean on_key(GtkWidget*, GdkEventKey* event, gpointer data) {
    auto& chrome = *static_cast<Chrome*>(data);
    guint modifiers = event->state & gtk_accelerator_get_default_mod_mask();
    // Letters arrive in upper case while Shift is held; the digit row's "+" arrives as itself.
    guint key = gdk_keyval_to_lower(event->keyval);
    bool control = modifiers & GDK_CONTROL_MASK;
    bool shift = modifiers & GDK_SHIFT_MASK;
    bool alt = modifiers & GDK_MOD1_MASK;
    if (control && !alt)
        return handle_control_key(chrome, key, shift);
    if (key == GDK_KEY_F5 && !alt) {
        reload(chrome, control || shift);
        return TRUE;
    }
    if (alt && !control) {
        bool portal = chrome.kind == WindowKind::Portal;
        if (key == GDK_KEY_Left || key == GDK_KEY_KP_Left) {
            if (portal)
                webkit_web_view_go_back(chrome.view);
            return TRUE;
        }
        if (key == GDK_KEY_Right || key == GDK_KEY_KP_Right) {
            if (portal)
                webkit_web_view_go_forward(chrome.view);
            return TRUE;
        }
    }
    return FALSE;
}

gboolean on_button(GtkWidget*, GdkEventButton* event, gpointer data) {
    auto& chrome = *static_cast<Chrome*>(data);
    if (event->type != GDK_BUTTON_PRESS)
        return FALSE;
    bool portal = chrome.kind == WindowKind::Portal;
    if (event->button == mouse_back_button) {
        if (portal)
            webkit_web_view_go_back(chrome.view);
        return TRUE;
    }
    if (event->button == mouse_forward_button) {
        if (portal)
            webkit_web_view_go_forward(chrome.view);
        return TRUE;
    }
    return FALSE;
}

// The engine's own menu offers Reload, Back and Forward; the main window has no use for any of it.
gboolean no_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) {
    return TRUE;
}

} // namespace

void attach_keys(Chrome& chrome) {
    g_signal_connect(chrome.window, "key-press-event", G_CALLBACK(on_key), &chrome);
    g_signal_connect(chrome.view, "button-press-event", G_CALLBACK(on_button), &chrome);
    if (chrome.kind == WindowKind::Main)
        g_signal_connect(chrome.view, "context-menu", G_CALLBACK(no_context_menu), nullptr);
    follow_remembered_zoom(chrome.view);
}

} // namespace gtk
