// The find bar drives the view's find controller; matches are highlighted in the page.
#include "gtk/find_bar.h"

#include <string>

namespace gtk {
namespace {

constexpr guint most_matches = 1000;
constexpr guint find_options = WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE | WEBKIT_FIND_OPTIONS_WRAP_AROUND;

WebKitFindController* finder(Chrome& chrome) {
    return webkit_web_view_get_find_controller(chrome.view);
}

void search(Chrome& chrome) {
    const char* text = gtk_entry_get_text(GTK_ENTRY(chrome.search_entry));
    if (!text || !*text) {
        webkit_find_controller_search_finish(finder(chrome));
        gtk_label_set_text(GTK_LABEL(chrome.match_label), "");
        return;
    }
    webkit_find_controller_count_matches(finder(chrome), text, find_options, most_matches);
    webkit_find_controller_search(finder(chrome), text, find_options, most_matches);
}

void on_search_changed(GtkSearchEntry*, gpointer data) {
    search(*static_cast<Chrome*>(data));
}

void on_next(GtkWidget*, gpointer data) {
    auto& chrome = *static_cast<Chrome*>(data);
    if (*gtk_entry_get_text(GTK_ENTRY(chrome.search_entry)))
        webkit_find_controller_search_next(finder(chrome));
}

void on_previous(GtkWidget*, gpointer data) {
    auto& chrome = *static_cast<Chrome*>(data);
    if (*gtk_entry_get_text(GTK_ENTRY(chrome.search_entry)))
        webkit_find_controller_search_previous(finder(chrome));
}

// Enter is "activate" on the entry; Shift+Enter is not, so it is caught here.
gboolean on_entry_key(GtkWidget*, GdkEventKey* event, gpointer data) {
    bool enter = event->keyval == GDK_KEY_Return || event->keyval == GDK_KEY_KP_Enter;
    if (enter && (event->state & GDK_SHIFT_MASK)) {
        on_previous(nullptr, data);
        return TRUE;
    }
    return FALSE;
}

// The count is also the entry's description, so a screen reader on the entry hears how many were found.
void show_match_count(Chrome& chrome, const std::string& text) {
    gtk_label_set_text(GTK_LABEL(chrome.match_label), text.c_str());
    atk_object_set_description(gtk_widget_get_accessible(chrome.search_entry), text.c_str());
}

void on_counted(WebKitFindController*, guint count, gpointer data) {
    auto& chrome = *static_cast<Chrome*>(data);
    std::string text = count == 0   ? "No matches"
                       : count == 1 ? "1 match"
                                    : std::to_string(count) + " matches";
    show_match_count(chrome, text);
}

void on_failed(WebKitFindController*, gpointer data) {
    show_match_count(*static_cast<Chrome*>(data), "No matches");
}

// Closing the bar (Escape, or its close button) clears the highlights.
void on_mode_changed(GObject*, GParamSpec*, gpointer data) {
    auto& chrome = *static_cast<Chrome*>(data);
    if (!gtk_search_bar_get_search_mode(GTK_SEARCH_BAR(chrome.search_bar))) {
        webkit_find_controller_search_finish(finder(chrome));
        gtk_widget_grab_focus(GTK_WIDGET(chrome.view));
    }
}

void on_close(GtkButton*, gpointer data) {
    gtk_search_bar_set_search_mode(GTK_SEARCH_BAR(static_cast<Chrome*>(data)->search_bar), FALSE);
}

// An icon says nothing to a screen reader: each button is named in words, its shortcut in its tooltip.
GtkWidget* icon_button(const char* icon, const char* name, const char* tip, GCallback callback,
                       Chrome& chrome) {
    GtkWidget* button = gtk_button_new_from_icon_name(icon, GTK_ICON_SIZE_BUTTON);
    gtk_widget_set_tooltip_text(button, tip);
    atk_object_set_name(gtk_widget_get_accessible(button), name);
    g_signal_connect(button, "clicked", callback, &chrome);
    return button;
}

} // namespace

GtkWidget* new_find_bar(Chrome& chrome) {
    chrome.search_bar = gtk_search_bar_new();
    chrome.search_entry = gtk_search_entry_new();
    gtk_entry_set_placeholder_text(GTK_ENTRY(chrome.search_entry), "Find in page");
    gtk_entry_set_width_chars(GTK_ENTRY(chrome.search_entry), 32);
    chrome.match_label = gtk_label_new("");
    gtk_widget_set_name(chrome.match_label, "match-count");

    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    gtk_box_pack_start(GTK_BOX(row), chrome.search_entry, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(row),
                       icon_button("go-up-symbolic", "Previous match", "Previous match (Shift+Enter)",
                                   G_CALLBACK(on_previous), chrome),
                       FALSE, FALSE, 0);
    gtk_box_pack_start(
        GTK_BOX(row),
        icon_button("go-down-symbolic", "Next match", "Next match (Enter)", G_CALLBACK(on_next), chrome),
        FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(row), chrome.match_label, FALSE, FALSE, 6);
    // The bar's own close button has no name a screen reader could say; this one has.
    gtk_box_pack_end(GTK_BOX(row),
                     icon_button("window-close-symbolic", "Close find bar", "Close find bar (Escape)",
                                 G_CALLBACK(on_close), chrome),
                     FALSE, FALSE, 0);
    gtk_container_add(GTK_CONTAINER(chrome.search_bar), row);
    gtk_search_bar_connect_entry(GTK_SEARCH_BAR(chrome.search_bar), GTK_ENTRY(chrome.search_entry));
    // The bar appears at once instead of sliding in: while it slides, its entry is mapped, and so realised
    // and given the keyboard, only at a later frame, and keys typed right after Ctrl+F (on Wayland the frame
    // waits for the compositor) would reach an entry GTK refuses events for, and be lost.
    if (GtkWidget* revealer = gtk_bin_get_child(GTK_BIN(chrome.search_bar)); GTK_IS_REVEALER(revealer))
        gtk_revealer_set_transition_type(GTK_REVEALER(revealer), GTK_REVEALER_TRANSITION_TYPE_NONE);

    g_signal_connect(chrome.search_entry, "search-changed", G_CALLBACK(on_search_changed), &chrome);
    g_signal_connect(chrome.search_entry, "activate", G_CALLBACK(on_next), &chrome);
    g_signal_connect(chrome.search_entry, "key-press-event", G_CALLBACK(on_entry_key), &chrome);
    g_signal_connect(chrome.search_bar, "notify::search-mode-enabled", G_CALLBACK(on_mode_changed), &chrome);
    g_signal_connect(finder(chrome), "counted-matches", G_CALLBACK(on_counted), &chrome);
    g_signal_connect(finder(chrome), "failed-to-find-text", G_CALLBACK(on_failed), &chrome);
    return chrome.search_bar;
}

void open_find_bar(Chrome& chrome) {
    gtk_search_bar_set_search_mode(GTK_SEARCH_BAR(chrome.search_bar), TRUE);
    gtk_widget_grab_focus(chrome.search_entry);
    gtk_editable_select_region(GTK_EDITABLE(chrome.search_entry), 0, -1);
    search(chrome);
}

} // namespace gtk
