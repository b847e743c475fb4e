// The checkout's way back to the commit it had before an update: only the tracked files the update changed
// are put back, and no untracked or ignored file is written, moved or deleted.
#pragma once

#include "support/result.h"

#include <filesystem>
#include <optional>
#include <string>

namespace update {

// Puts the tracked files back as they are at `commit` and moves the branch there. git refuses, and nothing
// changes, where that would overwrite or remove a file it does not track.
support::Status return_checkout(const std::filesystem::path& root, const std::string& commit);

// What is not as at `commit`, in words ("its checkout is at commit …, not at the version it had (…)", "its
// tracked files differ from that version"); nullopt when the commit and every tracked file are back.
std::optional<std::string> checkout_difference(const std::filesystem::path& root, const std::string& commit);

} // namespace update
