// The one file layer: whole-file reads and writes, folders, canonical paths and the system's error texts.
// Failures carry the operating system's error text and number; callers put the text into their own sentence.
#pragma once

#include "support/descriptor.h"
#include "support/result.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>

namespace support {

// The operating system's text for an errno value ("No such file or directory").
std::string system_error_text(int error_number);

// The failure of a system call: its error text, with its number kept for callers that tell causes apart.
Error system_failure(int error_number);

// How a read treats symbolic links in the path it is given.
enum class Links {
    Follow, // the usual: a settings file may well be a link into the user's own dotfiles
    Refuse, // none anywhere in the path: for a canonical path, which has none unless one was swapped in
    // None anywhere in the path, and a system that cannot promise that fails the read instead of checking
    // only the last component: for a caller that has a slower, exact way to go when this one fails.
    RefuseOrFail,
};

// The ceiling for whole-file reads: a settings file, a pointer, a manifest or a script is at most a few
// pages.
inline constexpr size_t text_file_size_limit = 16 * 1024 * 1024;

// Reads a whole regular file of at most `size_limit` bytes. The file is opened without blocking (a FIFO put
// in its place answers at once instead of waiting for a writer), checked on the open descriptor to be a
// regular file (a link to /dev/zero, a device or a folder is refused), and read no further than the limit, so
// nothing another program puts at the path can hang or exhaust this process.
Result<std::string> read_file(const std::filesystem::path& path, size_t size_limit,
                              Links links = Links::Follow);

enum class FileAccess {
    Shared,  // the usual permissions, as the process's umask allows
    Private, // owner only (0600) from the moment the file exists
};

// Opens a path that another program may have replaced: `flags` as for open(2), with O_NONBLOCK and
// O_CLOEXEC added, so a FIFO (with no writer, or no reader) never holds the caller up; then insists, on the
// open descriptor, that it is a regular file. The failure is the system's error text ("Is a directory"),
// or "Not a regular file" for anything else that is not one.
Result<Descriptor> open_regular_file(const std::filesystem::path& path, int flags, unsigned mode = 0,
                                     Links links = Links::Follow);

// The metadata of an open file, insisting that it is a regular file: the failure is the system's "Is a
// directory", or "Not a regular file" for anything else that is not one.
Result<struct stat> regular_file_metadata(int descriptor);

// Opens a file that another program may replace, to read it through (a copy, a digest), leaving its access
// time as it was where the system allows: only the file's owner may ask for that (O_NOATIME), so anyone
// else's open is made the ordinary way. `flags` add to O_RDONLY, and O_NONBLOCK and O_CLOEXEC are added, so a
// FIFO put in the file's place never holds the caller up; the caller checks what it has opened, then lets
// reads block again with `read_blocking`.
Result<Descriptor> open_without_touching_access_time(const std::filesystem::path& path, int flags = 0);

// Clears O_NONBLOCK on a descriptor opened without blocking, for reading it through once it is checked.
void read_blocking(int descriptor);

// Replaces the whole file with `content`, so that a reader finds the old content or the new, never a cut
// or a mix. The content goes into a hidden file beside the target, is flushed to the disk and renamed over
// the target, and then the folder is flushed so that the new name lasts too. On any failure (a full disk
// included) the hidden file is removed and the old file stays exactly as it was; the failure is the
// system's error text. Only a regular file is replaced: a FIFO, a device or a folder at the path is refused
// at once, before anything is written. A symbolic link at the path is followed, as a settings file may be a
// link into the user's own dotfiles: the file it leads to is replaced and the link stays a link.
// With FileAccess::Private the new file is owner-only (0600) from the moment it exists, and an existing file
// is narrowed to 0600 before anything else, so a secret is never readable by another account, not even for
// a moment. With FileAccess::Shared a new file gets the usual permissions and an existing one keeps its own.
// The replacement is a new file: it belongs to the writer and no longer shares the old one's hard links.
Status write_file(const std::filesystem::path& path, std::string_view content,
                  FileAccess access = FileAccess::Shared);

// Creates a folder with any missing parents; an existing folder is fine.
Status create_folders(const std::filesystem::path& path);

// The path with every symbolic link resolved, made absolute; nullopt when it does not exist or cannot be
// read.
std::optional<std::filesystem::path> canonical_path(const std::filesystem::path& path);

// Tests that follow symbolic links, as the layout checks of an installation want.
bool is_regular_file(const std::filesystem::path& path);

// True for an absolute path to a folder of this user that no other account can enter or change: a place
// for what must not be read or forged by anyone else.
bool is_private_folder(const std::filesystem::path& folder);
bool is_folder(const std::filesystem::path& path);

// A path as showable text: bytes that are not UTF-8 become U+FFFD.
std::string path_text(const std::filesystem::path& path);

} // namespace support
