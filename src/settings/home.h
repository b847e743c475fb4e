// The user's home folder, looked up afresh on every call.
#pragma once

#include "support/result.h"

#include <filesystem>

namespace settings {

// $HOME when it is set and not empty, else the password database's entry for this user.
support::Result<std::filesystem::path> home_dir();

} // namespace settings
