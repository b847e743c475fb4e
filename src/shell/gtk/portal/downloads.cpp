// A download is written to a hidden partial file beside its destination and moved to a free name only when
// complete, so the folder never shows half a file, a failure leaves nothing behind, and nothing the user
// already has is ever replaced.
#include "shell/gtk/portal/downloads.h"

#include "shell/gtk/object_record.h"
#include "shell/gtk/portal/outside.h"
#include "shell/portal/download_files.h"
#include "support/files.h"

#include <filesystem>
#include <string>
#include <unistd.h>

namespace shell::gtk {
namespace {

constexpr const char* download_key = "hollowmere-download";

struct DownloadTarget {
    std::filesystem::path folder;
    std::string folder_words; // "Downloads", or "your home folder"
    std::string name;
    std::filesystem::path partial;
    std::string failure;
};

DownloadTarget* target_of(WebKitDownload* download) {
    return record_of<DownloadTarget>(download, download_key);
}

void show_outcome(WebKitDownload* download, const std::string& text, const std::filesystem::path* folder) {
    WebKitWebView* view = webkit_download_get_web_view(download);
    Chrome* chrome = view ? chrome_of(view) : nullptr;
    if (!chrome || !chrome->download_revealer)
        return;
    gtk_label_set_text(GTK_LABEL(chrome->download_label), text.c_str());
    if (folder) {
        gchar* uri = g_filename_to_uri(folder->c_str(), nullptr, nullptr);
        chrome->download_folder_uri = uri ? uri : "";
        g_free(uri);
    }
    gtk_widget_set_visible(chrome->show_folder_button,
                           folder != nullptr && !chrome->download_folder_uri.empty());
    gtk_revealer_set_reveal_child(GTK_REVEALER(chrome->download_revealer), TRUE);
}

void fail_download(DownloadTarget& target, const std::string& error) {
    target.failure = "Could not download " + target.name + ": " + error;
    if (!target.partial.empty())
        ::unlink(target.partial.c_str());
}

gboolean decide_destination(WebKitDownload* download, gchar* suggested, gpointer) {
    auto* target = &attach_record<DownloadTarget>(download, download_key);
    const char* downloads = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    bool has_downloads = downloads && *downloads && g_strcmp0(downloads, g_get_home_dir()) != 0;
    target->folder = has_downloads ? downloads : g_get_home_dir();
    target->folder_words = has_downloads ? "Downloads" : "your home folder";
    target->name = portal::download_file_name(suggested ? suggested : "");
    auto partial = portal::create_partial_file(target->folder, target->name);
    if (!partial) {
        fail_download(*target, partial.error());
        webkit_download_cancel(download);
        return TRUE;
    }
    target->partial = *partial;
    gchar* uri = g_filename_to_uri(partial->c_str(), nullptr, nullptr);
    // The partial file is ours, made empty a moment ago; the download fills it.
    webkit_download_set_allow_overwrite(download, TRUE);
    webkit_download_set_destination(download, uri);
    g_free(uri);
    return TRUE;
}

void on_failed(WebKitDownload* download, GError* error, gpointer) {
    if (DownloadTarget* target = target_of(download); target && target->failure.empty())
        fail_download(*target, error->message);
}

void on_finished(WebKitDownload* download, gpointer) {
    DownloadTarget* target = target_of(download);
    if (!target)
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

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
    // Only the portal window saves downloads; anything else (the application's page never asks for one)
    // is refused rather than written anywhere.
    WebKitWebView* view = webkit_download_get_web_view(download);
    Chrome* chrome = view ? chrome_of(view) : nullptr;
    if (!chrome || chrome->kind != WindowKind::Portal) {
        webkit_download_cancel(download);
        return;
    }
    g_signal_connect(download, "decide-destination", G_CALLBACK(decide_destination), nullptr);
    g_signal_connect(download, "failed", G_CALLBACK(on_failed), nullptr);
    g_signal_connect(download, "finished", G_CALLBACK(on_finished), nullptr);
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
    chrome.show_folder_button = gtk_button_new_with_label("Show in folder");
    GtkWidget* dismiss = gtk_button_new_from_icon_name("window-close-symbolic", GTK_ICON_SIZE_BUTTON);
    gtk_widget_set_tooltip_text(dismiss, "Close");
    gtk_button_set_relief(GTK_BUTTON(dismiss), GTK_RELIEF_NONE);
    g_signal_connect(chrome.show_folder_button, "clicked", G_CALLBACK(on_show_folder), &chrome);
    g_signal_connect(dismiss, "clicked", G_CALLBACK(on_dismiss), &chrome);

    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
    gtk_container_set_border_width(GTK_CONTAINER(row), 6);
    gtk_box_pack_start(GTK_BOX(row), chrome.download_label, TRUE, TRUE, 6);
    gtk_box_pack_start(GTK_BOX(row), chrome.show_folder_button, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(row), dismiss, FALSE, FALSE, 0);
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
