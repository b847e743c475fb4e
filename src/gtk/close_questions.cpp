// Both questions make the harmless answer the default: Enter and Escape keep what runs, and ending it takes
// a deliberate choice.
#include "gtk/close_questions.h"

namespace gtk {
namespace {

GtkWidget* new_question(GtkWindow* parent, const char* words, const char* go_on) {
    GtkWidget* dialog =
        gtk_message_dialog_new(parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                               GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s", words);
    gtk_window_set_title(GTK_WINDOW(dialog), words);
    gtk_dialog_add_buttons(GTK_DIALOG(dialog), "_Cancel", GTK_RESPONSE_CANCEL, go_on, GTK_RESPONSE_ACCEPT,
                           nullptr);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
    gtk_widget_grab_focus(gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL));
    return dialog;
}

using Answered = std::function<void(bool)>;

void on_downloads_answer(GtkDialog* dialog, gint response, gpointer data) {
    // Taken out first: the answer is given once, and the dialog goes before it is.
    Answered answered = std::move(*static_cast<Answered*>(data));
    *static_cast<Answered*>(data) = nullptr;
    gtk_widget_destroy(GTK_WIDGET(dialog));
    if (answered)
        answered(response == GTK_RESPONSE_ACCEPT);
}

void forget_answered(gpointer data, GClosure*) {
    delete static_cast<Answered*>(data);
}

} // namespace

GtkWidget* ask_to_stop_downloads(GtkWindow* window, std::function<void(bool)> answered) {
    GtkWidget* dialog = new_question(window, "A download is still in progress. Stop it and close?", "_Stop");
    g_signal_connect_data(dialog, "response", G_CALLBACK(on_downloads_answer),
                          new Answered(std::move(answered)), forget_answered, GConnectFlags(0));
    gtk_widget_show(dialog);
    return dialog;
}

bool ask_to_stop_setup(GtkWindow* parent) {
    GtkWidget* dialog = new_question(parent, "A setup is still running. Stop it and quit?", "_Stop and Quit");
    gtk_message_dialog_format_secondary_text(
        GTK_MESSAGE_DIALOG(dialog), "%s",
        "Stopping it ends the tool it is running. What was already done stays; setting up again continues "
        "from there.");
    // The window stays responsive while it waits: commands that need the main loop keep being served.
    int answer = gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    return answer == GTK_RESPONSE_ACCEPT;
}

} // namespace gtk
