// The scan reads only the folder tree: entries are examined without following links, so a link on a card can
// neither lead the scan elsewhere nor make it go round in circles, and nothing on the volume is changed.
#include "cards/card_scan.h"

#include "support/files.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

// A volume's tree is bounded in depth by its file system; this only keeps a bind mount of a folder into
// itself from sending the scan on for ever.
constexpr int deepest_folder = 32;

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

// Adds the camera files below the open folder `descriptor` (`path` on the volume, `name` below its folder).
void collect(int descriptor, const std::filesystem::path& path, const std::string& name, int depth,
             std::vector<CardFile>& files) {
    DIR* folder = ::fdopendir(descriptor);
    if (!folder) {
        ::close(descriptor);
        return;
    }
    while (const dirent* entry = ::readdir(folder)) {
        std::string_view entry_name = entry->d_name;
        if (is_passed_over(entry_name))
            continue;
        struct stat info;
        if (::fstatat(::dirfd(folder), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        std::string below = name.empty() ? std::string(entry_name) : name + "/" + std::string(entry_name);
        if (S_ISDIR(info.st_mode) && depth < deepest_folder) {
            int child =
                ::openat(::dirfd(folder), entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child >= 0)
                collect(child, path / entry->d_name, below, depth + 1, files);
            continue;
        }
        // An empty file holds nothing to import; links, devices, sockets and FIFOs are no photos.
        if (!S_ISREG(info.st_mode) || info.st_size == 0 || !is_camera_file(entry_name))
            continue;
        files.push_back(CardFile{path / entry->d_name, support::path_text(below),
                                 static_cast<std::uint64_t>(info.st_size), nanoseconds(info.st_mtim)});
    }
    ::closedir(folder);
}

} // namespace

std::filesystem::path camera_folder(const std::filesystem::path& volume) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(volume, error)) {
        if (lower_case(entry.path().filename().native()) != "dcim")
            continue;
        std::error_code kind_error;
        if (entry.symlink_status(kind_error).type() == std::filesystem::file_type::directory)
            return entry.path();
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

support::Result<std::vector<CardFile>> scan_volume(const std::filesystem::path& volume, ScanScope scope) {
    int root = ::open(volume.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (root < 0)
        return support::fail("Could not read " + support::path_text(volume) + ": " +
                             support::system_error_text(errno));
    std::vector<CardFile> files;
    if (scope == ScanScope::WholeVolume) {
        collect(root, volume, "", 0, files);
    } else {
        ::close(root);
        std::filesystem::path camera = camera_folder(volume);
        if (!camera.empty()) {
            int folder = ::open(camera.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (folder >= 0)
                collect(folder, camera, support::path_text(camera.filename()), 0, files);
        }
    }
    std::sort(files.begin(), files.end(), [](const CardFile& a, const CardFile& b) {
        return a.modified != b.modified ? a.modified < b.modified : a.name < b.name;
    });
    return files;
}

} // namespace cards
