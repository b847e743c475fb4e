// A handler that cannot be started is reported where it can be seen by a developer; the window itself
// stays as it was, which is all the user would notice of a missing browser.
#include "gtk/portal/outside.h"

#include "desktop/portal/outside_links.h"

#include <string>

namespace gtk {
namespace {

// What the open question would start; freed with the dialog, however it ends.
struct Question {
    GAppInfo* application;
    std::string uri;
};

void forget_question(gpointer data, GClosure*) {
    auto* question = static_cast<Question*>(data);
    g_object_unref(question->application);
    delete question;
}

void launch(GtkWindow* parent, GAppInfo* application, const std::string& uri) {
    GdkAppLaunchContext* context =
        gdk_display_get_app_launch_context(gtk_widget_get_display(GTK_WIDGET(parent)));
    GList* uris = g_list_append(nullptr, const_cast<char*>(uri.c_str()));
    GError* error = nullptr;
    if (!g_app_info_launch_uris(application, uris, G_APP_LAUNCH_CONTEXT(context), &error)) {
        g_warning("Could not open %s: %s", uri.c_str(), error->message);
        g_error_free(error);
    }
    g_list_free(uris);
    g_object_unref(context);
}

void on_answer(GtkDialog* dialog, gint response, gpointer data) {
    auto* question = static_cast<Question*>(data);
    GtkWindow* parent = gtk_window_get_transient_for(GTK_WINDOW(dialog));
    if (response == GTK_RESPONSE_ACCEPT && parent)
        launch(parent, question->application, question->uri);
    gtk_widget_destroy(GTK_WIDGET(dialog));
}

} // namespace

void open_outside(GtkWindow* parent, const char* uri) {
    GError* error = nullptr;
    if (!gtk_show_uri_on_window(parent, uri, gtk_get_current_event_time(), &error)) {
        g_warning("Could not open %s: %s", uri, error->message);
        g_error_free(error);
    }
}

void ask_to_open_outside(GtkWindow* parent, const char* uri, GtkWidget*& open_question) {
    // One question at a time: a page cannot stack them up to wear the user down.
    if (open_question)
        return;
    gchar* scheme = g_uri_parse_scheme(uri);
    GAppInfo* application = scheme ? g_app_info_get_default_for_uri_scheme(scheme) : nullptr;
    g_free(scheme);
    // Without a program for the scheme there is nothing to ask about; the link does nothing, as a link to a
    // missing browser would.
    if (!application) {
        g_warning("No program opens %s", uri);
        return;
    }
    auto words = desktop::portal::outside_question(g_app_info_get_display_name(application), uri);
    GtkWidget* dialog =
        gtk_message_dialog_new(parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                               GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s", words.title.c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", words.detail.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), words.title.c_str());
    gtk_dialog_add_buttons(GTK_DIALOG(dialog), "_Cancel", GTK_RESPONSE_CANCEL, "_Open", GTK_RESPONSE_ACCEPT,
                           nullptr);
    // Enter and Escape both cancel: opening takes a deliberate choice.
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
    gtk_widget_grab_focus(gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL));
    // The owner's slot empties when the question goes, however it ends.
    open_question = dialog;
    g_signal_connect(dialog, "destroy", G_CALLBACK(gtk_widget_destroyed), &open_question);
    g_signal_connect_data(dialog, "response", G_CALLBACK(on_answer), new Question{application, uri},
                          forget_question, GConnectFlags(0));
    gtk_widget_show(dialog);
}

} // namespace gtk
