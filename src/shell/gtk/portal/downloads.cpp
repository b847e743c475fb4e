// A download is written to a hidden partial file beside its destination and moved to a free name only when
// complete, so the folder never shows half a file, a failure leaves nothing behind, and nothing the user
// already has is ever replaced. A download that waits for the user has no destination yet: the engine holds
// it before writing anything, so until Save not even a partial file exists.
#include "shell/gtk/portal/downloads.h"

#include "shell/gtk/navigation_action.h"
#include "shell/gtk/object_record.h"
#include "shell/gtk/portal/outside.h"
#include "shell/gtk/portal/state.h"
#include "shell/portal/download_files.h"
#include "shell/portal/download_start.h"
#include "support/files.h"

#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <unistd.h>

namespace shell::gtk {
namespace {

constexpr const char* download_key = "hollowmere-download";
constexpr const char* waiting_key = "hollowmere-waiting-downloads";
// A page that asks for more files than this at once has the rest refused without a question.
constexpr std::size_t most_waiting = 4;

struct DownloadTarget {
    portal::DownloadStart start = portal::DownloadStart::Wait;
    std::string referrer;
    std::filesystem::path folder;
    std::string folder_words; // "Downloads", or "your home folder"
    std::string name;
    std::filesystem::path partial;
    std::string failure;
    bool refused = false;
};

struct Outcome {
    std::string text;
    std::optional<std::filesystem::path> folder;
};

// The downloads of one portal view that wait for the user, the first one asked about in the bar. An
// outcome that arrives meanwhile is kept until the last question is answered, so the question the user
// reads never changes under the Save button.
struct WaitingDownloads {
    std::deque<WebKitDownload*> queue;
    std::optional<Outcome> deferred;

