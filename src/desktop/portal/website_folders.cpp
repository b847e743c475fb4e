// Every call here takes an error code: the engine creates and removes files while the walk goes on, and
// nothing it does may throw.
#include "desktop/portal/website_folders.h"

#include "support/files.h"

#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <system_error>

namespace desktop::portal {
namespace {

namespace fs = std::filesystem;

constexpr fs::perms folder_mode = fs::perms::owner_all;
constexpr int most_walks = 3;

// Narrows one entry; answers false when it is still there and could not be narrowed.
bool narrow(const fs::path& path) {
    std::error_code error;
    fs::file_status status = fs::symlink_status(path, error);
    if (error || fs::is_symlink(status))
        return true;
    fs::perms wanted = fs::is_directory(status) ? folder_mode : status.permissions() & fs::perms::owner_all;
    if (status.permissions() == wanted)
        return true;
    fs::permissions(path, wanted, fs::perm_options::replace, error);
    return !error || !fs::exists(fs::symlink_status(path, error));
}

} // namespace

support::Status make_folder_private(const fs::path& folder) {
    TRY_STATUS(support::create_folders(folder));
    std::error_code error;
    fs::permissions(folder, folder_mode, fs::perm_options::replace, error);
    if (error)
        return support::fail(folder.string() + ": " + error.message());
    std::optional<fs::path> first_left;
    // A folder the engine removes during the walk ends it; the walk then starts over, a few times at most.
    for (int walk = 0; walk < most_walks; ++walk) {
        error.clear();
        fs::recursive_directory_iterator entry(folder, fs::directory_options::skip_permission_denied, error);
        for (; !error && entry != fs::recursive_directory_iterator(); entry.increment(error)) {
            if (!narrow(entry->path()) && !first_left)
                first_left = entry->path();
        }
        if (!error || error.value() != ENOENT)
            break;
    }
    if (error)
        return support::fail(folder.string() + ": " + error.message());
    if (first_left)
        return support::fail(first_left->string() + " could not be made private.");
    return {};
}

support::Status make_file_private(const fs::path& path) {
    auto file = TRY(support::open_regular_file(path, O_RDWR | O_CREAT, 0600));
    if (::fchmod(file.get(), 0600) != 0)
        return support::system_failure(errno);
    return {};
}

} // namespace desktop::portal
