// Saving a download into the user's folder: a partial file under a temporary name of its own, then a move to
// the first free name ("report.pdf", "report (2).pdf", …) that never replaces a file the user already has.
#pragma once

#include "support/result.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace desktop::portal {

// The name a server suggested, made safe to use as one file name in the downloads folder: only its last
// path component, no control characters, not hidden, never empty ("download"), and short enough for its
// partial file and its numbered names (the end of a long stem goes, the extension stays).
std::string download_file_name(std::string_view suggested);

// "name.ext" numbered: "name (2).ext"; number 1 is the name itself. Only the last extension moves.
std::string numbered_file_name(std::string_view name, int number);

// Creates an empty, hidden partial file for `name` in `folder` under a fresh random name, created
// exclusively so it can never be someone else's file.
support::Result<std::filesystem::path> create_partial_file(const std::filesystem::path& folder,
                                                           std::string_view name);

// Moves `from` to `to` unless something is at `to` already: 0 when moved, EEXIST when the name is taken,
// another errno value when the move cannot work at all. Also for files of the portal window other than
// downloads that must never replace one the user has.
int move_without_replacing(const std::filesystem::path& from, const std::filesystem::path& to);

// Moves the finished `partial` file into `folder` under the first free numbering of `name`, without ever
// replacing an existing file, and answers where it went.
support::Result<std::filesystem::path> move_to_free_name(const std::filesystem::path& partial,
                                                         const std::filesystem::path& folder,
                                                         std::string_view name);

} // namespace desktop::portal
