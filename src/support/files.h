// The one file layer: whole-file reads and writes, folders, canonical paths and the system's error texts.
// Failures carry only the operating system's error text; callers put it into their own sentence.
#pragma once

#include "support/result.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace support {

// The operating system's text for an errno value ("No such file or directory").
std::string system_error_text(int error_number);

Result<std::string> read_file(const std::filesystem::path& path);

enum class FileAccess {
    Shared,  // the usual permissions, as the process's umask allows
    Private, // owner only (0600) from the moment the file exists
};

// Writes `content` as the whole file, creating or truncating it. With FileAccess::Private the file is created
// with mode 0600, and an existing file is narrowed to 0600 before a byte of the new content is written, so a
// secret is never readable by another account, not even for a moment.
Status write_file(const std::filesystem::path& path, std::string_view content,
                  FileAccess access = FileAccess::Shared);

// Creates a folder with any missing parents; an existing folder is fine.
Status create_folders(const std::filesystem::path& path);

// The path with every symbolic link resolved, made absolute; nullopt when it does not exist or cannot be
// read.
std::optional<std::filesystem::path> canonical_path(const std::filesystem::path& path);

// Tests that follow symbolic links, as the layout checks of an installation want.
bool is_regular_file(const std::filesystem::path& path);
bool is_folder(const std::filesystem::path& path);

// A path as showable text: bytes that are not UTF-8 become U+FFFD.
std::string path_text(const std::filesystem::path& path);

} // namespace support
