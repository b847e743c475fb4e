// git run on an installation's checkout: never waiting on a person (no terminal prompt, no pager), the
// folder always absolute, so nothing the user typed can be read as one of git's options.
#pragma once

#include "support/result.h"

#include <filesystem>
#include <string>
#include <vector>

namespace update {

// Runs `git -C {checkout} {arguments}` through the tool runner. Gives git's standard output, or the runner's
// message (git's trimmed error output when it fails).
support::Result<std::string> run_git(const std::filesystem::path& checkout,
                                     const std::vector<std::string>& arguments);

// The first line of a message: git often follows its error with hints.
std::string first_line(std::string_view message);

} // namespace update
