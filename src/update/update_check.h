// Whether an installation can be brought forward: its current version, and what its upstream has that it
// has not, or why that cannot be told.
#pragma once

#include "support/json.h"
#include "support/result.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace update {

inline constexpr std::string_view local_changes_reason =
    "This installation has local changes; updating would overwrite them.";
inline constexpr std::string_view not_a_checkout_reason =
    "This installation is not a git checkout, so it cannot be updated.";
inline constexpr std::string_view no_upstream_reason =
    "This installation does not follow an upstream branch, so there is nothing to update from.";

struct UpdateCheck {
    // The checkout's commit, short, and its date (YYYY-MM-DD); null outside a checkout.
    std::optional<std::string> commit;
    std::optional<std::string> date;
    // How many commits the upstream is ahead; null when `reason` says why that cannot be told.
    std::optional<std::int64_t> behind;
    // The first lines of the new commits' messages, newest first, at most 20.
    std::vector<std::string> changes;
    std::optional<std::string> reason;
    // An update of this installation was cut off: it is between two versions until that update is finished
    // or undone, and `reason` says so.
    bool unfinished = false;
};

// {"commit", "date", "behind", "changes", "reason", "unfinished"} in that order.
support::Json to_json(const UpdateCheck& check);
std::optional<UpdateCheck> update_check_from_json(const support::Json& json);

enum class CheckTiming {
    WhenDue, // at most once a day per installation; otherwise the answer remembered from the last check
    Now,     // asked for by the person: always asks the upstream
};

// The folder where the application keeps what it remembers between runs: $XDG_STATE_HOME/hollowmere, or
// ~/.local/state/hollowmere.
support::Result<std::filesystem::path> state_folder();

// The checks that come before any talk with the upstream: a checkout, with an upstream branch and without
// local changes to tracked files. The reason when one fails.
std::optional<std::string> checkout_refusal(const std::filesystem::path& root);

// Checks the installation the page names. One check or update of an installation runs at a time; a check
// that finds the record of an update that was cut off answers so, without asking anyone. `now` is the current
// time in seconds since the epoch; the check's time and answer are kept in `state` (the folder of
// state_folder()).
support::Result<UpdateCheck> check_installation_update(std::string_view instance_path, CheckTiming timing,
                                                       const std::filesystem::path& state, std::int64_t now);

} // namespace update
