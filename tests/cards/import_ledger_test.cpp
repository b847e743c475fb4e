// The ledger of imported content: where it lives, how it survives being read back, and what it makes new.
#include "card_layout.h"
#include "cards/card_scan.h"
#include "cards/content_digest.h"
#include "cards/import_ledger.h"
#include "cards/new_files.h"
#include "common/environment.h"
#include "common/scratch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

using cards::Ledger;
using cards::LedgerEntry;
using test::LayoutFile;

TEST(ImportLedger, LivesInTheDataFolderWithOneFilePerInstallation) {
    test::ScratchFolder scratch;
    {
        test::ScopedEnvironment data({{"XDG_DATA_HOME", (scratch / "data").string()}});
        auto folder = cards::application_data_folder();
        ASSERT_TRUE(folder.has_value()) << folder.error();
        EXPECT_EQ(folder->parent_path(), scratch / "data");
    }
    {
        // A relative XDG_DATA_HOME is to be ignored, and the home folder's own data folder used.
        test::ScopedEnvironment data({{"XDG_DATA_HOME", "relative"}, {"HOME", scratch.path().string()}});
        auto folder = cards::application_data_folder();
        ASSERT_TRUE(folder.has_value()) << folder.error();
        EXPECT_EQ(folder->parent_path(), scratch / ".local/share");
    }
    // The ledger's file follows from the installation's path: two paths give two files, and asking
    // again with the same path gives the same file, which is how a later import finds what an
    // earlier one recorded.
    auto first = cards::ledger_path(scratch / "data", "/home/ada/hollowmere");
    auto second = cards::ledger_path(scratch / "data", "/home/ada/other-hollowmere");
    EXPECT_NE(first, second);
    EXPECT_EQ(first, cards::ledger_path(scratch / "data", "/home/ada/hollowmere"));
    EXPECT_EQ(first.parent_path(), scratch / "data/card-imports");
}

TEST(ImportLedger, IsEmptyUntilWrittenAndReadsBackWhatWasWritten) {
    test::ScratchFolder scratch;
    auto path = cards::ledger_path(scratch / "data", "/home/ada/hollowmere");
    // Nothing has been written at this path yet, and that counts as an empty ledger, not as an
    // error. A ledger that is there but cannot be understood is an error, as the next test shows.
    auto empty = cards::read_ledger(path);
    ASSERT_TRUE(empty.has_value()) << empty.error();
    EXPECT_TRUE(empty->entries.empty());

    // These values are easily lost on the way through a file. The first time is far above 2^53,
    // where a double holds only multiples of 256, so passing through one would drop the final 1.
    // The second entry has a negative time, a name outside ASCII and an empty device.
    Ledger ledger{{{std::string(64, 'a'), 12, 1'780'000'000'000'000'001, "DCIM/100CANON/IMG_0001.JPG",
                    "uuid:1234-ABCD"},
                   {std::string(64, 'b'), 3, -5, "DCIM/Ünïcode name.jpg", ""}}};
    auto written = cards::write_ledger(path, ledger);
    ASSERT_TRUE(written.has_value()) << written.error();
    auto read = cards::read_ledger(path);
    ASSERT_TRUE(read.has_value()) << read.error();
    // The loop below indexes into what was read, so a wrong count has to end the test here.
    ASSERT_EQ(read->entries.size(), 2u);
    for (size_t index = 0; index < 2; ++index) {
        EXPECT_EQ(read->entries[index].digest, ledger.entries[index].digest);
        EXPECT_EQ(read->entries[index].size, ledger.entries[index].size);
        EXPECT_EQ(read->entries[index].modified, ledger.entries[index].modified);
        EXPECT_EQ(read->entries[index].name, ledger.entries[index].name);
        EXPECT_EQ(read->entries[index].device, ledger.entries[index].device);
    }
}

