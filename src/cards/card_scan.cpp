// The scan reads only the folder tree: entries are examined without following links, so a link on a card can
// neither lead the scan elsewhere nor make it go round in circles, and nothing on the volume is changed.
#include "cards/card_scan.h"

#include "support/descriptor.h"
#include "support/files.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace cards {
namespace {

// Photos (JPEG, HEIF, PNG, TIFF and the cameras' RAW formats), videos, and the sidecars cameras and editors
// write beside them.
constexpr std::array camera_extensions = {
    "jpg",  "jpeg", "jpe", "heic", "heif", "hif",  "avif", "png", "gif", "webp", "tif",
    "tiff", "dng",  "cr2", "cr3",  "crw",  "nef",  "nrw",  "arw", "srf", "sr2",  "orf",
    "rw2",  "raf",  "pef", "srw",  "x3f",  "3fr",  "iiq",  "erf", "mos", "kdc",  "dcr",
    "mrw",  "raw",  "rwl", "gpr",  "mp4",  "m4v",  "mov",  "avi", "mts", "m2ts", "3gp",
    "3g2",  "mkv",  "mpg", "mpeg", "wmv",  "insv", "insp", "360", "xmp", "thm",  "aae",
};

std::string lower_case(std::string_view text) {
    std::string lowered(text);
    std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lowered;
}

// Hidden entries cover the caches devices and desktops leave on cards: ".thumbnails" (phones), ".Trashes",
// ".Spotlight-V100" and the "._" resource forks (macOS).
bool is_passed_over(std::string_view name) {
    return name.empty() || name.front() == '.';
}

std::int64_t nanoseconds(const struct timespec& time) {
    return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

// What one walk gathers, and the folders on its way down, by which a folder met again inside itself is known.
struct Walk {
    std::vector<CardFile>& files;
    std::vector<SkippedEntry>& skipped;
    std::vector<std::pair<dev_t, ino_t>> holders;
};

constexpr const char* loop_reason = "It leads back to a folder that holds it.";

// Adds the camera files below the open folder `descriptor` (`path` on the volume, `name` below its folder).
// Every entry that cannot be read is listed with the reason, and the walk goes on with the next one.
void collect(Walk& walk, support::Descriptor descriptor, const std::filesystem::path& path,
             const std::string& name) {
    std::string shown = name.empty() ? support::path_text(path.filename()) : name;
    struct stat own;
    if (::fstat(descriptor.get(), &own) != 0) {
        walk.skipped.push_back({shown, support::system_error_text(errno)});
        return;
    }
    // A bind mount of a folder into itself would otherwise send the walk down for ever.
    std::pair<dev_t, ino_t> identity{own.st_dev, own.st_ino};
    if (std::find(walk.holders.begin(), walk.holders.end(), identity) != walk.holders.end()) {
        walk.skipped.push_back({shown, loop_reason});
        return;
    }
    DIR* folder = ::fdopendir(descriptor.get());
    if (!folder) {
        walk.skipped.push_back({shown, support::system_error_text(errno)});
        return;
    }
    descriptor.release();
    walk.holders.push_back(identity);
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(folder);
        if (!entry) {
            // A drive that goes away mid-walk (a FUSE daemon ended, a device pulled) ends the folder here.
            if (errno != 0)
                walk.skipped.push_back({shown, support::system_error_text(errno)});
            break;
        }
        std::string_view entry_name = entry->d_name;
        if (is_passed_over(entry_name))
            continue;
        std::string below = name.empty() ? std::string(entry_name) : name + "/" + std::string(entry_name);
        struct stat info;
        if (::fstatat(::dirfd(folder), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
            walk.skipped.push_back({support::path_text(below), support::system_error_text(errno)});
            continue;
        }
        if (S_ISDIR(info.st_mode)) {
            support::Descriptor child(
                ::openat(::dirfd(folder), entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (child.valid())
                collect(walk, std::move(child), path / entry->d_name, below);
            else
                walk.skipped.push_back({support::path_text(below), support::system_error_text(errno)});
            continue;
        }
        // An empty file holds nothing to import; links, devices, sockets and FIFOs are no photos.
        if (!S_ISREG(info.st_mode) || info.st_size == 0 || !is_camera_file(entry_name))
            continue;
        walk.files.push_back(CardFile{path / entry->d_name, support::path_text(below),
                                      static_cast<std::uint64_t>(info.st_size), nanoseconds(info.st_mtim)});
    }
    walk.holders.pop_back();
    ::closedir(folder);
}

// Whether `volume` still names the folder the scan started from: a drive unmounted meanwhile leaves the
// folder below its mount point there, and one whose FUSE daemon ended cannot be looked at at all.
bool still_there(const std::filesystem::path& volume, const struct stat& scanned) {
    struct stat now;
    return ::stat(volume.c_str(), &now) == 0 && now.st_dev == scanned.st_dev && now.st_ino == scanned.st_ino;
}

} // namespace

std::filesystem::path camera_folder(const std::filesystem::path& volume) {
    // Never the throwing forms: a drive can go away between two entries, and the walk then just ends.
    std::error_code error;
    std::filesystem::directory_iterator entries(volume, error);
    for (; !error && entries != std::filesystem::directory_iterator(); entries.increment(error)) {
        if (lower_case(entries->path().filename().native()) != "dcim")
            continue;
        std::error_code kind_error;
        if (entries->symlink_status(kind_error).type() == std::filesystem::file_type::directory)
            return entries->path();
    }
    return {};
}

bool is_camera_file(std::string_view file_name) {
    auto dot = file_name.rfind('.');
    if (dot == std::string_view::npos || dot == 0)
        return false;
    std::string extension = lower_case(file_name.substr(dot + 1));
    return std::find(camera_extensions.begin(), camera_extensions.end(), extension) !=
           camera_extensions.end();
}

support::Result<std::vector<CardFile>> scan_volume(const std::filesystem::path& volume, ScanScope scope,
                                                   std::vector<SkippedEntry>* skipped) {
    support::Descriptor root(::open(volume.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat scanned;
    if (!root.valid() || ::fstat(root.get(), &scanned) != 0)
        return support::fail("Could not read " + support::path_text(volume) + ": " +
                             support::system_error_text(errno));
    std::vector<CardFile> files;
    std::vector<SkippedEntry> passed_over;
    Walk walk{files, passed_over, {}};
    if (scope == ScanScope::WholeVolume) {
        collect(walk, std::move(root), volume, "");
    } else if (std::filesystem::path camera = camera_folder(volume); !camera.empty()) {
        std::string name = support::path_text(camera.filename());
        support::Descriptor folder(
            ::openat(root.get(), camera.filename().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (folder.valid())
            collect(walk, std::move(folder), camera, name);
        else
            passed_over.push_back({name, support::system_error_text(errno)});
    }
    if (!still_there(volume, scanned))
        return support::fail("This drive is no longer connected.");
    std::sort(files.begin(), files.end(), [](const CardFile& a, const CardFile& b) {
        return a.modified != b.modified ? a.modified < b.modified : a.name < b.name;
    });
    if (skipped)
        *skipped = std::move(passed_over);
    return files;
}

} // namespace cards
