// What an update would touch, from git's NUL-separated lists, compared with what is in the work tree. git's
// fast-forward silently replaces an ignored file with a tracked one; the way back would then delete it. So a
// path is refused when it, or a folder above it, exists in the work tree without being tracked at `from`,
// and always when it lies in the installation's own state, existing or not.
#include "update/update_guard.h"

#include "settings/toolkit.h"
#include "support/text.h"
#include "update/installation_git.h"

#include <set>
#include <sys/stat.h>

namespace update {
namespace {

namespace fs = std::filesystem;

// True when `path` (relative, with "/" between its parts) is `place` or lies under it.
bool lies_in(std::string_view path, std::string_view place) {
    return path == place ||
           (path.starts_with(place) && path.size() > place.size() && path[place.size()] == '/');
}

bool in_own_state(std::string_view path) {
    for (const fs::path& place : settings::toolkit::own_state()) {
        if (lies_in(path, place.native()))
            return true;
    }
    return false;
}

// Whether something is in the work tree at `relative`, not following a link at the end (a link is itself
// what a checkout would replace).
bool present(const fs::path& root, std::string_view relative, bool& folder) {
    struct stat status {};
    if (::lstat((root / fs::path(relative)).c_str(), &status) != 0)
        return false;
    folder = S_ISDIR(status.st_mode);
    return true;
}

// The path itself must be a tracked file (or absent); every folder above it must be absent, or a real folder
// (its untracked contents are not what the update touches; a link or a file there is).
bool touches_untracked(const fs::path& root, const std::string& path, const std::set<std::string>& tracked) {
    bool folder = false;
    if (present(root, path, folder) && (folder || !tracked.contains(path)))
        return true;
    for (size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        std::string above = path.substr(0, slash);
        if (present(root, above, folder) && !folder && !tracked.contains(above))
            return true;
    }
    return false;
}

} // namespace

support::Status data_refusal(const fs::path& root, const std::string& from, const std::string& to) {
    // Renames are listed as the deletion and the addition they are in the work tree.
    std::string changes =
        TRY(run_git(root, {"diff", "--name-only", "-z", "--no-renames", "--no-ext-diff", from, to, "--"}));
    std::string listed = TRY(run_git(root, {"ls-tree", "-r", "-z", "--name-only", "--full-tree", from}));
    std::vector<std::string> files = nul_separated(listed);
    std::set<std::string> tracked(files.begin(), files.end());
    for (const std::string& path : nul_separated(changes)) {
        if (in_own_state(path) || touches_untracked(root, path, tracked))
            return support::fail("This update would replace files that hold your data (" +
                                 support::decode_lossy(path) + "), so it was not started.");
    }
    return {};
}

} // namespace update