TEST(ImportLedger, ALedgerThatCannotBeUnderstoodIsAnErrorNotAnEmptyLedger) {
    test::ScratchFolder scratch;
    // The rows fail at different depths: text that does not parse, an object without its list, an
    // entry without its digest, and a complete entry whose size is below zero.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"not JSON", "{\"files\": ["},
        {"no file list", "{}"},
        {"an entry without a digest", R"({"files": [{"size": 1, "modified": 0, "name": "a.jpg"}]})"},
        {"a negative size", R"({"files": [{"sha256": "ab", "size": -1, "modified": 0, "name": "a.jpg"}]})"},
    };
    for (const auto& [name, content] : cases) {
        SCOPED_TRACE(name);
        auto path = scratch.write("ledger.json", content);
        auto read = cards::read_ledger(path);
        ASSERT_FALSE(read.has_value());
        // The four rows share one sentence. Were such a file read as an empty ledger instead,
        // content imported long ago would count as new again.
        EXPECT_EQ(read.error(), "Could not read the import record: it is not a ledger");
    }
}

// The ledger as an import of `imported` (files of `volume`) would have left it.
Ledger ledger_of(const std::filesystem::path& volume, const std::vector<LayoutFile>& imported) {
    Ledger ledger;
    // Size and time are taken from the scan, not from the layout, so the entries hold the values a
    // scan reports for these files. Only the digest is computed from the layout's text.
    auto scanned = cards::scan_volume(volume, cards::ScanScope::WholeVolume);
    for (const LayoutFile& file : imported)
        for (const cards::CardFile& found : *scanned)
            if (found.name == file.name)
                ledger.entries.push_back(LedgerEntry{cards::text_digest(file.content), found.size,
                                                     found.modified, found.name, ""});
    return ledger;
}

struct NoveltyCase {
    const char* name;
    // The device as it was imported, and as it is now.
    std::vector<LayoutFile> before;
    std::vector<LayoutFile> now;
    std::vector<std::string> expected_new;
};

TEST(NewFiles, OnlyContentTheArchiveHasNotReceivedIsNew) {
    // Content decides these rows, not name or time. "photo a" and "photo A" are both 7 bytes long,
    // so size cannot tell them apart and the digest has to. The file that grew keeps minute 1 but
    // has 29 bytes instead of 7.
    const std::vector<NoveltyCase> cases = {
        {"the same card again",
         {{"DCIM/A.JPG", "photo a", 1}, {"DCIM/A.CR3", "raw a", 1}},
         {{"DCIM/A.JPG", "photo a", 1}, {"DCIM/A.CR3", "raw a", 1}, {"DCIM/B.JPG", "photo b", 2}},
         {"DCIM/B.JPG"}},
        {"the same content under another name, at another time, as from another device",
         {{"DCIM/A.JPG", "photo a", 1}},
         {{"DCIM/Camera/copy of A.JPG", "photo a", 9}},
         {}},
        {"a file changed after its import, keeping its size",
         {{"DCIM/A.JPG", "photo a", 1}},
         {{"DCIM/A.JPG", "photo A", 5}},
         {"DCIM/A.JPG"}},
        {"a file that grew after its import",
         {{"DCIM/A.JPG", "photo a", 1}},
         {{"DCIM/A.JPG", "photo a, edited in the camera", 1}},
         {"DCIM/A.JPG"}},
    };
    for (const NoveltyCase& row : cases) {
        SCOPED_TRACE(row.name);
        test::ScratchFolder scratch;
        test::write_layout(scratch / "before", row.before);
        Ledger ledger = ledger_of(scratch / "before", row.before);
        test::write_layout(scratch / "now", row.now);
        auto scanned = cards::scan_volume(scratch / "now", cards::ScanScope::CameraFolder);
        ASSERT_TRUE(scanned.has_value()) << scanned.error();
        // The ledger's entries and this call both leave the device empty, so no row relies on a
        // known device. The names are compared as a list, so their order counts too.
        EXPECT_EQ(test::names_of(cards::new_files(*scanned, ledger, "")), row.expected_new);
    }
}

TEST(ContentDigest, IsTheSha256OfTheWholeFile) {
    test::ScratchFolder scratch;
    auto file = scratch.write("abc.jpg", "abc");
    auto digest = cards::file_digest(file);
    ASSERT_TRUE(digest.has_value()) << digest.error();
    // The expected digest is written out because comparing file_digest with text_digest alone
    // would also pass if both were wrong in the same way.
    EXPECT_EQ(*digest, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(cards::text_digest("abc"), *digest);
    auto missing = cards::file_digest(scratch / "missing.jpg");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), "No such file or directory");
}

} // namespace
