// The bar only shows; what its buttons do to a download is the download lifecycle's.
#include "gtk/portal/download_bar.h"

#include "gtk/portal/outside.h"
#include "gtk/portal/show_in_folder.h"

#include <utility>

namespace gtk {
namespace {

// Names one button that is visible in that state and in neither of the others, so `show_bar` can
// read from its visibility whether the bar already shows that state. Save stands for the question,
// though Don't save appears with it.
GtkWidget* button_of(const Chrome& chrome, BarShows shows) {
    switch (shows) {
    case BarShows::Question:
        return chrome.save_button;
    case BarShows::Progress:
        return chrome.cancel_button;
    case BarShows::Outcome:
        break;
    }
    return chrome.dismiss_button;
}

using Action = std::function<void()>;

// `data` is the heap copy made in `connect_action`. Calling an empty `std::function` throws, so
// each of the three actions has to be set.
void on_action(GtkButton*, gpointer data) {
    (*static_cast<Action*>(data))();
}

// GLib calls this when the handler's closure is finalized, on disconnection or with the button's
// end; it is the only place the heap copy is freed.
void forget_action(gpointer data, GClosure*) {
    delete static_cast<Action*>(data);
}

// The action lives as long as the button's handler.
void connect_action(GtkWidget* button, Action action) {
    g_signal_connect_data(button, "clicked", G_CALLBACK(on_action), new Action(std::move(action)),
                          forget_action, GConnectFlags(0));
}

// Reads the URI at click time, so the one button serves whichever outcome came last. An outcome
// without a file leaves it empty.
void on_open(GtkButton*, gpointer data) {
    auto& chrome = *static_cast<Chrome*>(data);
    if (!chrome.download_file_uri.empty())
        open_outside(chrome.window, chrome.download_file_uri.c_str());
}

void on_show_folder(GtkButton*, gpointer data) {
    auto& chrome = *static_cast<Chrome*>(data);
    if (!chrome.download_file_uri.empty())
        show_in_folder(chrome.window, chrome.download_file_uri, chrome.download_folder_uri);
}

void on_dismiss(GtkButton*, gpointer data) {
    hide_bar(*static_cast<Chrome*>(data));
}

} // namespace

// Fills the widget fields of `chrome` that `show_bar` and `hide_bar` use, so it has to run before
// them. Three handlers keep the address of `chrome`, which must therefore stay in place as long as
// the buttons live. The caller gets the revealer to put into its window.
GtkWidget* new_download_bar(Chrome& chrome, DownloadBarActions actions) {
    chrome.download_label = gtk_label_new("");
    // A long file name is shortened in the middle instead of widening the window, so the start of
    // the sentence and its end stay readable.
    gtk_label_set_ellipsize(GTK_LABEL(chrome.download_label), PANGO_ELLIPSIZE_MIDDLE);
    gtk_label_set_xalign(GTK_LABEL(chrome.download_label), 0);
    chrome.save_button = gtk_button_new_with_label("Save");
    chrome.refuse_button = gtk_button_new_with_label("Don't save");
    chrome.cancel_button = gtk_button_new_with_label("Cancel");
    chrome.open_button = gtk_button_new_with_label("Open");
    chrome.show_folder_button = gtk_button_new_with_label("Show in folder");
    chrome.dismiss_button = gtk_button_new_from_icon_name("window-close-symbolic", GTK_ICON_SIZE_BUTTON);
    gtk_widget_set_tooltip_text(chrome.dismiss_button, "Close");
    gtk_button_set_relief(GTK_BUTTON(chrome.dismiss_button), GTK_RELIEF_NONE);
    connect_action(chrome.save_button, std::move(actions.save));
    connect_action(chrome.refuse_button, std::move(actions.refuse));
    connect_action(chrome.cancel_button, std::move(actions.cancel));
    g_signal_connect(chrome.open_button, "clicked", G_CALLBACK(on_open), &chrome);
    g_signal_connect(chrome.show_folder_button, "clicked", G_CALLBACK(on_show_folder), &chrome);
    g_signal_connect(chrome.dismiss_button, "clicked", G_CALLBACK(on_dismiss), &chrome);

    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
    gtk_container_set_border_width(GTK_CONTAINER(row), 6);
    // The label takes all spare width, which keeps the buttons together at the far end.
    gtk_box_pack_start(GTK_BOX(row), chrome.download_label, TRUE, TRUE, 6);
    for (GtkWidget* button : {chrome.save_button, chrome.refuse_button, chrome.cancel_button,
                              chrome.open_button, chrome.show_folder_button})
        gtk_box_pack_start(GTK_BOX(row), button, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(row), chrome.dismiss_button, FALSE, FALSE, 0);
    // Shown only while the bar needs them; show_all on the window must not reveal them.
    for (GtkWidget* button : {chrome.save_button, chrome.refuse_button, chrome.cancel_button,
                              chrome.open_button, chrome.show_folder_button})
        gtk_widget_set_no_show_all(button, TRUE);
    GtkWidget* frame = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_pack_start(GTK_BOX(frame), gtk_separator_new(GTK_ORIENTATION_HORIZONTAL), FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(frame), row, FALSE, FALSE, 0);

    // Notification: what a screen reader announces when it appears, without moving the focus there.
    atk_object_set_role(gtk_widget_get_accessible(frame), ATK_ROLE_NOTIFICATION);

    chrome.download_revealer = gtk_revealer_new();
    gtk_revealer_set_transition_type(GTK_REVEALER(chrome.download_revealer),
                                     GTK_REVEALER_TRANSITION_TYPE_SLIDE_UP);
    // `show_bar` fetches this frame again as the revealer's child, so the widget with the
    // notification role has to be the direct child.
    gtk_container_add(GTK_CONTAINER(chrome.download_revealer), frame);
    return chrome.download_revealer;
}

void show_bar(Chrome& chrome, BarShows shows) {
    GtkRevealer* revealer = GTK_REVEALER(chrome.download_revealer);
    // Must be read before the visibility calls below change the answer. From question to progress,
    // Cancel is still hidden, so this is true; from progress to progress, Cancel is visible, so it
    // is false; a bar that is down gives false either way.
    bool turns = gtk_revealer_get_reveal_child(revealer) && !gtk_widget_get_visible(button_of(chrome, shows));
    gtk_widget_set_visible(chrome.save_button, shows == BarShows::Question);
    gtk_widget_set_visible(chrome.refuse_button, shows == BarShows::Question);
    gtk_widget_set_visible(chrome.cancel_button, shows == BarShows::Progress);
    gtk_widget_set_visible(chrome.dismiss_button, shows == BarShows::Outcome);
    // The state is checked as well as the URI, because the URI of an earlier saved file stays in
    // `chrome` while a later question or progress is shown.
    bool saved = shows == BarShows::Outcome && !chrome.download_file_uri.empty();
    gtk_widget_set_visible(chrome.open_button, saved);
    gtk_widget_set_visible(chrome.show_folder_button, saved);
    gtk_revealer_set_reveal_child(revealer, TRUE);
    // A screen reader hears the bar when it comes up (GTK says so as it maps it) and when it turns from a
    // question to progress to an outcome; the progress it shows meanwhile would only talk over the page.
    if (turns) {
        AtkObject* bar = gtk_widget_get_accessible(gtk_bin_get_child(GTK_BIN(revealer)));
        // The bar was already showing, so GTK reports nothing by itself; this repeats the signal
        // without changing any state.
        atk_object_notify_state_change(bar, ATK_STATE_SHOWING, TRUE);
    }
}

// Only starts the slide down: the words, URIs and button visibility stay as they were, and no
// download is touched.
void hide_bar(Chrome& chrome) {
    gtk_revealer_set_reveal_child(GTK_REVEALER(chrome.download_revealer), FALSE);
}

} // namespace gtk
