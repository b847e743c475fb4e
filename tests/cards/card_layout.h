// Devices as the scans and imports meet them: files with given contents and capture times written into a
// folder that plays the volume. Header-only, shared by the card tests.
#pragma once

#include "cards/card_scan.h"
#include "common/scratch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace test {

struct LayoutFile {
    std::string name;    // below the volume's folder
    std::string content; // what the camera wrote
    int minute = 0;      // capture time, in minutes after a fixed morning
};

// A morning in 2026, so that capture times read like a day of shooting.
inline std::int64_t capture_seconds(int minute) {
    return 1'780'000'000 + std::int64_t(minute) * 60;
}

inline void set_capture_time(const std::filesystem::path& file, int minute) {
    struct timespec times[2];
    times[0].tv_sec = times[1].tv_sec = capture_seconds(minute);
    times[0].tv_nsec = times[1].tv_nsec = 0;
    if (::utimensat(AT_FDCWD, file.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
        ADD_FAILURE() << "Could not set the time of " << file;
}

inline void write_layout(const std::filesystem::path& volume, const std::vector<LayoutFile>& files) {
    for (const LayoutFile& file : files) {
        ScratchFolder::write_file(volume / file.name, file.content);
        set_capture_time(volume / file.name, file.minute);
    }
}

// A file of `size` bytes whose contents differ with `seed`, so copies can be told apart.
inline std::string patterned(size_t size, char seed) {
    std::string content(size, '\0');
    for (size_t index = 0; index < size; ++index)
        content[index] = static_cast<char>((index * 31 + static_cast<size_t>(seed)) & 0xff);
    return content;
}

inline std::vector<std::string> names_of(const std::vector<cards::CardFile>& files) {
    std::vector<std::string> names;
    for (const cards::CardFile& file : files)
        names.push_back(file.name);
    return names;
}

} // namespace test
