// An import killed in the middle of its batches: whatever the kill caught, the next import brings every file
// of the card into the Sink exactly once, with the card's bytes, and the ledger lists each once.
#include "card_layout.h"
#include "cards/card_import.h"
#include "cards/card_scan.h"
#include "cards/import_ledger.h"
#include "cards/new_files.h"
#include "common/file_checks.h"
#include "common/scratch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using cards::FileResult;

// More files than two batches hold, each with contents of its own.
constexpr int card_files = 150;

std::vector<test::LayoutFile> card_layout() {
    std::vector<test::LayoutFile> files;
    for (int number = 0; number < card_files; ++number) {
        char name[40];
        std::snprintf(name, sizeof name, "DCIM/100CANON/IMG_%04d.JPG", number);
        files.push_back({name, test::patterned(20'000, static_cast<char>(number)), number});
    }
    return files;
}

struct Installation {
    test::ScratchFolder scratch;
    std::filesystem::path volume = scratch / "media/ada/EOS_DIGITAL";
    std::filesystem::path sink = scratch.make_folder("hollowmere/sink/inbox");
    std::filesystem::path holding = scratch / "hollowmere/local/state/staging";
    std::filesystem::path ledger = cards::ledger_path(scratch / "data", scratch / "hollowmere");
    std::string device = "uuid:1234-ABCD";

    cards::ImportPlan plan() const {
        auto scanned = cards::scan_volume(volume, cards::ScanScope::CameraFolder);
        auto known = cards::read_ledger(ledger);
        EXPECT_TRUE(scanned && known);
        std::vector<cards::CardFile> files;
        if (scanned && known)
            files = cards::new_files(*scanned, *known, device);
        return cards::ImportPlan{volume, std::move(files), sink, holding, ledger, device};
    }

    std::vector<cards::LedgerEntry> recorded() const {
        auto read = cards::read_ledger(ledger);
        EXPECT_TRUE(read.has_value()) << read.error();
        return read ? read->entries : std::vector<cards::LedgerEntry>{};
    }
};

// Runs an import in a child process and kills it once `ready` holds: the child tells when it has copied
// `pause_after` files (and then waits to be killed), or, without that, the parent watches for the condition.
void import_and_kill(const Installation& installation, std::size_t pause_after,
                     const std::function<bool()>& ready) {
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    cards::ImportPlan plan = installation.plan();
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(report[0]);
        cards::ImportControls controls{[&](const cards::ImportProgress& progress) {
                                           if (pause_after == 0 || progress.files_done != pause_after)
                                               return;
                                           char byte = 'k';
                                           static_cast<void>(::write(report[1], &byte, 1));
                                           for (;;)
                                               ::pause();
                                       },
                                       {}};
        static_cast<void>(cards::import_files(plan, controls));
        ::_exit(0);
    }
    ::close(report[1]);
    if (pause_after > 0) {
        // The child's word, or the end of the pipe should it have ended without pausing.
        char byte = 0;
        EXPECT_EQ(::read(report[0], &byte, 1), 1);
    } else {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (!ready() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_TRUE(ready());
    }
    ::close(report[0]);
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
}

// Keeps only the first `count` records, as a kill after a batch's copies were named and before they were
// recorded leaves the ledger.
void keep_records(const Installation& installation, std::size_t count) {
    auto read = cards::read_ledger(installation.ledger);
    ASSERT_TRUE(read.has_value()) << read.error();
    ASSERT_GE(read->entries.size(), count);
    read->entries.resize(count);
    ASSERT_TRUE(cards::write_ledger(installation.ledger, *read).has_value());
}

std::size_t count_of(const cards::ImportReport& report, FileResult result) {
    std::size_t count = 0;
    for (const cards::FileOutcome& outcome : report.outcomes)
        count += outcome.result == result;
    return count;
}

struct KillCase {
    const char* name;
    // The child pauses once it has copied this many files and is killed there; 0 lets it run.
    std::size_t pause_after;
    // Without a pause: the child is killed once the Sink holds this many files.
    std::size_t sink_files;
    // Records kept after the kill, as a kill between naming and recording leaves them; -1 keeps all.
    int keep;
    // What the Sink and the ledger hold after the kill; -1 where the kill's moment decides.
    int sink_after_kill;
    int recorded_after_kill;
};

TEST(ImportBatches, AKillMidBatchLosesOnlyThatBatchsRecordsAndTheNextImportBringsEveryFileOnce) {
    const std::vector<KillCase> cases = {
        // One batch of 64 named and recorded, six files of the next copied without a name.
        {"killed while copying the second batch", 70, 0, -1, 64, 64},
        {"killed once the Sink holds a hundred files", 0, 100, -1, -1, -1},
        {"killed after naming the last batch, before recording it", 0, card_files, 128, card_files, 128},
    };
    const auto card = card_layout();
    for (const KillCase& row : cases) {
        SCOPED_TRACE(row.name);
        Installation installation;
        test::write_layout(installation.volume, card);
        import_and_kill(installation, row.pause_after,
                        [&] { return test::file_names(installation.sink).size() >= row.sink_files; });
        if (row.keep >= 0)
            keep_records(installation, std::size_t(row.keep));

        std::size_t in_sink = test::file_names(installation.sink).size();
        std::size_t recorded = installation.recorded().size();
        if (row.sink_after_kill >= 0) {
            EXPECT_EQ(in_sink, std::size_t(row.sink_after_kill));
        }
        if (row.recorded_after_kill >= 0) {
            EXPECT_EQ(recorded, std::size_t(row.recorded_after_kill));
        }
        // Nothing is recorded that is not in the Sink.
        EXPECT_LE(recorded, in_sink);

        auto plan = installation.plan();
        EXPECT_EQ(plan.files.size(), card.size() - recorded);
        auto second = cards::import_files(plan, {});

        ASSERT_TRUE(second.has_value()) << second.error();
        EXPECT_EQ(second->end, cards::ImportEnd::Finished);
        EXPECT_EQ(second->copied, card.size() - in_sink);
        EXPECT_EQ(count_of(*second, FileResult::AlreadyInArchive), in_sink - recorded);
        EXPECT_EQ(count_of(*second, FileResult::Failed), 0u);
        // Every file of the card under its own name with its bytes, and nothing else: no second copy, no
        // hidden name.
        std::set<std::string> expected;
        for (const test::LayoutFile& file : card)
            expected.insert(std::filesystem::path(file.name).filename());
        EXPECT_EQ(test::file_names(installation.sink), expected);
        for (const test::LayoutFile& file : card)
            EXPECT_EQ(test::ScratchFolder::read_file(installation.sink /
                                                     std::filesystem::path(file.name).filename()),
                      file.content)
                << file.name;
        EXPECT_TRUE(test::file_names(installation.holding).empty());
        std::map<std::string, int> listed;
        for (const cards::LedgerEntry& entry : installation.recorded())
            ++listed[entry.name];
        EXPECT_EQ(listed.size(), card.size());
        for (const auto& [name, times] : listed)
            EXPECT_EQ(times, 1) << name;
        EXPECT_TRUE(installation.plan().files.empty());
    }
}

} // namespace
