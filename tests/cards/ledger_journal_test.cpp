// The ledger as imports write it: one journal record per file under the installation's lock, a record torn
// by a kill passed over without losing any other, ledgers from before devices were recorded still read, and
// two imports at once, in threads and in processes, each finding every file in the ledger afterwards.
#include "card_layout.h"
#include "cards/card_import.h"
#include "cards/card_scan.h"
#include "cards/content_digest.h"
#include "cards/import_ledger.h"
#include "cards/new_files.h"
#include "common/file_checks.h"
#include "common/scratch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using cards::LedgerEntry;
using test::LayoutFile;

// The number makes the entries distinct and easy to recognise: number 1 has the digest of the text
// "1", size 101, time 1 and the name DCIM/IMG_1.JPG.
LedgerEntry entry_number(int number) {
    return LedgerEntry{cards::text_digest(std::to_string(number)), std::uint64_t(100 + number), number,
                       "DCIM/IMG_" + std::to_string(number) + ".JPG", "uuid:1234-ABCD"};
}

// Keeps the ledger's order, so the comparisons below check the order of the records as well as
// their presence.
std::vector<std::string> names_in(const cards::Ledger& ledger) {
    std::vector<std::string> names;
    for (const LedgerEntry& entry : ledger.entries)
        names.push_back(entry.name);
    return names;
}

// Adds bytes behind the writer's back, exactly as given and without a line end. The stream is
// closed on return, so the next read finds them in the file.
void append_raw(const std::filesystem::path& file, const std::string& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::app);
    out << bytes;
}

TEST(LedgerJournal, ARecordTornByAKillIsPassedOverAndNoOtherIsLost) {
    struct Case {
        const char* name;
        std::string torn;
        // Read after the next import's record: a record whole but for its line end counts once closed.
        std::vector<std::string> after;
    };
    // A complete record that lacks only its line end. Its first 30 characters, used by the first
    // row, stop inside the key "modified", so they can never parse.
    const std::string whole = R"({"sha256":"ab","size":9,"modified":0,"name":"DCIM/TORN.JPG","device":""})";
    const std::vector<std::string> earlier = {"DCIM/IMG_1.JPG", "DCIM/IMG_2.JPG", "DCIM/IMG_3.JPG"};
    const std::vector<Case> cases = {
        {"cut inside a record",
         whole.substr(0, 30),
         {"DCIM/IMG_1.JPG", "DCIM/IMG_2.JPG", "DCIM/IMG_3.JPG", "DCIM/IMG_4.JPG"}},
        {"cut before its line end",
         whole,
         {"DCIM/IMG_1.JPG", "DCIM/IMG_2.JPG", "DCIM/IMG_3.JPG", "DCIM/TORN.JPG", "DCIM/IMG_4.JPG"}},
        {"zeros where a crash left no data",
         std::string(40, '\0'),
         {"DCIM/IMG_1.JPG", "DCIM/IMG_2.JPG", "DCIM/IMG_3.JPG", "DCIM/IMG_4.JPG"}},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        test::ScratchFolder scratch;
        auto path = cards::ledger_path(scratch / "data", "/home/ada/hollowmere");
        // The journal lies beside the ledger's file under the same name with another extension.
        // replace_extension changes the path it is called on, hence the copy.
        auto journal = std::filesystem::path(path).replace_extension(".journal");
        {
            // This writer is gone before the torn bytes are added, as the killed import would be.
            // It never calls compact, so its three records are still in the journal.
            auto writer = cards::LedgerWriter::open(path);
            ASSERT_TRUE(writer.has_value()) << writer.error();
            for (int number = 1; number <= 3; ++number)
                ASSERT_TRUE(writer->append(entry_number(number)).has_value());
        }
        append_raw(journal, row.torn);
        auto read = cards::read_ledger(path);
        ASSERT_TRUE(read.has_value()) << read.error();
        // Even the record that is whole but for its line end is left out here: without the line
        // end a reader cannot know that the record is finished.
        EXPECT_EQ(names_in(*read), earlier);

        // The next import appends after the torn record without it swallowing the new one, and its end
        // folds everything whole into the ledger's file.
        auto writer = cards::LedgerWriter::open(path);
        ASSERT_TRUE(writer.has_value()) << writer.error();
        ASSERT_TRUE(writer->append(entry_number(4)).has_value());
        read = cards::read_ledger(path);
        ASSERT_TRUE(read.has_value()) << read.error();
        // In the second row TORN.JPG now stands between numbers 3 and 4, because its line was
        // ended before the new record was added. In the other two rows the torn bytes became a
        // line of their own that is passed over, and number 4 is intact.
        EXPECT_EQ(names_in(*read), row.after);
        auto compacted = writer->compact();
        ASSERT_TRUE(compacted.has_value()) << compacted.error();
        // Compaction leaves the journal in place but empty, so the names read next can only come
        // from the ledger's own file.
        EXPECT_EQ(std::filesystem::file_size(journal), 0u);
        read = cards::read_ledger(path);
        ASSERT_TRUE(read.has_value()) << read.error();
        EXPECT_EQ(names_in(*read), row.after);
        EXPECT_EQ(read->entries.back().device, "uuid:1234-ABCD");
    }
}

