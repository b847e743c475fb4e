// Importing a card of many photos through the real import (scan, count against the ledger, import_files
// into a Sink folder, a journal record per file) against `cp -r` of the same folder, each followed by
// `sync` so that both end with the files on the disk. Two card sizes, so that the larger one shows whether a
// file costs the same at the 10,000th as at the first.
//
// Before each timing (not counted) the targets, the ledger and the page cache's dirty pages are cleared by
// emptying the folders and a sync; the order alternates between rounds. Samples go out as lines
// "sample<TAB>figure<TAB>subject<TAB>unit<TAB>value" for bench/report.py: card_import_N (ours, cp) per card
// size, and card_import_scale (ours at the larger size against ours at the smaller).
//
//   card_import_bench [--rounds 3] [--files 5000,10000] [--size BYTES] [--scratch FOLDER]
// (defaults: 3 rounds, cards of 5,000 and 10,000 files of 100 KB, in $TMPDIR or /tmp).
#include "cards/card_import.h"
#include "cards/card_scan.h"
#include "cards/import_ledger.h"
#include "cards/new_files.h"
#include "support/process.h"

#include <fcntl.h>
#include <sys/stat.h>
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

// A card of `count` photos of `size` bytes, each with bytes of its own and a capture time a second apart.
bool write_card(const fs::path& card, int count, unsigned long long size) {
    fs::path folder = card / "DCIM" / "100CANON";
    fs::create_directories(folder);
    std::vector<char> bytes(size);
    unsigned long long state = 0x9E3779B97F4A7C15ull;
    for (int file = 0; file < count; ++file) {
        for (char& byte : bytes) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            byte = static_cast<char>(state);
        }
        char name[32];
        std::snprintf(name, sizeof name, "IMG_%05d.JPG", file);
        fs::path path = folder / name;
        std::ofstream out(path, std::ios::binary);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!out.flush())
            return false;
        out.close();
        struct timespec times[2];
        times[0].tv_sec = times[1].tv_sec = 1'780'000'000 + file;
        times[0].tv_nsec = times[1].tv_nsec = 0;
        if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0)
            return false;
    }
    return true;
}

void empty_folder(const fs::path& folder) {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    fs::create_directories(folder);
}

// Milliseconds taken by `work` and the sync after it, or a negative number when it failed. Earlier writes
// reach the disk first.
double timed_to_disk(const std::function<bool()>& work) {
    ::sync();
    auto started = std::chrono::steady_clock::now();
    if (!work())
        return -1;
    ::sync();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
}

// What the application does with an inserted card: scan it, count it against the ledger, import what is new.
bool import_card(const fs::path& card, const fs::path& target, size_t expected) {
    auto scanned = cards::scan_volume(card, cards::ScanScope::CameraFolder);
    fs::path ledger = target / "data" / "card-imports" / "ledger.json";
    auto known = cards::read_ledger(ledger);
    if (!scanned || !known)
        return false;
    std::string device = "uuid:0000-BE4C";
    cards::ImportPlan plan{
        card,  cards::new_files(*scanned, *known, device), target / "sink", target / "holding", ledger,
        device};
    fs::create_directories(plan.sink);
    auto report = cards::import_files(plan, {});
    if (!report)
        std::fprintf(stderr, "card_import_bench: %s\n", report.error().c_str());
    return report && report->copied == expected;
}

bool copy_card(const fs::path& card, const fs::path& target) {
    auto outcome = support::run_process({.program = "cp",
                                         .arguments = {"-r", "--", card.string(), (target / "card").string()},
                                         .working_folder = std::nullopt,
                                         .input = std::nullopt});
    return outcome && outcome->succeeded();
}

std::vector<int> counts_of(const std::string& text) {
    std::vector<int> counts;
    for (size_t start = 0; start <= text.size();) {
        size_t end = std::min(text.find(',', start), text.size());
        int count = std::atoi(text.substr(start, end - start).c_str());
        if (count > 0)
            counts.push_back(count);
        start = end + 1;
    }
    return counts;
}

int usage() {
    std::fprintf(stderr,
                 "usage: card_import_bench [--rounds N] [--files N,N] [--size BYTES] [--scratch FOLDER]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    support::ignore_broken_pipes();
    int rounds = 3;
    std::vector<int> counts{5000, 10000};
    unsigned long long size = 100 * 1024;
    const char* temporary = std::getenv("TMPDIR");
    std::string base = temporary && *temporary ? temporary : "/tmp";
    for (int index = 1; index + 1 < argc; index += 2) {
        std::string option = argv[index], value = argv[index + 1];
        if (option == "--rounds")
            rounds = std::max(1, std::atoi(value.c_str()));
        else if (option == "--files")
            counts = counts_of(value);
        else if (option == "--size")
            size = std::strtoull(value.c_str(), nullptr, 10);
        else if (option == "--scratch")
            base = value;
        else
            return usage();
    }
    std::string pattern = base + "/hollowmere-card-import-bench-XXXXXX";
    if (argc % 2 == 0 || counts.size() != 2 || size == 0 || !::mkdtemp(pattern.data()))
        return usage();
    fs::path scratch = pattern;
    auto fail = [&](const std::string& message) {
        std::fprintf(stderr, "card_import_bench: %s\n", message.c_str());
        std::error_code ignored;
        fs::remove_all(scratch, ignored);
        return 1;
    };

    std::vector<double> ours_by_count(counts.size());
    for (int round = 0; round < rounds; ++round) {
        for (size_t which = 0; which < counts.size(); ++which) {
            int count = counts[which];
            fs::path card = scratch / "card";
            empty_folder(card);
            if (!write_card(card, count, size))
                return fail("could not write the card in " + scratch.string());
            fs::path ours_folder = scratch / "ours", cp_folder = scratch / "cp";
            auto ours = [&] { return import_card(card, ours_folder, size_t(count)); };
            auto cp = [&] { return copy_card(card, cp_folder); };
            auto from_empty = [&](const std::function<bool()>& work) {
                empty_folder(ours_folder);
                empty_folder(cp_folder);
                return timed_to_disk(work);
            };
            double ours_time = 0, cp_time = 0;
            if (round % 2 == 0) {
                ours_time = from_empty(ours);
                cp_time = from_empty(cp);
            } else {
                cp_time = from_empty(cp);
                ours_time = from_empty(ours);
            }
            if (ours_time < 0 || cp_time < 0)
                return fail("an import or a copy failed for " + std::to_string(count) + " files");
            ours_by_count[which] = ours_time;
            std::string figure = "card_import_" + std::to_string(count);
            std::printf("round %d %6d files × %llu bytes  import %9.1f ms  cp -r + sync %9.1f ms\n",
                        round + 1, count, size, ours_time, cp_time);
            std::printf("sample\t%s\tours\tms\t%.3f\n", figure.c_str(), ours_time);
            std::printf("sample\t%s\tcp\tms\t%.3f\n", figure.c_str(), cp_time);
        }
        std::printf("sample\tcard_import_scale\tlarger\tms\t%.3f\n", ours_by_count[1]);
        std::printf("sample\tcard_import_scale\tsmaller\tms\t%.3f\n", ours_by_count[0]);
        std::fflush(stdout);
    }
    std::error_code ignored;
    fs::remove_all(scratch, ignored);
    return 0;
}
