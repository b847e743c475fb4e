// A download is written to a hidden partial file beside its destination and moved to a free name only when
// complete, so the folder never shows half a file, a failure leaves nothing behind, and nothing the user
// already has is ever replaced. A download that waits for the user has no destination yet: the engine holds
// it before writing anything, so until Save not even a partial file exists.
#include "gtk/portal/downloads.h"

#include "desktop/portal/download_files.h"
#include "desktop/portal/download_progress.h"
#include "desktop/portal/download_start.h"
#include "gtk/navigation_action.h"
#include "gtk/portal/download_bar.h"
#include "gtk/portal/state.h"
#include "support/files.h"

#include <algorithm>
#include <deque>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace gtk {
namespace {

// The bar's words change at most this often while a file arrives: often enough to see it move, rarely
// enough that a screen reader is not flooded.
constexpr gint64 progress_interval_us = 250 * 1000;
// While no data arrives the bar is still brought up to date this often, so the time left grows as it
// would on a clock rather than standing still.
constexpr guint progress_refresh_ms = 1000;
// A page that asks for more files than this at once has the rest refused without a question.
constexpr std::size_t most_waiting = 4;

struct DownloadTarget {
    desktop::portal::DownloadStart start = desktop::portal::DownloadStart::Wait;
    std::string referrer;
    std::filesystem::path folder;
    std::string folder_words; // "Downloads", or "your home folder"
    std::string name;
    std::filesystem::path partial;
    // The permissions the application gives a file it makes for the user (the partial file's, as made).
    mode_t usual_mode = 0644;
    std::string failure;
    bool refused = false;
};

// Where each download goes, for as long as the download exists: it may outlive its window, which the
// engine still finishes writing it for.
std::unordered_map<WebKitDownload*, std::unique_ptr<DownloadTarget>>& targets() {
    static std::unordered_map<WebKitDownload*, std::unique_ptr<DownloadTarget>> all;
    return all;
}

DownloadTarget& new_target(WebKitDownload* download) {
    auto& target = targets()[download];
    target = std::make_unique<DownloadTarget>();
    g_object_weak_ref(
        G_OBJECT(download),
        [](gpointer, GObject* gone) { targets().erase(reinterpret_cast<WebKitDownload*>(gone)); }, nullptr);
    return *target;
}

DownloadTarget* target_of(WebKitDownload* download) {
    auto found = targets().find(download);
    return found == targets().end() ? nullptr : found->second.get();
}

struct Outcome {
    std::string text;
    std::optional<std::filesystem::path> file; // the saved file, for Open and Show in folder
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
            if (DownloadTarget* target = target_of(download))
                target->refused = true;
            webkit_download_cancel(download);
            g_object_unref(download);
        }
    }
};

void on_received_data(WebKitDownload* download, guint64, gpointer);

// The downloads of one portal view that are being written, the one whose progress the bar shows among them.
// When the view goes they go on, if the user let them, with nothing left to follow them.
struct ArrivingDownloads {
    std::vector<WebKitDownload*> downloads;
    WebKitDownload* shown = nullptr;
    gint64 shown_at = 0;
    guint pending_source = 0; // brings the bar up to date a little later

    ArrivingDownloads() = default;
    ArrivingDownloads(const ArrivingDownloads&) = delete;
    ArrivingDownloads& operator=(const ArrivingDownloads&) = delete;
    ~ArrivingDownloads() {
        if (pending_source)
            g_source_remove(pending_source);
        for (WebKitDownload* download : downloads) {
            g_signal_handlers_disconnect_by_func(download, reinterpret_cast<gpointer>(on_received_data),
                                                 nullptr);
            g_object_unref(download);
        }
    }
};

Chrome* portal_chrome_of(WebKitDownload* download) {
    WebKitWebView* view = webkit_download_get_web_view(download);
    Chrome* chrome = view ? chrome_of(view) : nullptr;
    return chrome && chrome->download_revealer ? chrome : nullptr;
}

} // namespace

struct PortalDownloads::Queues {
    // Declared first, ended last: ending the waiting downloads refuses them, which the arriving ones never
    // see.
    WaitingDownloads waiting;
    ArrivingDownloads arriving;
};

PortalDownloads::PortalDownloads() : m_queues(std::make_unique<Queues>()) {}
PortalDownloads::~PortalDownloads() = default;

