// Staging dropped files against `cp --reflink=auto` into an empty folder, for one large file, one medium
// file and many small files. Three of ours per case: the staging copy alone (sink::copy_new_file, called
// directly, file after file), the whole stage command (sink::stage_sink_files into a kit installation's Sink:
// the Sink script's `ensure`, the copies, its `status`), and the Sink script's two runs alone, which are the
// command's share that no copy can shorten. cp copies all the files in one run, as a person would.
//
// Each timing ends when the copies are done, as the command's caller waits: in the page cache, where neither
// cp nor the command waits for the disk. Before each timing (not counted) the target folders are emptied and
// a sync keeps one timing's write-back out of the next, and the order alternates between rounds, so the page
// cache's warmth favours nobody. Samples go out as lines
// "sample<TAB>figure<TAB>subject<TAB>unit<TAB>value" for bench/report.py.
//
//   stage_bench --kit tests/kit [--rounds 5] [--large BYTES] [--medium BYTES] [--files N] [--scratch FOLDER]
// (defaults: 1 GiB, 64 MiB, 2000 files of 4 KB, in $TMPDIR or /tmp).
#include "sink/sink_script.h"
#include "sink/staging.h"
#include "support/process.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr unsigned long long small_file_size = 4096;

struct Case {
    std::string figure;
    std::vector<fs::path> sources;
};

