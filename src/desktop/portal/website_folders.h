// The folders where the engine keeps the portal window's website data and cache, private to their owner.
// The engine writes some of its files (local storage and its -wal/-shm, the HSTS list, cache entries) with
// the usual 0644 itself, from processes of its own; a folder only its owner can enter keeps all of them out
// of other accounts' reach from the moment they exist, and narrowing what is inside afterwards gives every
// file its owner's bits alone. The process's umask is left as it is: it also governs what the application
// writes for the user (Sink copies, downloads) and what the programs it starts create, which keep the
// usual permissions.
#pragma once

#include "support/result.h"

#include <filesystem>

namespace desktop::portal {

// Creates `folder` when missing (its parents as usual), makes it 0700, and narrows everything below it:
// folders to 0700, files to their owner's bits. Symbolic links are left alone (their own mode means
// nothing), and so is anything another program removes meanwhile. Blocks for as long as the walk takes:
// call it off the main loop. The failure names the first entry that could not be narrowed.
support::Status make_folder_private(const std::filesystem::path& folder);

// Creates the file at `path` owner-only (0600) when missing, or narrows it to 0600: for a store the engine
// opens with SQLite, which keeps an existing file's permissions and gives its journal the same.
support::Status make_file_private(const std::filesystem::path& path);

} // namespace desktop::portal