namespace {

WaitingDownloads& waiting_of(Chrome& chrome) {
    return portal_downloads_of(chrome.view).queues().waiting;
}

ArrivingDownloads& arriving_of(Chrome& chrome) {
    return portal_downloads_of(chrome.view).queues().arriving;
}

std::string file_uri(const std::filesystem::path& path) {
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    std::string text = uri ? uri : "";
    g_free(uri);
    return text;
}

void show_outcome_now(Chrome& chrome, const Outcome& outcome) {
    gtk_label_set_text(GTK_LABEL(chrome.download_label), outcome.text.c_str());
    chrome.download_file_uri = outcome.file ? file_uri(*outcome.file) : "";
    chrome.download_folder_uri = outcome.file ? file_uri(outcome.file->parent_path()) : "";
    show_bar(chrome, BarShows::Outcome);
}

gboolean show_pending_progress(gpointer data);

// The shown download's progress, unless a question has the bar.
void show_progress(Chrome& chrome) {
    ArrivingDownloads& arriving = arriving_of(chrome);
    if (!arriving.shown || !waiting_of(chrome).queue.empty())
        return;
    const DownloadTarget* target = target_of(arriving.shown);
    if (!target)
        return;
    WebKitURIResponse* response = webkit_download_get_response(arriving.shown);
    guint64 length = response ? webkit_uri_response_get_content_length(response) : 0;
    desktop::portal::DownloadProgress progress{target->name,
                                               webkit_download_get_received_data_length(arriving.shown),
                                               length ? std::optional<std::uint64_t>(length) : std::nullopt,
                                               webkit_download_get_elapsed_time(arriving.shown)};
    std::string words = desktop::portal::download_progress_words(progress);
    gtk_label_set_text(GTK_LABEL(chrome.download_label), words.c_str());
    arriving.shown_at = g_get_monotonic_time();
    show_bar(chrome, BarShows::Progress);
    if (!arriving.pending_source)
        arriving.pending_source = g_timeout_add(progress_refresh_ms, show_pending_progress, &chrome);
}

gboolean show_pending_progress(gpointer data) {
    auto& chrome = *static_cast<Chrome*>(data);
    arriving_of(chrome).pending_source = 0;
    show_progress(chrome);
    return G_SOURCE_REMOVE;
}

void on_received_data(WebKitDownload* download, guint64, gpointer) {
    Chrome* chrome = portal_chrome_of(download);
    if (!chrome)
        return;
    ArrivingDownloads& arriving = arriving_of(*chrome);
    if (arriving.shown != download)
        return;
    gint64 since = g_get_monotonic_time() - arriving.shown_at;
    if (since >= progress_interval_us) {
        show_progress(*chrome);
        return;
    }
    // Data that arrives within the interval is shown a little later, so a pause never leaves the bar behind.
    if (!arriving.pending_source) {
        auto wait_ms = static_cast<guint>((progress_interval_us - since) / 1000 + 1);
        arriving.pending_source = g_timeout_add(wait_ms, show_pending_progress, chrome);
    }
}

// Takes `download` out of those arriving, once it is saved or has failed.
void stop_arriving(Chrome& chrome, WebKitDownload* download) {
    ArrivingDownloads& arriving = arriving_of(chrome);
    auto found = std::find(arriving.downloads.begin(), arriving.downloads.end(), download);
    if (found == arriving.downloads.end())
        return;
    arriving.downloads.erase(found);
    if (arriving.shown == download)
        arriving.shown = nullptr;
    g_signal_handlers_disconnect_by_func(download, reinterpret_cast<gpointer>(on_received_data), nullptr);
    g_object_unref(download);
}

// An outcome waits while the bar asks a question.
void show_or_defer(Chrome& chrome, Outcome outcome) {
    WaitingDownloads& waiting = waiting_of(chrome);
    if (!waiting.queue.empty()) {
        waiting.deferred = std::move(outcome);
        return;
    }
    show_outcome_now(chrome, outcome);
}

void show_outcome(WebKitDownload* download, const std::string& text, const std::filesystem::path* file) {
    Chrome* chrome = portal_chrome_of(download);
    if (!chrome)
        return;
    stop_arriving(*chrome, download);
    show_or_defer(*chrome, {text, file ? std::optional(*file) : std::nullopt});
}

// The bar asks about the first waiting download, or, when none is left, shows what happened meanwhile.
void show_next(Chrome& chrome) {
    WaitingDownloads& waiting = waiting_of(chrome);
    if (waiting.queue.empty()) {
        if (waiting.deferred)
            show_outcome_now(chrome, *waiting.deferred);
        else if (arriving_of(chrome).shown)
            show_progress(chrome);
        else
            hide_bar(chrome);
        waiting.deferred.reset();
        return;
    }
    const DownloadTarget* target = target_of(waiting.queue.front());
    std::string words = desktop::portal::waiting_download_words(target->referrer, target->name);
    gtk_label_set_text(GTK_LABEL(chrome.download_label), words.c_str());
    show_bar(chrome, BarShows::Question);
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
    auto partial = desktop::portal::create_partial_file(target.folder, target.name);
    if (!partial) {
        fail_download(target, partial.error());
        webkit_download_cancel(download);
        return;
    }
    target.partial = *partial;
    struct stat made {};
    if (::stat(partial->c_str(), &made) == 0)
        target.usual_mode = made.st_mode & 0777;
    gchar* uri = g_filename_to_uri(partial->c_str(), nullptr, nullptr);
    // The partial file is ours, made empty a moment ago; the download fills it.
    webkit_download_set_allow_overwrite(download, TRUE);
    webkit_download_set_destination(download, uri);
    g_free(uri);
    // From here the bar follows it, until it is saved or fails.
    if (Chrome* chrome = portal_chrome_of(download)) {
        ArrivingDownloads& arriving = arriving_of(*chrome);
        arriving.downloads.push_back(WEBKIT_DOWNLOAD(g_object_ref(download)));
        arriving.shown = download;
        g_signal_connect(download, "received-data", G_CALLBACK(on_received_data), nullptr);
        show_progress(*chrome);
    }
}

// Stops a download being written at the user's word; its partial file goes with it.
void stop_download(WebKitDownload* download) {
    DownloadTarget* target = target_of(download);
    if (target && target->failure.empty())
        target->failure = "Stopped downloading " + target->name + ".";
    webkit_download_cancel(download);
    if (target && !target->partial.empty())
        ::unlink(target->partial.c_str());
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
    target->name = desktop::portal::download_file_name(suggested ? suggested : "");
    // Returning TRUE without a destination holds the download until Save or Don't save.
    if (target->start == desktop::portal::DownloadStart::Now)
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
        auto saved = desktop::portal::move_to_free_name(target->partial, target->folder, target->name);
        if (saved) {
            // The engine writes the file from its network process, whose files are private; the user's
            // download has the permissions of any other file the user makes.
            ::fchmodat(AT_FDCWD, saved->c_str(), target->usual_mode, AT_SYMLINK_NOFOLLOW);
            std::string name = support::path_text(saved->filename());
            show_outcome(download, "Saved " + name + " to " + target->folder_words, &*saved);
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
    target.start = desktop::portal::decide_download_start(state.site, {target.referrer, clicked});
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
    decide_start(view, download, new_target(download));
    g_signal_connect(download, "decide-destination", G_CALLBACK(decide_destination), nullptr);
    g_signal_connect(download, "failed", G_CALLBACK(on_failed), nullptr);
    g_signal_connect(download, "finished", G_CALLBACK(on_finished), nullptr);
}

} // namespace

void save_asked_download(Chrome& chrome) {
    WaitingDownloads& waiting = waiting_of(chrome);
    if (waiting.queue.empty())
        return;
    WebKitDownload* download = WEBKIT_DOWNLOAD(g_object_ref(waiting.queue.front()));
    stop_waiting(chrome, download);
    if (DownloadTarget* target = target_of(download))
        begin_saving(download, *target);
    g_object_unref(download);
}

void refuse_asked_download(Chrome& chrome) {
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

void stop_shown_download(Chrome& chrome) {
    if (WebKitDownload* download = arriving_of(chrome).shown)
        stop_download(download);
}

bool has_arriving_downloads(Chrome& chrome) {
    return !arriving_of(chrome).downloads.empty();
}

void stop_arriving_downloads(Chrome& chrome) {
    // Taken out of the list first: a refused download shows no outcome, so nothing else takes it out, and a
    // question that a later close asks must not find it (the window may stay, when the next question keeps
    // it). The window is about to go, so nothing is left to show their outcome in.
    std::vector<WebKitDownload*> stopping;
    for (WebKitDownload* download : arriving_of(chrome).downloads)
        stopping.push_back(WEBKIT_DOWNLOAD(g_object_ref(download)));
    for (WebKitDownload* download : stopping) {
        stop_arriving(chrome, download);
        if (DownloadTarget* target = target_of(download))
            target->refused = true;
        stop_download(download);
        g_object_unref(download);
    }
    if (waiting_of(chrome).queue.empty())
        hide_bar(chrome);
}

void show_bar_notice(Chrome& chrome, const std::string& text) {
    show_or_defer(chrome, {text, std::nullopt});
}

void watch_downloads(WebKitWebContext* context) {
    g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), nullptr);
}

} // namespace gtk
