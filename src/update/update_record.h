// The note an update keeps in the installation while it runs: where it came from and how far it got. An
// update that was cut off (the application killed, the computer off) leaves it behind, so the next check
// knows the installation is between two versions and can finish the update or go back.
#pragma once

#include "support/result.h"

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace update {

// Why nothing else may happen to an installation whose update left its record behind.
inline constexpr std::string_view unfinished_reason = "The last update did not finish.";

struct UpdateRecord {
    std::string old_commit;
    std::string new_commit;
    // The step the update had reached: "fast-forward", "packages", "pages", "jobs" or "way back".
    std::string step;
    // The environment's packages before the update, by normalised name, for the way back.
    std::set<std::string> packages;
};

// Written whole (the project's atomic file writer), into local/state of the installation.
support::Status write_update_record(const std::filesystem::path& root, const UpdateRecord& record);

// The record an update left behind; nullopt when there is none. One that cannot be read as a record still
// counts: its fields are then empty, and only going forward can be offered.
std::optional<UpdateRecord> read_update_record(const std::filesystem::path& root);

support::Status remove_update_record(const std::filesystem::path& root);

} // namespace update
