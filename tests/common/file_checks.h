// What tests look at in the files an operation left behind: permission bits and folder listings.
#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <sys/stat.h>

namespace test {

// The permission bits (with set-id and sticky bits) of a file; 0 when it cannot be looked at.
inline unsigned permission_bits(const std::filesystem::path& file) {
    struct stat metadata {};
    if (::stat(file.c_str(), &metadata) != 0)
        return 0;
    return metadata.st_mode & 07777;
}

// The names in a folder, sorted; empty when it cannot be listed.
inline std::set<std::string> file_names(const std::filesystem::path& folder) {
    std::set<std::string> names;
    std::error_code error;
    for (const std::filesystem::directory_entry& entry : std::filesystem::directory_iterator(folder, error))
        names.insert(entry.path().filename().string());
    return names;
}

} // namespace test
