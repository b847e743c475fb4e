// Going back without `git reset --hard`, which deletes an ignored file wherever the newer commit tracks a
// file at its path. Instead a two-tree `read-tree -m -u` switches the index and the work tree from the
// current commit to the old one, touching only the paths that differ between them and refusing (without
// --exclude-per-directory) to overwrite or remove anything untracked or ignored; then the branch is moved
// with update-ref, which touches no file.
#include "update/checkout_back.h"

#include "support/text.h"
#include "update/installation_git.h"

#include <sys/stat.h>

namespace update {
namespace {

namespace fs = std::filesystem;

support::Result<std::string> head_commit(const fs::path& root) {
    return std::string(support::trim(TRY(run_git(root, {"rev-parse", "--verify", "HEAD^{commit}"}))));
}

// Tracked files whose work-tree copy differs from the index (written by an update's own steps, or half
// written by a checkout that was cut off) get the index's content again, so the switch below finds them
// clean. A folder in a tracked file's place is left alone: the switch then refuses, and the message says
// what is not back.
support::Status restore_changed_tracked_files(const fs::path& root) {
    (void)run_git(root, {"update-index", "-q", "--refresh"});
    std::string changed = TRY(run_git(root, {"diff-files", "--name-only", "-z"}));
    std::string files;
    for (const std::string& path : nul_separated(changed)) {
        struct stat status {};
        if (::lstat((root / fs::path(path)).c_str(), &status) == 0 && S_ISDIR(status.st_mode))
            continue;
        files += path;
        files.push_back('\0');
    }
    if (!files.empty())
        TRY(run_git_with_input(root, {"checkout-index", "-f", "-z", "--stdin"}, std::move(files)));
    return {};
}

} // namespace

support::Status return_checkout(const fs::path& root, const std::string& commit) {
    TRY(run_git(root, {"rev-parse", "--verify", "--quiet", commit + "^{commit}"}));
    TRY_STATUS(restore_changed_tracked_files(root));
    // The switch starts from what the index holds, not from HEAD: a fast-forward cut off between writing the
    // index and moving the branch leaves the new version in the index and the work tree under the old HEAD.
    std::string from(support::trim(TRY(run_git(root, {"write-tree"}))));
    std::string to(support::trim(TRY(run_git(root, {"rev-parse", "--verify", commit + "^{tree}"}))));
    if (from != to)
        TRY(run_git(root, {"read-tree", "-m", "-u", from, commit}));
    std::string head = TRY(head_commit(root));
    if (head != commit)
        TRY(run_git(root, {"update-ref", "-m", "Hollowmere: back to the version before the update", "HEAD",
                           commit, head}));
    return {};
}

std::optional<std::string> checkout_difference(const fs::path& root, const std::string& commit) {
    auto head = head_commit(root);
    if (!head)
        return "its checkout could not be read: " + first_line(head.error());
    if (*head != commit)
        return "its checkout is at commit " + head->substr(0, 12) + ", not at the version it had (" +
               commit.substr(0, 12) + ")";
    (void)run_git(root, {"update-index", "-q", "--refresh"});
    auto status = run_git(root, {"status", "--porcelain", "-z", "--untracked-files=no"});
    if (!status)
        return "its checkout could not be read: " + first_line(status.error());
    if (!status->empty())
        return std::string("its tracked files differ from that version");
    return std::nullopt;
}

} // namespace update
