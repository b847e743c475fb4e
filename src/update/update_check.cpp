// Checking an installation for an update. Asking the upstream takes the network, so a check the person did
// not ask for runs at most once a day per installation and otherwise answers what the last one found.
#include "update/update_check.h"

#include "settings/home.h"
#include "settings/installations.h"
#include "support/files.h"
#include "support/text.h"
#include "update/installation_git.h"
#include "update/update_record.h"

#include <cstdio>
#include <cstdlib>

namespace update {
namespace {

namespace fs = std::filesystem;
using support::fail;
using support::Json;
using support::Result;

constexpr std::int64_t seconds_per_day = 24 * 60 * 60;
constexpr int most_changes_listed = 20;

std::vector<std::string> lines_of(std::string_view text) {
    std::vector<std::string> lines;
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = support::trim(text.substr(0, end));
        if (!line.empty())
            lines.push_back(support::decode_lossy(line));
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

// A file name for the installation that stays the same between runs (std::hash need not): FNV-1a of its path.
std::string remembered_name(const fs::path& root) {
    std::uint64_t hash = 1469598103934665603ULL;
    for (unsigned char byte : root.native()) {
        hash ^= byte;
        hash *= 1099511628211ULL;
    }
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return std::string(text) + ".json";
}

fs::path remembered_path(const fs::path& state, const fs::path& root) {
    return state / "update-checks" / remembered_name(root);
}

// The last answer for this installation when it was found at most a day ago for the commit it is still at.
std::optional<UpdateCheck> remembered_answer(const fs::path& state, const fs::path& root,
                                             std::string_view head, std::int64_t now) {
    auto text = support::read_file(remembered_path(state, root), support::text_file_size_limit);
    if (!text)
        return std::nullopt;
    auto json = support::parse_json(*text);
    if (!json || !json->is_object())
        return std::nullopt;
    auto path = json->find("path");
    auto commit = json->find("commit");
    auto checked = json->find("checkedAt");
    auto answer = json->find("answer");
    if (path == json->end() || commit == json->end() || checked == json->end() || answer == json->end())
        return std::nullopt;
    if (!path->is_string() || *path != root.string() || !commit->is_string() || *commit != head ||
        !checked->is_number_integer())
        return std::nullopt;
    // A clock set back makes the remembered time lie in the future; that answer is not trusted either.
    std::int64_t age = now - checked->get<std::int64_t>();
    if (age < 0 || age >= seconds_per_day)
        return std::nullopt;
    return update_check_from_json(*answer);
}

// Remembering is a convenience: a state folder that cannot be written only means the next check asks again.
void remember(const fs::path& state, const fs::path& root, std::string_view head, std::int64_t now,
              const UpdateCheck& check) {
    fs::path file = remembered_path(state, root);
    if (!support::create_folders(file.parent_path()))
        return;
    Json record{{"path", root.string()}, {"commit", head}, {"checkedAt", now}, {"answer", to_json(check)}};
    (void)support::write_file(file, support::to_json_text(record));
}

bool is_checkout(const fs::path& root) {
    // A folder inside some other checkout (a home folder kept in git) is not a checkout of its own.
    auto top = run_git(root, {"rev-parse", "--show-toplevel"});
    if (!top)
        return false;
    auto found = support::canonical_path(fs::path(std::string(support::trim(*top))));
    return found && *found == root;
}

std::optional<std::string> upstream_refusal(const fs::path& root) {
    if (!run_git(root, {"rev-parse", "--abbrev-ref", "--symbolic-full-name", "@{upstream}", "--"}))
        return std::string(no_upstream_reason);
    return std::nullopt;
}

std::optional<std::string> local_changes_refusal(const fs::path& root) {
    auto status = run_git(root, {"status", "--porcelain", "--untracked-files=no"});
    if (!status)
        return "Could not read this installation's state: " + first_line(status.error());
    if (!support::trim(*status).empty())
        return std::string(local_changes_reason);
    return std::nullopt;
}

UpdateCheck cannot_tell(UpdateCheck check, std::string reason) {
    check.behind.reset();
    check.changes.clear();
    check.reason = std::move(reason);
    return check;
}

} // namespace

Json to_json(const UpdateCheck& check) {
    return Json{
        {"commit", check.commit ? Json(*check.commit) : Json(nullptr)},
        {"date", check.date ? Json(*check.date) : Json(nullptr)},
        {"behind", check.behind ? Json(*check.behind) : Json(nullptr)},
        {"changes", check.changes},
        {"reason", check.reason ? Json(*check.reason) : Json(nullptr)},
        {"unfinished", check.unfinished},
    };
}

std::optional<UpdateCheck> update_check_from_json(const Json& json) {
    if (!json.is_object())
        return std::nullopt;
    UpdateCheck check;
    auto text = [&](const char* key) -> std::optional<std::string> {
        auto found = json.find(key);
        if (found == json.end() || !found->is_string())
            return std::nullopt;
        return found->get<std::string>();
    };
    check.commit = text("commit");
    check.date = text("date");
    check.reason = text("reason");
    if (auto behind = json.find("behind"); behind != json.end() && behind->is_number_integer())
        check.behind = behind->get<std::int64_t>();
    if (auto unfinished = json.find("unfinished"); unfinished != json.end() && unfinished->is_boolean())
        check.unfinished = unfinished->get<bool>();
    if (auto changes = json.find("changes"); changes != json.end() && changes->is_array()) {
        for (const Json& change : *changes) {
            if (change.is_string())
                check.changes.push_back(change.get<std::string>());
        }
    }
    if (!check.behind && !check.reason)
        return std::nullopt;
    return check;
}

Result<fs::path> state_folder() {
    const char* xdg = std::getenv("XDG_STATE_HOME");
    if (xdg && fs::path(xdg).is_absolute())
        return fs::path(xdg) / "hollowmere";
    fs::path home = TRY(settings::home_dir());
    return home / ".local" / "state" / "hollowmere";
}

std::optional<std::string> checkout_refusal(const fs::path& root) {
    if (!is_checkout(root))
        return std::string(not_a_checkout_reason);
    if (auto refusal = upstream_refusal(root))
        return refusal;
    return local_changes_refusal(root);
}

Result<UpdateCheck> check_installation_update(std::string_view instance_path, CheckTiming timing,
                                              const fs::path& state, std::int64_t now) {
    fs::path root = TRY(settings::installed_instance(instance_path));
    UpdateCheck check;
    if (!is_checkout(root))
        return cannot_tell(check, std::string(not_a_checkout_reason));
    // The unit separator cannot appear in a commit id or a date.
    auto head = run_git(root, {"log", "-1", "--format=%H%x1f%h%x1f%cs", "--"});
    if (!head)
        return cannot_tell(check, std::string(not_a_checkout_reason));
    std::vector<std::string> parts;
    std::string_view fields = support::trim(*head);
    for (size_t start = 0;;) {
        size_t end = fields.find('\x1f', start);
        parts.emplace_back(fields.substr(start, end == std::string_view::npos ? end : end - start));
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    if (parts.size() != 3)
        return cannot_tell(check, std::string(not_a_checkout_reason));
    const std::string& full_commit = parts[0];
    check.commit = parts[1];
    check.date = parts[2];

    auto turn = installation_turn(root);
    // Never "Up to date" while an update is half done, and nothing remembered from before it counts.
    if (read_update_record(root)) {
        check = cannot_tell(check, std::string(unfinished_reason));
        check.unfinished = true;
        return check;
    }

    if (timing == CheckTiming::WhenDue) {
        if (auto remembered = remembered_answer(state, root, full_commit, now))
            return *remembered;
    }
    check = [&]() -> UpdateCheck {
        if (auto refusal = upstream_refusal(root))
            return cannot_tell(check, *refusal);
        // Only the installation's own upstream is fetched, by the remote its branch follows.
        if (auto fetched = fetch_upstream(root); !fetched)
            return cannot_tell(check, "Could not reach this installation's upstream: " +
                                          first_line(fetched.error()));
        if (auto refusal = local_changes_refusal(root))
            return cannot_tell(check, *refusal);
        auto count = run_git(root, {"rev-list", "--count", "HEAD..@{upstream}", "--"});
        auto subjects = run_git(root, {"log", "--format=%s", "-n", std::to_string(most_changes_listed),
                                       "HEAD..@{upstream}", "--"});
        if (!count || !subjects)
            return cannot_tell(check, "Could not compare this installation with its upstream: " +
                                          first_line(!count ? count.error() : subjects.error()));
        check.behind = std::strtoll(std::string(support::trim(*count)).c_str(), nullptr, 10);
        check.changes = lines_of(*subjects);
        check.reason.reset();
        return check;
    }();
    remember(state, root, full_commit, now, check);
    return check;
}

} // namespace update
