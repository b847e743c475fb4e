// The download bar's words while a file arrives.
#include "desktop/portal/download_progress.h"

#include <gtest/gtest.h>

namespace {

using desktop::portal::DownloadProgress;

TEST(SizeWords, ReadsAsTheFileManagerShowsSizes) {
    struct Case {
        std::uint64_t bytes;
        const char* words;
    };
    const Case cases[] = {
        {0, "0 bytes"},
        {1, "1 byte"},
        {999, "999 bytes"},
        {1000, "1.0 kB"},
        {1536, "1.5 kB"},
        {999949, "999.9 kB"},
        {999950, "1.0 MB"},
        {8388608, "8.4 MB"},
        {2100000000, "2.1 GB"},
        {5000000000000, "5.0 TB"},
        {9000000000000000, "9000.0 TB"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.bytes);
        EXPECT_EQ(desktop::portal::size_words(row.bytes), row.words);
    }
}

TEST(TimeLeftWords, RoundsUpToWholeUnitsInTheSingularForOne) {
    struct Case {
        std::uint64_t seconds;
        const char* words;
    };
    const Case cases[] = {
        {0, "1 second left"},   {1, "1 second left"},     {2, "2 seconds left"},     {59, "59 seconds left"},
        {60, "1 minute left"},  {61, "2 minutes left"},   {3599, "60 minutes left"}, {3600, "1 hour left"},
        {3601, "2 hours left"}, {36000, "10 hours left"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.seconds);
        EXPECT_EQ(desktop::portal::time_left_words(row.seconds), row.words);
    }
}

TEST(DownloadProgressWords, NameSizePercentAndTimeLeftWhenTheTotalIsKnown) {
    struct Case {
        const char* what;
        DownloadProgress progress;
        const char* words;
    };
    const Case cases[] = {
        {"nothing yet", {"big.bin", 0, 8000000, 0.5}, "big.bin: 0 bytes of 8.0 MB (0%)"},
        {"a quarter in 2 s",
         {"big.bin", 2000000, 8000000, 2},
         "big.bin: 2.0 MB of 8.0 MB (25%), 6 seconds left"},
        {"half in a minute",
         {"big.bin", 4000000, 8000000, 60},
         "big.bin: 4.0 MB of 8.0 MB (50%), 1 minute left"},
        {"slow pace",
         {"film.mkv", 1000000, 300000000, 10},
         "film.mkv: 1.0 MB of 300.0 MB (0%), 50 minutes left"},
        {"percent rounds down", {"a.bin", 999, 1000, 1}, "a.bin: 999 bytes of 1.0 kB (99%), 1 second left"},
        {"all here", {"a.bin", 1000, 1000, 1}, "a.bin: 1.0 kB of 1.0 kB (100%)"},
        {"more than promised", {"a.bin", 1500, 1000, 1}, "a.bin: 1.5 kB of 1.0 kB (100%)"},
        {"no time yet", {"a.bin", 500, 1000, 0}, "a.bin: 500 bytes of 1.0 kB (50%)"},
        {"unknown total", {"stream.bin", 2500000, std::nullopt, 3}, "stream.bin: 2.5 MB"},
        {"a total of zero is unknown", {"stream.bin", 12, 0, 3}, "stream.bin: 12 bytes"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(desktop::portal::download_progress_words(row.progress), row.words);
    }
}

} // namespace