    WaitingDownloads() = default;
    WaitingDownloads(const WaitingDownloads&) = delete;
    WaitingDownloads& operator=(const WaitingDownloads&) = delete;
    ~WaitingDownloads() {
        // The view is going: its downloads are refused without a word, as nothing is left to show one.
        for (WebKitDownload* download : queue) {
            if (DownloadTarget* target = record_of<DownloadTarget>(download, download_key))
                target->refused = true;
            webkit_download_cancel(download);
            g_object_unref(download);
        }
    }
};

DownloadTarget* target_of(WebKitDownload* download) {
    return record_of<DownloadTarget>(download, download_key);
}

Chrome* portal_chrome_of(WebKitDownload* download) {
    WebKitWebView* view = webkit_download_get_web_view(download);
    Chrome* chrome = view ? chrome_of(view) : nullptr;
    return chrome && chrome->download_revealer ? chrome : nullptr;
}

WaitingDownloads& waiting_of(Chrome& chrome) {
    if (auto* waiting = record_of<WaitingDownloads>(chrome.view, waiting_key))
        return *waiting;
    return attach_record<WaitingDownloads>(chrome.view, waiting_key);
}

void show_bar(Chrome& chrome, bool question) {
    gtk_widget_set_visible(chrome.save_button, question);
    gtk_widget_set_visible(chrome.refuse_button, question);
    gtk_widget_set_visible(chrome.dismiss_button, !question);
    if (question)
        gtk_widget_set_visible(chrome.show_folder_button, FALSE);
    gtk_revealer_set_reveal_child(GTK_REVEALER(chrome.download_revealer), TRUE);
}

void show_outcome_now(Chrome& chrome, const Outcome& outcome) {
    gtk_label_set_text(GTK_LABEL(chrome.download_label), outcome.text.c_str());
    chrome.download_folder_uri.clear();
    if (outcome.folder) {
        gchar* uri = g_filename_to_uri(outcome.folder->c_str(), nullptr, nullptr);
        chrome.download_folder_uri = uri ? uri : "";
        g_free(uri);
    }
    show_bar(chrome, false);
    gtk_widget_set_visible(chrome.show_folder_button, !chrome.download_folder_uri.empty());
}

void show_outcome(WebKitDownload* download, const std::string& text, const std::filesystem::path* folder) {
    Chrome* chrome = portal_chrome_of(download);
    if (!chrome)
        return;
    Outcome outcome{text, folder ? std::optional(*folder) : std::nullopt};
    WaitingDownloads& waiting = waiting_of(*chrome);
    if (!waiting.queue.empty()) {
        waiting.deferred = std::move(outcome);
        return;
    }
    show_outcome_now(*chrome, outcome);
}

// The bar asks about the first waiting download, or, when none is left, shows what happened meanwhile.
void show_next(Chrome& chrome) {
    WaitingDownloads& waiting = waiting_of(chrome);
    if (waiting.queue.empty()) {
        if (waiting.deferred)
            show_outcome_now(chrome, *waiting.deferred);
        else
            gtk_revealer_set_reveal_child(GTK_REVEALER(chrome.download_revealer), FALSE);
        waiting.deferred.reset();
        return;
    }
    const DownloadTarget* target = target_of(waiting.queue.front());
    std::string words = portal::waiting_download_words(target->referrer, target->name);
    gtk_label_set_text(GTK_LABEL(chrome.download_label), words.c_str());
    show_bar(chrome, true);
    // The keyboard reaches the question at once; what Enter or Space does there is the harmless choice.
    gtk_widget_grab_focus(chrome.refuse_button);
}

// Takes `download` out of the waiting queue; answers whether it was there.
bool stop_waiting(Chrome& chrome, WebKitDownload* download) {
    WaitingDownloads& waiting = waiting_of(chrome);
    for (auto it = waiting.queue.begin(); it != waiting.queue.end(); ++it) {
        if (*it != download)
            continue;
        bool was_asked = it == waiting.queue.begin();
        waiting.queue.erase(it);
        g_object_unref(download);
        if (was_asked)
            show_next(chrome);
        return true;
    }
    return false;
}

void fail_download(DownloadTarget& target, const std::string& error) {
    target.failure = "Could not download " + target.name + ": " + error;
    if (!target.partial.empty())
        ::unlink(target.partial.c_str());
}

void begin_saving(WebKitDownload* download, DownloadTarget& target) {
    auto partial = portal::create_partial_file(target.folder, target.name);
    if (!partial) {
        fail_download(target, partial.error());
        webkit_download_cancel(download);
        return;
    }
    target.partial = *partial;
    gchar* uri = g_filename_to_uri(partial->c_str(), nullptr, nullptr);
    // The partial file is ours, made empty a moment ago; the download fills it.
    webkit_download_set_allow_overwrite(download, TRUE);
    webkit_download_set_destination(download, uri);
    g_free(uri);
}

void wait_for_user(Chrome& chrome, WebKitDownload* download, DownloadTarget& target) {
    WaitingDownloads& waiting = waiting_of(chrome);
    if (waiting.queue.size() >= most_waiting) {
        target.refused = true;
        webkit_download_cancel(download);
        return;
    }
    waiting.queue.push_back(WEBKIT_DOWNLOAD(g_object_ref(download)));
    if (waiting.queue.size() == 1)
        show_next(chrome);
}

gboolean decide_destination(WebKitDownload* download, gchar* suggested, gpointer) {
    DownloadTarget* target = target_of(download);
    Chrome* chrome = portal_chrome_of(download);
    if (!target || !chrome) {
        webkit_download_cancel(download);
        return TRUE;
    }
    const char* downloads = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    bool has_downloads = downloads && *downloads && g_strcmp0(downloads, g_get_home_dir()) != 0;
    target->folder = has_downloads ? downloads : g_get_home_dir();
    target->folder_words = has_downloads ? "Downloads" : "your home folder";
    target->name = portal::download_file_name(suggested ? suggested : "");
    // Returning TRUE without a destination holds the download until Save or Don't save.
    if (target->start == portal::DownloadStart::Now)
        begin_saving(download, *target);
    else
        wait_for_user(*chrome, download, *target);
    return TRUE;
}

void on_failed(WebKitDownload* download, GError* error, gpointer) {
    DownloadTarget* target = target_of(download);
    if (!target || target->refused)
        return;
    if (Chrome* chrome = portal_chrome_of(download))
        stop_waiting(*chrome, download);
    if (target->failure.empty())
        fail_download(*target, error->message);
}

void on_finished(WebKitDownload* download, gpointer) {
    DownloadTarget* target = target_of(download);
    if (!target || target->refused)
        return;
    if (target->failure.empty()) {
        auto saved = portal::move_to_free_name(target->partial, target->folder, target->name);
        if (saved) {
            std::string name = support::path_text(saved->filename());
            show_outcome(download, "Saved " + name + " to " + target->folder_words, &target->folder);
            return;
        }
        fail_download(*target, saved.error());
    }
    show_outcome(download, target->failure, nullptr);
}

// Whether the user's click on a page of the portal's site started the download. The engine names the
// starting page in the download's Referer; the click is known from the navigation that became the download.
void decide_start(WebKitWebView* view, WebKitDownload* download, DownloadTarget& target) {
    WebKitURIRequest* request = webkit_download_get_request(download);
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    PortalState& state = portal_state(view);
    auto navigation = uri ? state.take_navigation(uri) : std::nullopt;
    target.referrer = referrer_of(request);
    if (target.referrer.empty() && navigation)
        target.referrer = navigation->referrer;
    bool clicked = navigation && navigation->user_gesture;
    target.start = portal::decide_download_start(state.site, {target.referrer, clicked});
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
    // Only the portal window saves downloads; anything else (the application's page never asks for one)
    // is refused rather than written anywhere.
    WebKitWebView* view = webkit_download_get_web_view(download);
    Chrome* chrome = view ? chrome_of(view) : nullptr;
    if (!chrome || chrome->kind != WindowKind::Portal) {
        webkit_download_cancel(download);
        return;
    }
    decide_start(view, download, attach_record<DownloadTarget>(download, download_key));
    g_signal_connect(download, "decide-destination", G_CALLBACK(decide_destination), nullptr);
    g_signal_connect(download, "failed", G_CALLBACK(on_failed), nullptr);
    g_signal_connect(download, "finished", G_CALLBACK(on_finished), nullptr);
}

void on_save(GtkButton*, gpointer data) {
    auto& chrome = *static_cast<Chrome*>(data);
    WaitingDownloads& waiting = waiting_of(chrome);
    if (waiting.queue.empty())
        return;
    WebKitDownload* download = WEBKIT_DOWNLOAD(g_object_ref(waiting.queue.front()));
    stop_waiting(chrome, download);
    if (DownloadTarget* target = target_of(download))
        begin_saving(download, *target);
    g_object_unref(download);
}

void on_refuse(GtkButton*, gpointer data) {
    auto& chrome = *static_cast<Chrome*>(data);
    WaitingDownloads& waiting = waiting_of(chrome);
    if (waiting.queue.empty())
        return;
    WebKitDownload* download = WEBKIT_DOWNLOAD(g_object_ref(waiting.queue.front()));
    if (DownloadTarget* target = target_of(download))
        target->refused = true;
    stop_waiting(chrome, download);
    webkit_download_cancel(download);
    g_object_unref(download);
}

void on_show_folder(GtkButton*, gpointer data) {
    auto& chrome = *static_cast<Chrome*>(data);
    if (!chrome.download_folder_uri.empty())
        open_outside(chrome.window, chrome.download_folder_uri.c_str());
}

void on_dismiss(GtkButton*, gpointer data) {
    gtk_revealer_set_reveal_child(GTK_REVEALER(static_cast<Chrome*>(data)->download_revealer), FALSE);
}

} // namespace

GtkWidget* new_download_bar(Chrome& chrome) {
    chrome.download_label = gtk_label_new("");
    gtk_label_set_ellipsize(GTK_LABEL(chrome.download_label), PANGO_ELLIPSIZE_MIDDLE);
    gtk_label_set_xalign(GTK_LABEL(chrome.download_label), 0);
    chrome.save_button = gtk_button_new_with_label("Save");
    chrome.refuse_button = gtk_button_new_with_label("Don't save");
    chrome.show_folder_button = gtk_button_new_with_label("Show in folder");
    chrome.dismiss_button = gtk_button_new_from_icon_name("window-close-symbolic", GTK_ICON_SIZE_BUTTON);
    gtk_widget_set_tooltip_text(chrome.dismiss_button, "Close");
    gtk_button_set_relief(GTK_BUTTON(chrome.dismiss_button), GTK_RELIEF_NONE);
    g_signal_connect(chrome.save_button, "clicked", G_CALLBACK(on_save), &chrome);
    g_signal_connect(chrome.refuse_button, "clicked", G_CALLBACK(on_refuse), &chrome);
    g_signal_connect(chrome.show_folder_button, "clicked", G_CALLBACK(on_show_folder), &chrome);
    g_signal_connect(chrome.dismiss_button, "clicked", G_CALLBACK(on_dismiss), &chrome);

    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
    gtk_container_set_border_width(GTK_CONTAINER(row), 6);
    gtk_box_pack_start(GTK_BOX(row), chrome.download_label, TRUE, TRUE, 6);
    for (GtkWidget* button : {chrome.save_button, chrome.refuse_button, chrome.show_folder_button})
        gtk_box_pack_start(GTK_BOX(row), button, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(row), chrome.dismiss_button, FALSE, FALSE, 0);
    // Shown only while a download waits; show_all on the window must not reveal them.
    gtk_widget_set_no_show_all(chrome.save_button, TRUE);
    gtk_widget_set_no_show_all(chrome.refuse_button, TRUE);
    GtkWidget* frame = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_pack_start(GTK_BOX(frame), gtk_separator_new(GTK_ORIENTATION_HORIZONTAL), FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(frame), row, FALSE, FALSE, 0);

    chrome.download_revealer = gtk_revealer_new();
    gtk_revealer_set_transition_type(GTK_REVEALER(chrome.download_revealer),
                                     GTK_REVEALER_TRANSITION_TYPE_SLIDE_UP);
    gtk_container_add(GTK_CONTAINER(chrome.download_revealer), frame);
    return chrome.download_revealer;
}

void watch_downloads(WebKitWebContext* context) {
    g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), nullptr);
}

} // namespace shell::gtk
