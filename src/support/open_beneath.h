// Opening a file below a folder without following any link on the way, so that a folder swapped for a link
// (on a card, a drive, anything another program can change) cannot lead the open anywhere else.
#pragma once

#include "support/descriptor.h"
#include "support/result.h"

#include <filesystem>

namespace support {

// Opens `relative` below the open folder `root` with `flags` (O_CLOEXEC and O_NOFOLLOW are added). No
// component may be a symbolic link and none may lead above `root`: the kernel checks the whole path at once
// where it can (openat2), and a kernel without that is walked one folder at a time. The failure is the
// system's error text; a link on the way answers ELOOP's ("Too many levels of symbolic links"), a path that
// would leave `root` EXDEV's.
Result<Descriptor> open_beneath(int root, const std::filesystem::path& relative, int flags);

// The walk one folder at a time that open_beneath falls back to: each folder opened with O_NOFOLLOW from the
// one before. Public so that both ways can be tried on any kernel.
Result<Descriptor> open_beneath_by_steps(int root, const std::filesystem::path& relative, int flags);

} // namespace support
