// The answer travels with the chooser's response handler, so it is given at most once and never after the
// chooser was closed.
#include "gtk/file_chooser.h"

#include <utility>

namespace gtk {
namespace {

struct Answer {
    std::function<void(std::vector<std::string>)> answered;
};

std::vector<std::string> chosen_paths(GtkFileChooser* chooser) {
    std::vector<std::string> paths;
    GSList* files = gtk_file_chooser_get_files(chooser);
    for (GSList* item = files; item; item = item->next) {
        // Files without a local path (a remote location the chooser offers) cannot be copied from here.
        if (char* path = g_file_get_path(G_FILE(item->data))) {
            paths.emplace_back(path);
            g_free(path);
        }
    }
    g_slist_free_full(files, g_object_unref);
    return paths;
}

void on_response(GtkNativeDialog* dialog, int response, gpointer data) {
    std::vector<std::string> paths;
    if (response == GTK_RESPONSE_ACCEPT)
        paths = chosen_paths(GTK_FILE_CHOOSER(dialog));
    // Taken out first: whatever the answer leads to, it is given once.
    auto answered = std::exchange(static_cast<Answer*>(data)->answered, nullptr);
    if (answered)
        answered(std::move(paths));
}

void forget_answer(gpointer data, GClosure*) {
    delete static_cast<Answer*>(data);
}

} // namespace

GtkFileChooserNative* open_file_chooser(GtkWindow* parent, const std::string& title,
                                        std::function<void(std::vector<std::string>)> answered,
                                        FileChoiceKind kind) {
    bool folder = kind == FileChoiceKind::Folder;
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        title.c_str(), parent, folder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN,
        folder ? "_Import" : "_Add", "_Cancel");
    GtkFileChooser* files = GTK_FILE_CHOOSER(chooser);
    gtk_file_chooser_set_select_multiple(files, folder ? FALSE : TRUE);
    gtk_file_chooser_set_local_only(files, TRUE);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    // The answer lives with the response handler: closing the chooser disconnects both at once.
    g_signal_connect_data(chooser, "response", G_CALLBACK(on_response), new Answer{std::move(answered)},
                          forget_answer, GConnectFlags(0));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
    return chooser;
}

void close_file_chooser(GtkFileChooserNative* chooser) {
    g_signal_handlers_disconnect_matched(chooser, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr,
                                         reinterpret_cast<gpointer>(on_response), nullptr);
    // Hiding aborts a choice still open and answers nothing; a chooser already answered is hidden anyway.
    gtk_native_dialog_hide(GTK_NATIVE_DIALOG(chooser));
    g_object_unref(chooser);
}

} // namespace gtk