bool write_source(const fs::path& file, unsigned long long size, unsigned long long seed) {
    // Varied bytes, so no file system can store the source or its copies as holes.
    std::vector<char> block(size_t(std::min<unsigned long long>(size, 8ull << 20)));
    unsigned long long state = 0x9E3779B97F4A7C15ull ^ seed;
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

// Milliseconds taken by `work`, or a negative number when it failed. Earlier writes reach the disk first.
double timed(const std::function<bool()>& work) {
    ::sync();
    auto started = std::chrono::steady_clock::now();
    if (!work())
        return -1;
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
}

void empty_folder(const fs::path& folder) {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    fs::create_directories(folder);
}

// A ready installation copied from the kit, its interpreter a link to this machine's python3.
bool make_installation(const fs::path& kit, const fs::path& root) {
    std::error_code error;
    fs::copy(kit, root, fs::copy_options::recursive | fs::copy_options::copy_symlinks, error);
    if (error)
        return false;
    auto python = support::run_process({.program = "python3",
                                        .arguments = {"-c", "import sys; print(sys.executable)"},
                                        .working_folder = std::nullopt,
                                        .input = std::nullopt});
    if (!python || !python->succeeded())
        return false;
    std::string interpreter = python->output.substr(0, python->output.find('\n'));
    fs::create_directories(root / ".venv" / "bin");
    fs::create_symlink(interpreter, root / ".venv" / "bin" / "python3", error);
    fs::create_directories(root / "local" / "db");
    std::ofstream(root / "local" / "db" / "hollowmere.sqlite").flush();
    return !error;
}

void print_sample(const std::string& figure, const char* subject, double milliseconds) {
    std::printf("sample\t%s\t%s\tms\t%.3f\n", figure.c_str(), subject, milliseconds);
}

int usage() {
    std::fprintf(stderr, "usage: stage_bench --kit FOLDER [--rounds N] [--large BYTES] [--medium BYTES] "
                         "[--files N] [--scratch FOLDER]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    support::ignore_broken_pipes();
    fs::path kit;
    int rounds = 5;
    unsigned long long large = 1ull << 30, medium = 64ull << 20;
    int files = 2000;
    const char* temporary = std::getenv("TMPDIR");
    std::string base = temporary && *temporary ? temporary : "/tmp";
    for (int index = 1; index + 1 < argc; index += 2) {
        std::string option = argv[index], value = argv[index + 1];
        if (option == "--kit")
            kit = fs::absolute(value);
        else if (option == "--rounds")
            rounds = std::max(1, std::atoi(value.c_str()));
        else if (option == "--large")
            large = std::strtoull(value.c_str(), nullptr, 10);
        else if (option == "--medium")
            medium = std::strtoull(value.c_str(), nullptr, 10);
        else if (option == "--files")
            files = std::max(1, std::atoi(value.c_str()));
        else if (option == "--scratch")
            base = value;
        else
            return usage();
    }
    std::string pattern = base + "/hollowmere-stage-bench-XXXXXX";
    if (kit.empty() || argc % 2 == 0 || large == 0 || medium == 0 || !::mkdtemp(pattern.data()))
        return usage();
    fs::path scratch = pattern;
    auto fail = [&](const std::string& message) {
        std::fprintf(stderr, "stage_bench: %s\n", message.c_str());
        std::error_code ignored;
        fs::remove_all(scratch, ignored);
        return 1;
    };

    fs::path installation = scratch / "hollowmere";
    if (!make_installation(kit, installation))
        return fail("could not lay out an installation from " + kit.string());
    auto ensured = sink::sink_json(installation, "ensure");
    if (!ensured)
        return fail("the Sink script's ensure failed: " + ensured.error());
    auto sink_folder = sink::sink_folder(*ensured);
    if (!sink_folder)
        return fail(sink_folder.error());

    std::vector<Case> cases{{"stage_large", {}}, {"stage_medium", {}}, {"stage_small", {}}};
    fs::create_directories(scratch / "sources");
    cases[0].sources.push_back(scratch / "sources" / "large.mov");
    cases[1].sources.push_back(scratch / "sources" / "medium.mov");
    for (int file = 0; file < files; ++file)
        cases[2].sources.push_back(scratch / "sources" / ("small-" + std::to_string(file) + ".jpg"));
    bool written =
        write_source(cases[0].sources[0], large, 1) && write_source(cases[1].sources[0], medium, 2);
    for (size_t file = 0; written && file < cases[2].sources.size(); ++file)
        written = write_source(cases[2].sources[file], small_file_size, 3 + file);
    if (!written)
        return fail("could not write the source files in " + scratch.string());
    std::printf("sources: %llu bytes, %llu bytes, %d × %llu bytes in %s\n", large, medium, files,
                small_file_size, scratch.c_str());

    fs::path ours_folder = scratch / "ours", cp_folder = scratch / "cp";
    for (int round = 0; round < rounds; ++round) {
        for (const Case& each : cases) {
            std::vector<std::string> paths;
            for (const fs::path& source : each.sources)
                paths.push_back(source.string());
            auto copy_alone = [&] {
                for (const fs::path& source : each.sources) {
                    auto copied =
                        sink::copy_new_file(source, ours_folder / source.filename(), scratch / "holding");
                    if (!copied || *copied != sink::CopyOutcome::Copied)
                        return false;
                }
                return true;
            };
            auto whole_command = [&] {
                auto staged = sink::stage_sink_files(installation.string(), paths);
                if (!staged)
                    std::fprintf(stderr, "stage_bench: stage_sink_files: %s\n", staged.error().c_str());
                return staged && (*staged)["staged_files"].size() == paths.size();
            };
            auto script_runs = [&] {
                return sink::sink_json(installation, "ensure") && sink::sink_json(installation, "status");
            };
            auto cp = [&] {
                support::ProcessRequest request{.program = "cp",
                                                .arguments = {"--reflink=auto", "--"},
                                                .working_folder = std::nullopt,
                                                .input = std::nullopt};
                request.arguments.insert(request.arguments.end(), paths.begin(), paths.end());
                request.arguments.push_back(cp_folder.string() + "/");
                auto outcome = support::run_process(request);
                return outcome && outcome->succeeded();
            };
            // Every timing starts with empty targets: a gigabyte copied just before, still in the page cache
            // and being written back, would otherwise slow whichever copy comes third or fourth in the round.
            auto from_empty_targets = [&](const std::function<bool()>& work) {
                empty_folder(ours_folder);
                empty_folder(cp_folder);
                empty_folder(*sink_folder);
                return timed(work);
            };
            double ours_time = 0, whole_time = 0, script_time = 0, cp_time = 0;
            // Alternating who goes first keeps the page cache's warmth from favouring one side.
            if (round % 2 == 0) {
                ours_time = from_empty_targets(copy_alone);
                cp_time = from_empty_targets(cp);
                whole_time = from_empty_targets(whole_command);
                script_time = from_empty_targets(script_runs);
            } else {
                script_time = from_empty_targets(script_runs);
                whole_time = from_empty_targets(whole_command);
                cp_time = from_empty_targets(cp);
                ours_time = from_empty_targets(copy_alone);
            }
            if (ours_time < 0 || cp_time < 0 || whole_time < 0 || script_time < 0)
                return fail("a copy failed in " + each.figure);
            std::printf("round %d %-13s copy alone %9.1f ms  whole command %9.1f ms  Sink script %7.1f ms  "
                        "cp %9.1f ms\n",
                        round + 1, each.figure.c_str(), ours_time, whole_time, script_time, cp_time);
            print_sample(each.figure, "copy", ours_time);
            print_sample(each.figure, "command", whole_time);
            print_sample(each.figure, "script", script_time);
            print_sample(each.figure, "cp", cp_time);
            std::fflush(stdout);
        }
    }
    std::error_code ignored;
    fs::remove_all(scratch, ignored);
    return 0;
}
