// GIO reports mounts on the main loop; each report becomes a plain notice for the card offers, which never
// learn of GIO. Nothing here writes to a volume: looking for its camera folder only reads its top folder, and
// that happens on a GIO worker, since a phone or a stalled network share can take many seconds to list it.
#include "gtk/volumes.h"

#include "cards/card_scan.h"
#include "support/barrier.h"
#include "support/files.h"

#include <gio/gio.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <memory>

namespace gtk {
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
        (void)support::shielded([&] { offer(*guess->offers, mount, guess->folder); });
}

// The watch over mounts, kept for the life of the process like the offers it reports to. Each mount's
// camera-folder check that is still under way is cancelled when the mount goes away, so its answer is never
// offered.
struct VolumeWatch {
    cards::CardOffers& offers;
    std::map<std::string, GCancellable*> checks;
};

// One look for a camera folder, off the main loop. `watch` is set for a mount just added (the task's source
// object), unset for a launch's folder, which the person asked for.
struct CameraCheck {
    cards::CardOffers& offers;
    VolumeWatch* watch;
    std::string folder;
};

// Runs on a GIO worker thread: it reads only the folder, never the offers.
void look_for_camera_folder(GTask* task, gpointer, gpointer data, GCancellable*) {
    const auto& check = *static_cast<const CameraCheck*>(data);
    auto found = support::shielded([&] {
        bool launch = !check.watch;
        return support::Result<bool>((!launch || support::is_folder(check.folder)) &&
                                     !cards::camera_folder(check.folder).empty());
    });
    g_task_return_boolean(task, found && *found);
}

void offer_checked(GMount* mount, const CameraCheck& check, bool found) {
    if (!mount) {
        if (found)
            check.offers.volume_added({check.folder,
                                       support::path_text(std::filesystem::path(check.folder).filename()),
                                       cards::ScanScope::CameraFolder, true});
        return;
    }
    if (found) {
        offer(check.offers, mount, check.folder);
        return;
    }
    g_mount_guess_content_type(mount, FALSE, nullptr, on_content_guessed,
                               new Guess{&check.offers, check.folder});
}

// Back on the main loop with the check's answer; a check cancelled because its mount went away answers
// nothing.
void on_camera_checked(GObject* source, GAsyncResult* result, gpointer) {
    GTask* task = G_TASK(result);
    const auto& check = *static_cast<const CameraCheck*>(g_task_get_task_data(task));
    if (check.watch) {
        auto pending = check.watch->checks.find(check.folder);
        if (pending != check.watch->checks.end() && pending->second == g_task_get_cancellable(task)) {
            g_object_unref(pending->second);
            check.watch->checks.erase(pending);
        }
    }
    GError* error = nullptr;
    bool found = g_task_propagate_boolean(task, &error);
    if (error) {
        g_error_free(error);
        return;
    }
    (void)support::shielded([&] { offer_checked(source ? G_MOUNT(source) : nullptr, check, found); });
}

void check_for_camera_folder(GMount* mount, CameraCheck* check, GCancellable* cancellable) {
    GTask* task = g_task_new(mount, cancellable, on_camera_checked, nullptr);
    g_task_set_task_data(task, check, [](gpointer data) { delete static_cast<CameraCheck*>(data); });
    // A cancelled check answers at once; the worker that still waits for the listing finishes on its own
    // and its answer is dropped.
    g_task_set_return_on_cancel(task, TRUE);
    g_task_run_in_thread(task, look_for_camera_folder);
    g_object_unref(task);
}

void forget_check(VolumeWatch& watch, const std::string& folder) {
    auto pending = watch.checks.find(folder);
    if (pending == watch.checks.end())
        return;
    // Out of the list first: cancelling may answer the check at once, and that answer looks in the list.
    GCancellable* cancellable = pending->second;
    watch.checks.erase(pending);
    g_cancellable_cancel(cancellable);
    g_object_unref(cancellable);
}

void on_mount_added(GVolumeMonitor*, GMount* mount, gpointer data) {
    auto& watch = *static_cast<VolumeWatch*>(data);
    std::string folder = mount_folder(mount);
    // Only a mount with a folder here can be read; a phone over MTP is reached through its own protocol.
    if (folder.empty())
        return;
    forget_check(watch, folder);
    GCancellable* cancellable = g_cancellable_new();
    watch.checks[folder] = G_CANCELLABLE(g_object_ref(cancellable));
    check_for_camera_folder(mount, new CameraCheck{watch.offers, &watch, folder}, cancellable);
    g_object_unref(cancellable);
}

void on_mount_removed(GVolumeMonitor*, GMount* mount, gpointer data) {
    auto& watch = *static_cast<VolumeWatch*>(data);
    std::string folder = mount_folder(mount);
    if (folder.empty())
        return;
    forget_check(watch, folder);
    (void)support::shielded([&] { watch.offers.volume_removed(folder); });
}

struct Ejection {
    std::function<void(support::Status)> done;
    // Made with the parent window at once: it follows that window's end by itself.
    GMountOperation* operation;
    std::string folder;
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
        (void)support::shielded([&] { ejection->done({}); });
        return;
    }
    std::string message = error ? error->message : "it could not be ejected";
    if (error)
        g_error_free(error);
    (void)support::shielded([&] { ejection->done(support::fail(message)); });
}

void on_mount_found(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Ejection> ejection(static_cast<Ejection*>(data));
    GMount* mount = g_file_find_enclosing_mount_finish(G_FILE(source), result, nullptr);
    // Only a volume of its own is ejected: a folder the person picked on the computer's own disk finds the
    // disk's mount here, and that is never to be touched.
    if (!mount || mount_folder(mount) != ejection->folder) {
        if (mount)
            g_object_unref(mount);
        g_object_unref(ejection->operation);
        (void)support::shielded([&] { ejection->done(support::fail("it is not a drive of its own")); });
        return;
    }
    GMountOperation* operation = ejection->operation;
    if (g_mount_can_eject(mount))
        g_mount_eject_with_operation(mount, G_MOUNT_UNMOUNT_NONE, operation, nullptr, on_ejected,
                                     ejection.release());
    else
        g_mount_unmount_with_operation(mount, G_MOUNT_UNMOUNT_NONE, operation, nullptr, on_ejected,
                                       ejection.release());
}

} // namespace

void watch_volumes(cards::CardOffers& offers) {
    // Kept for the life of the process, like the offers it reports to.
    GVolumeMonitor* monitor = g_volume_monitor_get();
    auto* watch = new VolumeWatch{offers, {}};
    g_signal_connect(monitor, "mount-added", G_CALLBACK(on_mount_added), watch);
    g_signal_connect(monitor, "mount-removed", G_CALLBACK(on_mount_removed), watch);
}

void offer_launch_folder(cards::CardOffers& offers, const std::string& folder) {
    if (folder.empty() || folder.front() != '/')
        return;
    check_for_camera_folder(nullptr, new CameraCheck{offers, nullptr, folder}, nullptr);
}

void eject_mount_at(const std::string& folder, GtkWindow* parent, std::function<void(support::Status)> done) {
    GFile* file = g_file_new_for_path(folder.c_str());
    // Finding the mount looks at the folder itself, which a stalled drive would hold up: GIO does it on a
    // worker.
    g_file_find_enclosing_mount_async(file, G_PRIORITY_DEFAULT, nullptr, on_mount_found,
                                      new Ejection{std::move(done), gtk_mount_operation_new(parent), folder});
    g_object_unref(file);
}

} // namespace gtk
