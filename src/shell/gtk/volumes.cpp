// GIO reports mounts on the main loop; each report becomes a plain notice for the card offers, which never
// learn of GIO. Nothing here writes to a volume: looking for its camera folder only reads its top folder.
#include "shell/gtk/volumes.h"

#include "cards/card_scan.h"
#include "support/files.h"

#include <gio/gio.h>

#include <cstring>
#include <filesystem>
#include <memory>

namespace shell::gtk {
namespace {

constexpr const char* photo_card_type = "x-content/image-dcf";

std::string mount_folder(GMount* mount) {
    GFile* root = g_mount_get_root(mount);
    char* path = g_file_get_path(root);
    g_object_unref(root);
    std::string folder = path ? path : "";
    g_free(path);
    return folder;
}

std::string mount_name(GMount* mount, const std::string& folder) {
    char* name = g_mount_get_name(mount);
    std::string text = name && *name ? name : support::path_text(std::filesystem::path(folder).filename());
    g_free(name);
    return text;
}

void offer(cards::CardOffers& offers, GMount* mount, const std::string& folder) {
    offers.volume_added({folder, mount_name(mount, folder), cards::ScanScope::CameraFolder, false});
}

struct Guess {
    cards::CardOffers* offers;
    std::string folder;
};

void on_content_guessed(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Guess> guess(static_cast<Guess*>(data));
    GMount* mount = G_MOUNT(source);
    char** types = g_mount_guess_content_type_finish(mount, result, nullptr);
    bool photos = false;
    for (char** type = types; type && *type; ++type)
        photos = photos || std::strcmp(*type, photo_card_type) == 0;
    g_strfreev(types);
    if (photos)
        offer(*guess->offers, mount, guess->folder);
}

void on_mount_added(GVolumeMonitor*, GMount* mount, gpointer data) {
    auto& offers = *static_cast<cards::CardOffers*>(data);
    std::string folder = mount_folder(mount);
    // Only a mount with a folder here can be read; a phone over MTP is reached through its own protocol.
    if (folder.empty())
        return;
    if (!cards::camera_folder(folder).empty()) {
        offer(offers, mount, folder);
        return;
    }
    g_mount_guess_content_type(mount, FALSE, nullptr, on_content_guessed, new Guess{&offers, folder});
}

void on_mount_removed(GVolumeMonitor*, GMount* mount, gpointer data) {
    std::string folder = mount_folder(mount);
    if (!folder.empty())
        static_cast<cards::CardOffers*>(data)->volume_removed(folder);
}

struct Ejection {
    std::function<void(support::Status)> done;
    GMountOperation* operation;
};

void on_ejected(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Ejection> ejection(static_cast<Ejection*>(data));
    GMount* mount = G_MOUNT(source);
    GError* error = nullptr;
    bool ejected = g_mount_can_eject(mount) ? g_mount_eject_with_operation_finish(mount, result, &error)
                                            : g_mount_unmount_with_operation_finish(mount, result, &error);
    g_object_unref(ejection->operation);
    g_object_unref(mount);
    if (ejected) {
        ejection->done({});
        return;
    }
    std::string message = error ? error->message : "it could not be ejected";
    if (error)
        g_error_free(error);
    ejection->done(support::fail(message));
}

} // namespace

void watch_volumes(cards::CardOffers& offers) {
    // Kept for the life of the process, like the offers it reports to.
    GVolumeMonitor* monitor = g_volume_monitor_get();
    g_signal_connect(monitor, "mount-added", G_CALLBACK(on_mount_added), &offers);
    g_signal_connect(monitor, "mount-removed", G_CALLBACK(on_mount_removed), &offers);
}

bool offer_launch_folder(cards::CardOffers& offers, const std::string& folder) {
    if (folder.empty() || folder.front() != '/' || !support::is_folder(folder) ||
        cards::camera_folder(folder).empty())
        return false;
    offers.volume_added({folder, support::path_text(std::filesystem::path(folder).filename()),
                         cards::ScanScope::CameraFolder, true});
    return true;
}

void eject_mount_at(const std::string& folder, GtkWindow* parent, std::function<void(support::Status)> done) {
    GFile* file = g_file_new_for_path(folder.c_str());
    GMount* mount = g_file_find_enclosing_mount(file, nullptr, nullptr);
    g_object_unref(file);
    // Only a volume of its own is ejected: a folder the person picked on the computer's own disk finds the
    // disk's mount here, and that is never to be touched.
    if (!mount || mount_folder(mount) != folder) {
        if (mount)
            g_object_unref(mount);
        done(support::fail("it is not a drive of its own"));
        return;
    }
    auto* ejection = new Ejection{std::move(done), gtk_mount_operation_new(parent)};
    if (g_mount_can_eject(mount))
        g_mount_eject_with_operation(mount, G_MOUNT_UNMOUNT_NONE, ejection->operation, nullptr, on_ejected,
                                     ejection);
    else
        g_mount_unmount_with_operation(mount, G_MOUNT_UNMOUNT_NONE, ejection->operation, nullptr, on_ejected,
                                       ejection);
}

} // namespace shell::gtk
