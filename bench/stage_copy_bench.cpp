// Copies one large file into a scratch Sink through the staging copy and with cp, several rounds in
// alternating order, and prints both times and the ratio ours/cp. A dropped video has to arrive as fast as
// the system's own copy would bring it.
//
//   stage_copy_bench [size in bytes, default 1 GiB] [folder for the scratch files, default $TMPDIR or /tmp]
#include "sink/staging.h"
#include "support/process.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr int rounds = 5;

bool write_source(const std::filesystem::path& file, unsigned long long size) {
    // Varied bytes, so no file system can store the source or its copies as holes.
    std::vector<char> block(size_t(8) << 20);
    unsigned long long state = 0x9E3779B97F4A7C15ull;
    std::ofstream out(file, std::ios::binary);
    for (unsigned long long written = 0; written < size;) {
        for (char& byte : block) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            byte = static_cast<char>(state);
        }
        auto count = static_cast<std::streamsize>(std::min<unsigned long long>(block.size(), size - written));
        out.write(block.data(), count);
        written += static_cast<unsigned long long>(count);
    }
    return static_cast<bool>(out.flush());
}

// Seconds taken by `copy` until its data is on the disk. Earlier writes are flushed first and each copy's own
// write-back is counted, so no round pays for another one's dirty pages on this shared machine.
template <typename Copy> double timed(Copy copy) {
    ::sync();
    auto started = std::chrono::steady_clock::now();
    if (!copy())
        return -1;
    ::sync();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    unsigned long long size = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1ull << 30;
    const char* temporary = std::getenv("TMPDIR");
    std::string base = argc > 2 ? argv[2] : (temporary && *temporary ? temporary : "/tmp");
    std::string pattern = base + "/hollowmere-stage-bench-XXXXXX";
    if (size == 0 || !::mkdtemp(pattern.data())) {
        std::fprintf(stderr, "usage: %s [size in bytes] [scratch folder]\n", argv[0]);
        return 2;
    }
    std::filesystem::path scratch = pattern;
    auto source = scratch / "dropped.mov";
    auto sink = scratch / "sink";
    std::filesystem::create_directories(sink);
    if (!write_source(source, size)) {
        std::fprintf(stderr, "Could not write %s\n", source.c_str());
        std::filesystem::remove_all(scratch);
        return 1;
    }

    auto ours = [&] {
        auto copied = sink::copy_new_file(source, sink / "ours.mov");
        if (!copied || *copied != sink::CopyOutcome::Copied)
            std::fprintf(stderr, "staging copy failed: %s\n", copied ? "name taken" : copied.error().c_str());
        return copied && *copied == sink::CopyOutcome::Copied;
    };
    auto theirs = [&] {
        auto outcome = support::run_process({.program = "cp",
                                             .arguments = {source.string(), (sink / "cp.mov").string()},
                                             .working_folder = std::nullopt,
                                             .input = std::nullopt});
        if (!outcome || !outcome->succeeded())
            std::fprintf(stderr, "cp failed\n");
        return outcome && outcome->succeeded();
    };

    std::printf("source: %llu bytes in %s\n", size, scratch.c_str());
    std::vector<double> our_times, cp_times;
    for (int round = 0; round < rounds; ++round) {
        std::filesystem::remove(sink / "ours.mov");
        std::filesystem::remove(sink / "cp.mov");
        double our_time = 0, cp_time = 0;
        // Alternating who goes first keeps the page cache's warmth from favouring one side.
        if (round % 2 == 0) {
            our_time = timed(ours);
            cp_time = timed(theirs);
        } else {
            cp_time = timed(theirs);
            our_time = timed(ours);
        }
        if (our_time < 0 || cp_time < 0) {
            std::filesystem::remove_all(scratch);
            return 1;
        }
        our_times.push_back(our_time);
        cp_times.push_back(cp_time);
        std::printf("round %d: ours %.3f s, cp %.3f s\n", round + 1, our_time, cp_time);
    }
    double ours_median = median(our_times), cp_median = median(cp_times);
    std::printf("median: ours %.3f s (%.0f MiB/s), cp %.3f s (%.0f MiB/s), ratio ours/cp %.2f\n", ours_median,
                double(size) / (1 << 20) / ours_median, cp_median, double(size) / (1 << 20) / cp_median,
                ours_median / cp_median);
    std::filesystem::remove_all(scratch);
    return 0;
}
