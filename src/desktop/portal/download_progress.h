// The words of the download bar while a file arrives: its name, how much of it is here, and, when the server
// said how large it is, the percent and the time left at the pace so far.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace desktop::portal {

// A size as people read it, in decimal units as the desktop's file manager shows them: "1 byte", "512 bytes",
// "1.5 kB", "8.4 MB", "2.1 GB".
std::string size_words(std::uint64_t bytes);

// "1 second left", "40 seconds left", "1 minute left", "12 minutes left", "2 hours left": whole units,
// rounded up, so the time left never reads shorter than it is.
std::string time_left_words(std::uint64_t seconds);

struct DownloadProgress {
    std::string_view name;
    std::uint64_t received = 0;
    std::optional<std::uint64_t> total; // the response's length, when the server gave one
    double elapsed_seconds = 0;         // since the download started
};

// "{name}: {received} of {total} ({percent}%), {time left}" when the total is known; "{name}: {received}"
// when not. The time left is left out until some data has arrived to judge the pace by.
std::string download_progress_words(const DownloadProgress& progress);

} // namespace desktop::portal