TEST(LedgerJournal, ALedgerFromBeforeDevicesWereRecordedIsReadAndItsFilesAreReadToBeMatched) {
    test::ScratchFolder scratch;
    test::write_layout(scratch / "card", {{"DCIM/IMG_0001.JPG", "photo a", 1}});
    auto scanned = cards::scan_volume(scratch / "card", cards::ScanScope::CameraFolder);
    ASSERT_TRUE(scanned.has_value()) << scanned.error();
    const cards::CardFile& file = scanned->at(0);
    auto path = scratch / "data/card-imports/old.json";
    // Builds a ledger in the older form, whose entries have no device. Size and time are those of
    // the scanned file, so the digest is the only thing in which a record can disagree with it.
    auto old_record = [&](const std::string& content) {
        return R"({"files": [{"sha256": ")" + cards::text_digest(content) + R"(", "size": )" +
               std::to_string(file.size) + R"(, "modified": )" + std::to_string(file.modified) +
               R"(, "name": "DCIM/IMG_0001.JPG"}]})";
    };

    struct Case {
        const char* name;
        std::string recorded_content;
        size_t expected_new;
    };
    // The card holds "photo a" in both rows. In the second, name, size and time match the record,
    // yet the file is new: a record without a device cannot vouch for a path, so the content is
    // read and its digest differs.
    const Case cases[] = {
        {"the same content", "photo a", 0},
        {"other content under the same name, size and time", "photo b", 1},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        // Each row replaces the same ledger file. The one left by the last row is what the writer
        // below opens.
        scratch.write("data/card-imports/old.json", old_record(row.recorded_content));
        auto read = cards::read_ledger(path);
        ASSERT_TRUE(read.has_value()) << read.error();
        ASSERT_EQ(read->entries.size(), 1u);
        EXPECT_EQ(read->entries[0].device, "");
        EXPECT_EQ(cards::new_files(*scanned, *read, "uuid:1234-ABCD").size(), row.expected_new);
    }

    // An import appending to it keeps the old record through the compaction.
    auto writer = cards::LedgerWriter::open(path);
    ASSERT_TRUE(writer.has_value()) << writer.error();
    ASSERT_TRUE(writer->append(entry_number(7)).has_value());
    ASSERT_TRUE(writer->compact().has_value());
    auto read = cards::read_ledger(path);
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(names_in(*read), (std::vector<std::string>{"DCIM/IMG_0001.JPG", "DCIM/IMG_7.JPG"}));
}

