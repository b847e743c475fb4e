// The pace is the average since the start: steadier than the last moment's and good enough for a download
// the user watches for a while.
#include "desktop/portal/download_progress.h"

#include <array>
#include <cmath>
#include <cstdio>

namespace desktop::portal {
namespace {

std::string counted(std::uint64_t count, std::string_view one, std::string_view many) {
    return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

} // namespace

std::string size_words(std::uint64_t bytes) {
    if (bytes < 1000)
        return counted(bytes, "byte", "bytes");
    static constexpr std::array<const char*, 4> units{"kB", "MB", "GB", "TB"};
    double value = static_cast<double>(bytes) / 1000;
    std::size_t unit = 0;
    // Rounded to one decimal, 999.95 kB would read "1000.0 kB": it moves up a unit instead.
    while (value >= 999.95 && unit + 1 < units.size()) {
        value /= 1000;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
    return text;
}

std::string time_left_words(std::uint64_t seconds) {
    if (seconds < 60)
        return counted(seconds == 0 ? 1 : seconds, "second left", "seconds left");
    if (seconds < 3600)
        return counted((seconds + 59) / 60, "minute left", "minutes left");
    return counted((seconds + 3599) / 3600, "hour left", "hours left");
}

std::string download_progress_words(const DownloadProgress& progress) {
    std::string words = std::string(progress.name) + ": " + size_words(progress.received);
    if (!progress.total || *progress.total == 0)
        return words;
    std::uint64_t total = *progress.total;
    std::uint64_t received = progress.received < total ? progress.received : total;
    auto percent = static_cast<unsigned>(received * 100 / total);
    words += " of " + size_words(total) + " (" + std::to_string(percent) + "%)";
    if (received == 0 || progress.elapsed_seconds <= 0 || received == total)
        return words;
    double pace = static_cast<double>(received) / progress.elapsed_seconds;
    auto left = static_cast<std::uint64_t>(std::ceil(static_cast<double>(total - received) / pace));
    return words + ", " + time_left_words(left);
}

} // namespace desktop::portal
