// The test an update passes before it changes anything: none of the paths the new commits add, change or
// delete may be one of the person's files (untracked or ignored) or lie where the installation keeps its
// data.
#pragma once

#include "support/result.h"

#include <filesystem>
#include <string>

namespace update {

// Fails with "This update would replace files that hold your data ({first path}), so it was not started."
// when moving the checkout from `from` to `to` (commit ids) would touch such a path, or with git's word when
// the paths cannot be listed.
support::Status data_refusal(const std::filesystem::path& root, const std::string& from,
                             const std::string& to);

} // namespace update