TEST(NewFiles, OnlyAFileOfTheSameDeviceAtTheSamePathStandsInForItsContent) {
    struct Case {
        const char* name;
        std::string device;
        LayoutFile now;
        bool expected_new;
    };
    // Recorded: "photo a" from DCIM/A.JPG of the device uuid:A at minute 1. Each file now differs in its
    // contents but keeps the size, so only reading it can tell.
    const std::vector<Case> cases = {
        {"the same device and path, not read", "uuid:A", {"DCIM/A.JPG", "photo b", 1}, false},
        {"another device, same name, size and time", "uuid:B", {"DCIM/A.JPG", "photo b", 1}, true},
        {"an unknown device", "", {"DCIM/A.JPG", "photo b", 1}, true},
        {"the same device under another path", "uuid:A", {"DCIM/B.JPG", "photo b", 1}, true},
        {"the same device and path at another time", "uuid:A", {"DCIM/A.JPG", "photo b", 2}, true},
        {"another device with the same content", "uuid:B", {"DCIM/Z.JPG", "photo a", 9}, false},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        test::ScratchFolder scratch;
        test::write_layout(scratch / "card", {row.now});
        auto scanned = cards::scan_volume(scratch / "card", cards::ScanScope::CameraFolder);
        ASSERT_TRUE(scanned.has_value()) << scanned.error();
        // The entry matches a scan of DCIM/A.JPG at minute 1: "photo a" is 7 bytes long, and the
        // seconds are multiplied up to the nanoseconds in which times are recorded.
        cards::Ledger ledger{{LedgerEntry{cards::text_digest("photo a"), 7,
                                          test::capture_seconds(1) * 1'000'000'000, "DCIM/A.JPG", "uuid:A"}}};
        // The first row expects no new file although the content did change, which shows that a
        // match of device, path, size and time is accepted without reading. In the last row none
        // of device, path and time match, and the digest alone makes the file known.
        EXPECT_EQ(cards::new_files(*scanned, ledger, row.device).size(), row.expected_new ? 1u : 0u);
    }
}

TEST(NewFiles, AFileOfTheRunIsToldFromTheOnesItImportedBeforeByItsWholeContent) {
    struct Case {
        const char* name;
        std::string later;
        bool expected_imported;
    };
    const std::string earlier = test::patterned(9000, 1);
    // All three later files are 9000 bytes long. The second row shares its first 8000 bytes with
    // the earlier file and differs only in the last 1000, so comparing sizes and a first block is
    // not enough to call two files the same.
    const std::vector<Case> cases = {
        {"the same size, another first block", test::patterned(9000, 2), false},
        {"the same first block, another end", earlier.substr(0, 8000) + test::patterned(1000, 3), false},
        {"the same content", earlier, true},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        test::ScratchFolder scratch;
        test::write_layout(scratch / "card", {{"DCIM/A.JPG", earlier, 1}, {"DCIM/B.JPG", row.later, 1}});
        auto scanned = cards::scan_volume(scratch / "card", cards::ScanScope::CameraFolder);
        ASSERT_TRUE(scanned.has_value()) << scanned.error();
        ASSERT_EQ(scanned->size(), 2u);
        // The plan takes the scan as it is, without new_files, and the ledger is still unwritten.
        // A duplicate can therefore only be noticed during the run itself, against the file
        // imported just before.
        cards::ImportPlan plan{scratch / "card",
                               *scanned,
                               scratch.make_folder("sink"),
                               scratch / "holding",
                               cards::ledger_path(scratch / "data", scratch / "hollowmere"),
                               "uuid:A"};
        auto report = cards::import_files(plan, {});
        ASSERT_TRUE(report.has_value()) << report.error();
        ASSERT_EQ(report->outcomes.size(), 2u);
        // The second outcome belongs to B.JPG, the later file. When it repeats A.JPG it is
        // reported as already in the archive, and the sink holds one file instead of two.
        EXPECT_EQ(report->outcomes[1].result,
                  row.expected_imported ? cards::FileResult::AlreadyInArchive : cards::FileResult::Copied);
        EXPECT_EQ(report->copied, row.expected_imported ? 1u : 2u);
        EXPECT_EQ(test::file_names(plan.sink).size(), report->copied);
    }
}

// Two camera bodies' cards as folders, imported at once into one installation: by two threads, or by this
// process and a child.
TEST(LedgerJournal, TwoImportsAtOnceRecordEveryFileOfBoth) {
    constexpr int files_per_card = 150;
    // Both ways are tried because a lock that keeps processes apart does not necessarily keep
    // apart two threads of one process.
    for (bool processes : {false, true}) {
        SCOPED_TRACE(processes ? "two processes" : "two threads");
        test::ScratchFolder scratch;
        auto ledger = cards::ledger_path(scratch / "data", scratch / "hollowmere");
        auto sink = scratch.make_folder("hollowmere/sink/inbox");
        // Writes a card, scans it and keeps what the ledger does not know yet. Both cards use the
        // names IMG_1000 to IMG_1149 and the same sizes, 500 to 649 bytes, but the body changes
        // the pattern, so the contents differ. Calling it again after an import shows what that
        // import left unrecorded.
        auto plan_for = [&](const std::string& card, char body) {
            std::vector<LayoutFile> files;
            for (int shot = 0; shot < files_per_card; ++shot)
                files.push_back({"DCIM/100CANON/IMG_" + std::to_string(1000 + shot) + ".JPG",
                                 test::patterned(500 + size_t(shot), body), shot});
            test::write_layout(scratch / card, files);
            auto scanned = cards::scan_volume(scratch / card, cards::ScanScope::CameraFolder);
            EXPECT_TRUE(scanned.has_value());
            auto known = cards::read_ledger(ledger);
            EXPECT_TRUE(known.has_value());
            std::string device = "uuid:" + card;
            return cards::ImportPlan{scratch / card, cards::new_files(*scanned, *known, device),
                                     sink,           scratch / "hollowmere/local/state/staging",
                                     ledger,         device};
        };
        // Both plans are made before either import starts, so each begins from an empty ledger and
        // neither knows of the other's files.
        auto first = plan_for("first", 'a');
        auto second = plan_for("second", 'b');
        ASSERT_EQ(first.files.size(), size_t(files_per_card));
        // Reports through its return value, because a test failure noted in the child process
        // would never reach the parent.
        auto copied_all = [&](const cards::ImportPlan& plan) {
            auto report = cards::import_files(plan, {});
            return report && report->copied == plan.files.size();
        };

        bool other_copied_all = false;
        if (processes) {
            // The thread of the first pass has been joined by now. That matters, since fork
            // carries only the calling thread into the child.
            pid_t child = ::fork();
            ASSERT_GE(child, 0);
            // _exit ends the child on the spot: no destructor runs on its copy of the scratch
            // folder, and it does not go on into the checks below or the remaining tests.
            if (child == 0)
                ::_exit(copied_all(second) ? 0 : 1);
            EXPECT_TRUE(copied_all(first));
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            // A child ended by a signal has no exit code of its own, so it counts as a failure
            // too.
            other_copied_all = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        } else {
            std::thread other([&] { other_copied_all = copied_all(second); });
            EXPECT_TRUE(copied_all(first));
            // The join must come before other_copied_all is read, as the other thread writes it
            // without a lock.
            other.join();
        }
        EXPECT_TRUE(other_copied_all);

        auto read = cards::read_ledger(ledger);
        ASSERT_TRUE(read.has_value()) << read.error();
        // With 150 files per card, 300 entries and 300 files are expected. A lost journal record
        // would lower the first number, and two files of the same name overwriting each other in
        // the sink would lower the second.
        EXPECT_EQ(read->entries.size(), size_t(2 * files_per_card));
        EXPECT_EQ(test::file_names(sink).size(), size_t(2 * files_per_card));
        // Writes the same card again and plans afresh. An empty plan means each of its files is
        // found in the ledger.
        EXPECT_TRUE(plan_for("first", 'a').files.empty());
        EXPECT_TRUE(plan_for("second", 'b').files.empty());
    }
}

} // namespace
