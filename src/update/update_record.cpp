// The update record as a small JSON file: {"oldCommit", "newCommit", "step", "packages"}.
#include "update/update_record.h"

#include "settings/toolkit.h"
#include "support/files.h"
#include "support/json.h"

#include <cerrno>
#include <system_error>
#include <unistd.h>

namespace update {

namespace fs = std::filesystem;
using support::Json;

// Stores the record that marks an update as under way. While the file exists, read_update_record
// gives a value and check_installation_update answers that an update is unfinished, until
// remove_update_record deletes it.
support::Status write_update_record(const fs::path& root, const UpdateRecord& record) {
    fs::path file = settings::toolkit::update_record(root);
    TRY_STATUS(support::create_folders(file.parent_path()));
    // Starts as an explicit array so that a record without packages is written as [] and not null.
    Json packages = Json::array();
    for (const std::string& name : record.packages)
        packages.push_back(name);
    Json json{{"oldCommit", record.old_commit},
              {"newCommit", record.new_commit},
              {"step", record.step},
              {"packages", packages}};
    return support::write_file(file, support::to_json_text(json));
}

// Gives nullopt when no record is found. A damaged one still gives a value, with whatever fields
// could not be read left at their defaults, so callers must not take an engaged result to mean
// that the commits are known.
std::optional<UpdateRecord> read_update_record(const fs::path& root) {
    fs::path file = settings::toolkit::update_record(root);
    auto text = support::read_file(file, support::text_file_size_limit);
    if (!text) {
        // symlink_status does not follow a link, so even a dangling link at this path counts as a
        // record.
        std::error_code error;
        // A record that exists but cannot be read is still a cut-off update.
        if (!fs::exists(fs::symlink_status(file, error)))
            return std::nullopt;
        return UpdateRecord{};
    }
    UpdateRecord record;
    auto json = support::parse_json(*text);
    if (!json || !json->is_object())
        return record;
    // A missing key or a value of another type becomes an empty string: {"step": 3} reads as an
    // empty step.
    auto text_of = [&](const char* key) {
        auto found = json->find(key);
        return found != json->end() && found->is_string() ? found->get<std::string>() : std::string();
    };
    record.old_commit = text_of("oldCommit");
    record.new_commit = text_of("newCommit");
    record.step = text_of("step");
    if (auto packages = json->find("packages"); packages != json->end() && packages->is_array()) {
        for (const Json& name : *packages) {
            if (name.is_string())
                record.packages.insert(name.get<std::string>());
        }
    }
    return record;
}

support::Status remove_update_record(const fs::path& root) {
    fs::path file = settings::toolkit::update_record(root);
    // A record that is already gone counts as removed, so calling this twice succeeds.
    if (::unlink(file.c_str()) != 0 && errno != ENOENT)
        return support::system_failure(errno);
    return {};
}

} // namespace update
