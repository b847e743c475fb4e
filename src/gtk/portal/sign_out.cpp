// The store is read and changed through the engine's own asynchronous calls; one answer travels with them
// and is given exactly once, however the question ends (an answer, or the window closing under it).
#include "gtk/portal/sign_out.h"

#include "desktop/portal/sign_out.h"

#include <memory>
#include <utility>

namespace gtk {
namespace {

// What keeps a person signed in. Pages merely visited leave cached copies too, which alone are no reason to
// ask; once the person says yes, everything the portal's records name goes.
constexpr auto sign_in_data =
    WebKitWebsiteDataTypes(WEBKIT_WEBSITE_DATA_COOKIES | WEBKIT_WEBSITE_DATA_LOCAL_STORAGE |
                           WEBKIT_WEBSITE_DATA_SESSION_STORAGE | WEBKIT_WEBSITE_DATA_INDEXEDDB_DATABASES |
                           WEBKIT_WEBSITE_DATA_SERVICE_WORKER_REGISTRATIONS | WEBKIT_WEBSITE_DATA_DOM_CACHE);

// Answers `done` once; false when nothing answered it before the last holder let go.
class Answer {
  public:
    explicit Answer(std::function<void(bool)> done) : m_done(std::move(done)) {}
    Answer(const Answer&) = delete;
    Answer& operator=(const Answer&) = delete;
    ~Answer() { give(false); }

    void give(bool signed_out) {
        if (!m_done)
            return;
        auto done = std::move(m_done);
        m_done = nullptr;
        done(signed_out);
    }

  private:
    std::function<void(bool)> m_done;
};

struct SignOut {
    GtkWindow* parent; // may be NULL, or gone by the time the store answers: then nothing is asked
    WebKitWebsiteDataManager* store;
    std::string address;
    GList* records = nullptr; // the portal's, once read
    std::shared_ptr<Answer> answer;

    ~SignOut() {
        g_list_free_full(records, reinterpret_cast<GDestroyNotify>(webkit_website_data_unref));
        g_object_unref(store);
        if (parent)
            g_object_remove_weak_pointer(G_OBJECT(parent), reinterpret_cast<gpointer*>(&parent));
    }
};

void removed(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<SignOut> sign_out(static_cast<SignOut*>(data));
    GError* error = nullptr;
    bool done =
        webkit_website_data_manager_remove_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result, &error);
    if (!done) {
        g_warning("Could not sign out of %s: %s", sign_out->address.c_str(), error->message);
        g_error_free(error);
    }
    sign_out->answer->give(done);
}

void on_response(GtkDialog* dialog, gint response, gpointer data) {
    // The dialog's hold on the sign-out ends with the dialog; a removal takes its own.
    auto* sign_out = static_cast<SignOut*>(data);
    if (response == GTK_RESPONSE_ACCEPT) {
        auto* removal =
            new SignOut{sign_out->parent, WEBKIT_WEBSITE_DATA_MANAGER(g_object_ref(sign_out->store)),
                        sign_out->address, std::exchange(sign_out->records, nullptr), sign_out->answer};
        if (removal->parent)
            g_object_add_weak_pointer(G_OBJECT(removal->parent),
                                      reinterpret_cast<gpointer*>(&removal->parent));
        webkit_website_data_manager_remove(removal->store, WEBKIT_WEBSITE_DATA_ALL, removal->records, nullptr,
                                           removed, removal);
    } else {
        sign_out->answer->give(false);
    }
    gtk_widget_destroy(GTK_WIDGET(dialog));
}

void forget(gpointer data, GClosure*) {
    delete static_cast<SignOut*>(data);
}

void ask(std::unique_ptr<SignOut> sign_out) {
    auto words = desktop::portal::sign_out_question(sign_out->address);
    GtkWidget* dialog = gtk_message_dialog_new(
        sign_out->parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
        GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s", words.title.c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", words.detail.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), words.title.c_str());
    gtk_dialog_add_buttons(GTK_DIALOG(dialog), "_Keep Signed In", GTK_RESPONSE_CANCEL, "_Sign Out",
                           GTK_RESPONSE_ACCEPT, nullptr);
    // Enter and Escape keep the sign-in: removing it takes a deliberate choice.
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
    gtk_widget_grab_focus(gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL));
    g_signal_connect_data(dialog, "response", G_CALLBACK(on_response), sign_out.release(), forget,
                          GConnectFlags(0));
    gtk_window_present(GTK_WINDOW(dialog));
}

void fetched(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<SignOut> sign_out(static_cast<SignOut*>(data));
    GError* error = nullptr;
    GList* records =
        webkit_website_data_manager_fetch_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result, &error);
    if (error) {
        g_warning("Could not read what %s stored: %s", sign_out->address.c_str(), error->message);
        g_error_free(error);
        return;
    }
    for (GList* item = records; item; item = item->next) {
        auto* record = static_cast<WebKitWebsiteData*>(item->data);
        const char* name = webkit_website_data_get_name(record);
        if (name && desktop::portal::holds_portal_data(name, sign_out->address))
            sign_out->records = g_list_prepend(sign_out->records, webkit_website_data_ref(record));
    }
    g_list_free_full(records, reinterpret_cast<GDestroyNotify>(webkit_website_data_unref));
    // Nothing stored, nothing to sign out of; and a question whose window closed meanwhile is not asked.
    if (!sign_out->records || !sign_out->parent)
        return;
    ask(std::move(sign_out));
}

} // namespace

void ask_to_sign_out(GtkWindow* parent, WebKitWebContext* context, const std::string& address,
                     std::function<void(bool)> done) {
    auto* sign_out = new SignOut{
        parent,
        WEBKIT_WEBSITE_DATA_MANAGER(g_object_ref(webkit_web_context_get_website_data_manager(context))),
        address, nullptr, std::make_shared<Answer>(std::move(done))};
    if (parent)
        g_object_add_weak_pointer(G_OBJECT(parent), reinterpret_cast<gpointer*>(&sign_out->parent));
    webkit_website_data_manager_fetch(sign_out->store, sign_in_data, nullptr, fetched, sign_out);
}

} // namespace gtk
