// Importing a device's new files into a Sink: staged like drops, read back before they count, recorded so
// that a second run brings only what the first did not, and every way a run can end with the card untouched.
#include "card_layout.h"
#include "cards/card_import.h"
#include "cards/card_scan.h"
#include "cards/content_digest.h"
#include "cards/import_ledger.h"
#include "cards/new_files.h"
#include "common/file_checks.h"
#include "common/scratch.h"
#include "common/small_file_system.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <set>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using cards::FileResult;
using cards::ImportEnd;
using test::LayoutFile;

// One device, one installation's Sink and its ledger.
struct Import {
    // The constructor creates this folder itself, so a test can write files into it or mount a
    // small file system over it straight away.
    std::filesystem::path volume;
    std::filesystem::path sink;
    // Named in the plan but not created here. Tests expect it to be empty after a cancelled or
    // failed copy.
    std::filesystem::path holding;
    std::filesystem::path ledger;
    // The same string goes into the plan and into new_files(), so what an import records is looked
    // up under the identity it was recorded for.
    std::string device = "uuid:1234-ABCD";

    // The scratch folder is used just to build the paths and is not kept, so it has to outlive
    // this object. Each test declares it first for that reason.
    explicit Import(const test::ScratchFolder& scratch)
        : volume(scratch / "media/ada/EOS_DIGITAL"), sink(scratch.make_folder("hollowmere/sink/inbox")),
          holding(scratch / "hollowmere/local/state/staging"),
          ledger(cards::ledger_path(scratch / "data", scratch / "hollowmere")) {
        std::filesystem::create_directories(volume);
    }

    // What a scan of the device offers now: its new files.
    std::vector<cards::CardFile> offered() const {
        // The device is scanned and the ledger read again at each call, so the answer follows
        // whatever an import, or the test itself, changed in between. Calling this after a run is
        // how the tests see what a next insertion would offer.
        auto scanned = cards::scan_volume(volume, cards::ScanScope::CameraFolder);
        EXPECT_TRUE(scanned.has_value()) << scanned.error();
        auto known = cards::read_ledger(ledger);
        EXPECT_TRUE(known.has_value()) << known.error();
        return cards::new_files(*scanned, *known, device);
    }

    // Scans at the moment of the call, so a plan made after a first run holds just what that run
    // left over.
    cards::ImportPlan plan() const { return plan_of(offered()); }
    // Takes a list made earlier, for a test that has to change the card between the scan and the
    // import.
    cards::ImportPlan plan_of(std::vector<cards::CardFile> files) const {
        return cards::ImportPlan{volume, std::move(files), sink, holding, ledger, device};
    }
};

// Names come back in the order of the report, so comparing them with a vector checks the order of
// the copies as well as their set.
std::vector<std::string> outcome_names(const cards::ImportReport& report, FileResult result) {
    std::vector<std::string> names;
    for (const cards::FileOutcome& outcome : report.outcomes)
        if (outcome.result == result)
            names.push_back(outcome.name);
    return names;
}

// A file or folder bound over another for one test, as a device shows a mount inside its tree.
struct BindMount {
    // Kept because the destructor unmounts by this path.
    std::filesystem::path at;
    // Empty means the mount is in place. The constructor does not throw, so a test has to look
    // here before relying on the mount, and the destructor looks here to know whether there is
    // anything to undo.
    std::string error;
    BindMount(const std::filesystem::path& what, std::filesystem::path where) : at(std::move(where)) {
        if (::mount(what.c_str(), at.c_str(), nullptr, MS_BIND, nullptr) != 0)
            error = std::strerror(errno);
    }
    // Detaching lazily succeeds even if something still has the file open. Declared after the
    // scratch folder, this object is destroyed before it, so the mount is gone by the time the
    // folder is cleared away.
    ~BindMount() {
        if (error.empty())
            ::umount2(at.c_str(), MNT_DETACH);
    }
    // A copy would unmount the same path a second time when destroyed.
    BindMount(const BindMount&) = delete;
    BindMount& operator=(const BindMount&) = delete;
};

// An unreadable ledger fails the test and counts as 0 entries, so the caller can carry on without
// dereferencing a missing value.
std::size_t ledger_size(const Import& import) {
    auto ledger = cards::read_ledger(import.ledger);
    EXPECT_TRUE(ledger.has_value()) << ledger.error();
    return ledger ? ledger->entries.size() : 0;
}

// Times are kept in whole seconds, so two snapshots differ in time once a file's time has moved to
// another second.
struct CardSnapshot {
    std::string content;
    std::int64_t modified;
    std::int64_t accessed;
};

// Every file of the device with its contents and times, to show that an import changed nothing there.
std::vector<CardSnapshot> snapshot(const std::filesystem::path& volume) {
    std::vector<CardSnapshot> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(volume)) {
        // Filled before the digest reads the file, so the times kept are those from before this
        // function's own reading. Using lstat means a link is judged as a link and left out, not
        // followed to its target.
        struct stat info;
        // Folders' access times are the scan's business; the files are what must stay untouched.
        if (::lstat(entry.path().c_str(), &info) != 0 || !S_ISREG(info.st_mode))
            continue;
        // Read without touching the access time itself, so that only the import could have changed it.
        auto digest = cards::file_digest(entry.path());
        // A file that cannot be digested stays in the list with the error text in place of its
        // digest, so the failure shows up in the comparison instead of the file dropping out.
        files.push_back({digest ? *digest : digest.error(), info.st_mtim.tv_sec, info.st_atim.tv_sec});
    }
    return files;
}

// Comparing two vectors of snapshots needs this operator. It stands in the same namespace as the
// type so that the library's templates find it by argument-dependent lookup.
bool operator==(const CardSnapshot& a, const CardSnapshot& b) {
    return a.content == b.content && a.modified == b.modified && a.accessed == b.accessed;
}

// Listed out of capture order on purpose: IMG_0002.JPG comes first here but carries the later
// number 2, and the test expects it last. The file in .thumbnails is on the card but must be
// neither offered nor copied, which is why five files here give four copies.
const std::vector<LayoutFile> camera_day = {
    {"DCIM/100CANON/IMG_0002.JPG", test::patterned(3000, 2), 2},
    {"DCIM/100CANON/IMG_0001.CR3", test::patterned(5000, 1), 1},
    {"DCIM/100CANON/IMG_0001.JPG", test::patterned(2000, 11), 1},
    {"DCIM/100CANON/IMG_0001.xmp", "<x:xmpmeta/>", 1},
    {"DCIM/100CANON/.thumbnails/IMG_0001.JPG", "cache", 1},
};

TEST(ImportFiles, CopiesTheNewFilesInCaptureOrderVerifiedAndASecondInsertionOffersNothing) {
    test::ScratchFolder scratch;
    Import import(scratch);
    test::write_layout(import.volume, camera_day);
    // The Sink already holds a file under one of the names: the copy gets the next free one, as a drop would.
    test::ScratchFolder::write_file(import.sink / "IMG_0001.JPG", "an earlier drop");
    // Taken before import.plan() scans the card, so the comparison at the end covers the scans as
    // well as the import.
    auto card_before = snapshot(import.volume);
    std::vector<cards::ImportProgress> progress;

    auto report = cards::import_files(import.plan(),
                                      {[&](const cards::ImportProgress& p) { progress.push_back(p); }, {}});

    // An assertion that ends the test, because the lines after it dereference the report.
    ASSERT_TRUE(report.has_value()) << report.error();
    EXPECT_EQ(report->end, ImportEnd::Finished);
    EXPECT_EQ(report->copied, 4u);
    EXPECT_EQ(outcome_names(*report, FileResult::Copied),
              (std::vector<std::string>{"DCIM/100CANON/IMG_0001.CR3", "DCIM/100CANON/IMG_0001.JPG",
                                        "DCIM/100CANON/IMG_0001.xmp", "DCIM/100CANON/IMG_0002.JPG"}));
    // Index 1 is DCIM/100CANON/IMG_0001.JPG, second in the order checked above. For a copied file
    // the detail holds the name it was given in the Sink.
    EXPECT_EQ(report->outcomes[1].detail, "IMG_0001-2.JPG");
    // Five names for four copies: the earlier drop keeps IMG_0001.JPG and the card's file of that
    // name stands beside it.
    EXPECT_EQ(test::file_names(import.sink),
              (std::set<std::string>{"IMG_0001.CR3", "IMG_0001.JPG", "IMG_0001-2.JPG", "IMG_0001.xmp",
                                     "IMG_0002.JPG"}));
    EXPECT_EQ(test::ScratchFolder::read_file(import.sink / "IMG_0001-2.JPG"), test::patterned(2000, 11));
    EXPECT_EQ(test::ScratchFolder::read_file(import.sink / "IMG_0001.CR3"), test::patterned(5000, 1));
    // One progress line, from nothing to every file and byte.
    ASSERT_FALSE(progress.empty());
    // The first report comes before any file is complete, so a display can start from zero.
    EXPECT_EQ(progress.front().files_done, 0u);
    EXPECT_EQ(progress.back().files_done, 4u);
    EXPECT_EQ(progress.back().files_total, 4u);
    EXPECT_EQ(progress.back().bytes_done, progress.back().bytes_total);
    // The sum is 10012 bytes, in the order of copying; the 12 is the length of the .xmp text. The
    // 5 bytes of the thumbnail are not in it, as that file is not part of the plan.
    EXPECT_EQ(progress.back().bytes_total, 5000u + 2000u + 12u + 3000u);

    // Reads the ledger the import has just written. The file that was numbered in the Sink counts
    // as known too, although its name there differs from the one on the card.
    EXPECT_TRUE(import.offered().empty());
    EXPECT_EQ(snapshot(import.volume), card_before);
}

TEST(ImportFiles, TheSameContentTwiceOnOneCardIsCopiedOnce) {
    test::ScratchFolder scratch;
    Import import(scratch);
    test::write_layout(import.volume, {{"DCIM/100APPLE/IMG_0001.HEIC", "the same photo", 1},
                                       {"DCIM/101APPLE/IMG_0001 (1).HEIC", "the same photo", 2}});
    auto report = cards::import_files(import.plan(), {});
    ASSERT_TRUE(report.has_value()) << report.error();
    EXPECT_EQ(outcome_names(*report, FileResult::Copied),
              std::vector<std::string>{"DCIM/100APPLE/IMG_0001.HEIC"});
    // The Sink was empty at the start, so the match is with the copy made a moment earlier in the
    // same run. Folder and name both differ, which leaves the content as what the two have in
    // common.
    EXPECT_EQ(outcome_names(*report, FileResult::AlreadyInArchive),
              std::vector<std::string>{"DCIM/101APPLE/IMG_0001 (1).HEIC"});
    EXPECT_EQ(test::file_names(import.sink), std::set<std::string>{"IMG_0001.HEIC"});
}

// Cancels at a chosen point of the run: after some files, or once some bytes of the next one are copied.
struct CancelCase {
    const char* name;
    // Both thresholds have to be reached before the run is cancelled.
    size_t after_files;
    // Counted over the whole run, not within the current file.
    std::uint64_t after_bytes;
    std::set<std::string> first_run;
};

TEST(ImportFiles, ACancelledImportLeavesNoPartialCopyAndResumesWithExactlyTheRest) {
    const std::vector<LayoutFile> card = {{"DCIM/100NIKON/DSC_0001.NEF", test::patterned(3 << 20, 1), 1},
                                          {"DCIM/100NIKON/DSC_0002.NEF", test::patterned(3 << 20, 2), 2},
                                          {"DCIM/100NIKON/DSC_0003.NEF", test::patterned(3 << 20, 3), 3}};
    // Each file has 3 MiB. The first row stops as soon as one file is reported done. The second
    // waits for 3 MiB + 1 MiB = 4 MiB in total, which lies 1 MiB into the second file. The third
    // needs no finished file and stops once 1 MiB is reported, still within the first.
    const std::vector<CancelCase> cases = {
        {"between two files", 1, 0, {"DSC_0001.NEF"}},
        {"in the middle of a file", 1, (3 << 20) + (1 << 20), {"DSC_0001.NEF"}},
        {"before the first file is complete", 0, 1 << 20, {}},
    };
    for (const CancelCase& row : cases) {
        SCOPED_TRACE(row.name);
        test::ScratchFolder scratch;
        Import import(scratch);
        test::write_layout(import.volume, card);
        cards::ImportProgress last;
        // The first callback stores the latest progress and the second, asked whether to stop,
        // decides from it. Both capture by reference, so the stored progress and the row must
        // outlive the import.
        cards::ImportControls controls{
            [&](const cards::ImportProgress& p) { last = p; },
            [&] { return last.files_done >= row.after_files && last.bytes_done >= row.after_bytes; }};

        auto first = cards::import_files(import.plan(), controls);

        ASSERT_TRUE(first.has_value()) << first.error();
        EXPECT_EQ(first->end, ImportEnd::Cancelled);
        EXPECT_EQ(first->copied, row.first_run.size());
        EXPECT_EQ(test::file_names(import.sink), row.first_run);
        // The interrupted file must not stay behind in the staging folder either.
        EXPECT_TRUE(test::file_names(import.holding).empty());
        // One file arrived in the first two rows, leaving 3 - 1 = 2 on offer; none arrived in the
        // third, leaving all 3.
        EXPECT_EQ(import.offered().size(), card.size() - row.first_run.size());

        // The plan is made afresh, so it holds the remaining files alone. Empty controls mean no
        // progress reports and no cancelling.
        auto second = cards::import_files(import.plan(), {});
        ASSERT_TRUE(second.has_value()) << second.error();
        EXPECT_EQ(second->end, ImportEnd::Finished);
        EXPECT_EQ(second->copied, card.size() - row.first_run.size());
        EXPECT_EQ(test::file_names(import.sink),
                  (std::set<std::string>{"DSC_0001.NEF", "DSC_0002.NEF", "DSC_0003.NEF"}));
        // This file was cut off partway in the second row, so its full content shows that the copy
        // was made whole and not continued from a fragment.
        EXPECT_EQ(test::ScratchFolder::read_file(import.sink / "DSC_0002.NEF"), test::patterned(3 << 20, 2));
        EXPECT_TRUE(import.offered().empty());
    }
}

TEST(ImportFiles, AFileThatCannotBeReadFailsWithTheReasonAndTheOthersArrive) {
    test::ScratchFolder scratch;
    Import import(scratch);
    test::write_layout(import.volume,
                       {{"DCIM/A.JPG", "a", 1}, {"DCIM/B.JPG", "b", 2}, {"DCIM/C.JPG", "c", 3}});
    // Listed before the bind mount takes the place of B.JPG, so the plan still describes it as the
    // ordinary file the scan saw.
    auto files = import.offered();
    // The kernel refuses to read a process's memory at address 0: a real read error, as a bad sector gives,
    // put on the card in the place of B.JPG.
    BindMount unreadable("/proc/self/mem", import.volume / "DCIM/B.JPG");
    if (!unreadable.error.empty())
        GTEST_SKIP() << "Could not bind a file over another (" << unreadable.error << "); this needs root.";

    auto report = cards::import_files(import.plan_of(files), {});

    ASSERT_TRUE(report.has_value()) << report.error();
    EXPECT_EQ(report->end, ImportEnd::Finished);
    EXPECT_EQ(outcome_names(*report, FileResult::Copied),
              (std::vector<std::string>{"DCIM/A.JPG", "DCIM/C.JPG"}));
    ASSERT_EQ(outcome_names(*report, FileResult::Failed), std::vector<std::string>{"DCIM/B.JPG"});
    // B.JPG is second in capture order. The detail is the system's text for EIO.
    EXPECT_EQ(report->outcomes[1].detail, "Input/output error");
    EXPECT_EQ(test::file_names(import.sink), (std::set<std::string>{"A.JPG", "C.JPG"}));
    auto ledger = cards::read_ledger(import.ledger);
    ASSERT_TRUE(ledger.has_value());
    // The failed file has no entry, so it can be offered again.
    EXPECT_EQ(ledger->entries.size(), 2u);
}

TEST(ImportFiles, AFullDiskFailsTheFilesThatDoNotFitAndRecordsNone) {
    test::ScratchFolder scratch;
    Import import(scratch);
    // The Sink's disk gets 256 KiB, 262144 bytes, while BIG.MP4 has 1048576. The result is kept in
    // a variable because the mount should last until the end of the test.
    auto mounted = test::SmallFileSystem::mount(import.sink, 256 * 1024);
    if (auto* reason = std::get_if<std::string>(&mounted))
        GTEST_SKIP() << "Could not mount a small file system for the Sink (" << *reason
                     << "); this needs root.";
    test::write_layout(import.volume,
                       {{"DCIM/BIG.MP4", test::patterned(1 << 20, 1), 1}, {"DCIM/SMALL.JPG", "small", 2}});

    auto report = cards::import_files(import.plan(), {});

    ASSERT_TRUE(report.has_value()) << report.error();
    ASSERT_EQ(outcome_names(*report, FileResult::Failed), std::vector<std::string>{"DCIM/BIG.MP4"});
    EXPECT_EQ(report->outcomes[0].detail, "No space left on device");
    // The small file comes after the failed one, so its arrival also shows that the failure did
    // not leave the disk filled up.
    EXPECT_EQ(outcome_names(*report, FileResult::Copied), std::vector<std::string>{"DCIM/SMALL.JPG"});
    EXPECT_EQ(test::file_names(import.sink), std::set<std::string>{"SMALL.JPG"});
    // BIG.MP4 is the one still on offer.
    EXPECT_EQ(import.offered().size(), 1u);
}

TEST(ImportFiles, ACardRemovedMidImportEndsTheRunAndTheNextInsertionFinishesTheRest) {
    test::ScratchFolder scratch;
    Import import(scratch);
    auto mounted = test::SmallFileSystem::mount(import.volume, 16 << 20);
    if (auto* reason = std::get_if<std::string>(&mounted))
        GTEST_SKIP() << "Could not mount a small file system as the card (" << *reason
                     << "); this needs root.";
    const std::vector<LayoutFile> card = {{"DCIM/100OLYMP/P0001.ORF", test::patterned(2 << 20, 1), 1},
                                          {"DCIM/100OLYMP/P0002.ORF", test::patterned(2 << 20, 2), 2},
                                          {"DCIM/100OLYMP/P0003.ORF", test::patterned(2 << 20, 3), 3}};
    test::write_layout(import.volume, card);
    bool removed = false;
    // The card leaves once its first file is in: the mount goes away beneath the import, as a pulled card
    // does.
    cards::ImportControls controls{[&](const cards::ImportProgress& p) {
                                       // The flag keeps the unmount to one success: a second
                                       // attempt would find nothing mounted, fail and set the flag
                                       // back to false. Detaching lazily works even while the
                                       // import holds files of the card open.
                                       if (p.files_done == 1 && !removed)
                                           removed = ::umount2(import.volume.c_str(), MNT_DETACH) == 0;
                                   },
                                   {}};

    auto first = cards::import_files(import.plan(), controls);

    // Without the removal the expectations below would say nothing about a pulled card.
    ASSERT_TRUE(removed);
    ASSERT_TRUE(first.has_value()) << first.error();
    EXPECT_EQ(first->end, ImportEnd::VolumeRemoved);
    EXPECT_EQ(first->copied, 1u);
    EXPECT_EQ(test::file_names(import.sink), std::set<std::string>{"P0001.ORF"});

    // Connected again (a fresh mount with the same files): only the two that did not arrive are offered.
    auto again = test::SmallFileSystem::mount(import.volume, 16 << 20);
    // An assertion and not a skip, since the first mount has already shown that mounting works
    // here.
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<test::SmallFileSystem>>(again));
    // Names, contents and times are the same as before, so the ledger's entry for P0001.ORF still
    // matches on the new mount.
    test::write_layout(import.volume, card);
    EXPECT_EQ(test::names_of(import.offered()),
              (std::vector<std::string>{"DCIM/100OLYMP/P0002.ORF", "DCIM/100OLYMP/P0003.ORF"}));
    auto second = cards::import_files(import.plan(), {});
    ASSERT_TRUE(second.has_value()) << second.error();
    EXPECT_EQ(second->end, ImportEnd::Finished);
    EXPECT_EQ(second->copied, 2u);
    EXPECT_EQ(test::file_names(import.sink), (std::set<std::string>{"P0001.ORF", "P0002.ORF", "P0003.ORF"}));
}

// How a file on the card changes at the start of a reading: shorter or longer, and how many readings it
// changes at.
struct ChangeCase {
    const char* name;
    bool grows;
    // With 2, the first reading and the repeated one are both disturbed. With 1, the repeated
    // reading finds a file that stays still.
    int changes;
    bool copied;
};

TEST(ImportFiles, AFileThatChangesWhileItIsReadIsReadOnceMoreThenReportedAndNotRecorded) {
    const std::vector<ChangeCase> cases = {
        {"a file that shrinks at every reading", false, 2, false},
        {"a file that grows at every reading", true, 2, false},
        {"a file that shrinks once is read again and arrives as it is now", false, 1, true},
    };
    // Kept in a variable because its size, 2000 bytes, marks where the second file's progress
    // begins.
    const std::string first = test::patterned(2000, 1);
    for (const ChangeCase& row : cases) {
        SCOPED_TRACE(row.name);
        test::ScratchFolder scratch;
        Import import(scratch);
        const std::filesystem::path changing = import.volume / "DCIM/100CANON/MVI_0002.MOV";
        test::write_layout(import.volume, {{"DCIM/100CANON/IMG_0001.JPG", first, 1},
                                           {"DCIM/100CANON/MVI_0002.MOV", test::patterned(3 << 20, 2), 2},
                                           {"DCIM/100CANON/IMG_0003.JPG", "third", 3}});
        int changes = 0;
        std::uint64_t last = 0;
        // A reading starts when the progress within the second file begins again from its first piece.
        cards::ImportControls controls{
            [&](const cards::ImportProgress& p) {
                // True while the second file is being read: one file is done and the byte count
                // has passed the first file's 2000.
                bool reading = p.files_done == 1 && p.bytes_done > first.size();
                // A reading begins either when the count first passes 2000 or when it falls back.
                // With pieces of 1 MiB, for example, 1050576 after 2000 starts the first reading,
                // 2099152 after it is the same reading going on, and a return to 1050576 starts
                // the second. The limit on changes leaves later readings alone.
                if (reading && (last <= first.size() || p.bytes_done <= last) && changes < row.changes) {
                    ++changes;
                    // Taken anew at each change, so changes add up: shrinking goes from 3145728 to
                    // 2845728 and then to 2545728 bytes. Growing rewrites the file with another
                    // pattern and 4096 more bytes.
                    auto size = std::filesystem::file_size(changing);
                    if (row.grows)
                        test::ScratchFolder::write_file(changing, test::patterned(size + 4096, 3));
                    else
                        std::filesystem::resize_file(changing, size - 300000);
                }
                // Stored on every report, also outside the second file, so that the value from the
                // end of the first file is there to compare with.
                last = p.bytes_done;
            },
            {}};

        auto report = cards::import_files(import.plan(), controls);

        ASSERT_TRUE(report.has_value()) << report.error();
        EXPECT_EQ(report->end, ImportEnd::Finished);
        // For the rows with two changes this proves that a second reading took place, as each
        // change needs a reading of its own.
        EXPECT_EQ(changes, row.changes);
        EXPECT_TRUE(test::file_names(import.holding).empty());
        if (row.copied) {
            EXPECT_EQ(report->copied, 3u);
            // Compared with the file as it is now on the card, after shrinking, and not with what
            // was first written there.
            EXPECT_EQ(test::ScratchFolder::read_file(import.sink / "MVI_0002.MOV"),
                      test::ScratchFolder::read_file(changing));
            EXPECT_EQ(ledger_size(import), 3u);
            // The expectations below are for the rows in which the file is given up.
            continue;
        }
        ASSERT_EQ(outcome_names(*report, FileResult::Failed),
                  std::vector<std::string>{"DCIM/100CANON/MVI_0002.MOV"});
        EXPECT_EQ(report->outcomes[1].detail, "DCIM/100CANON/MVI_0002.MOV changed while it was being copied");
        EXPECT_EQ(test::file_names(import.sink), (std::set<std::string>{"IMG_0001.JPG", "IMG_0003.JPG"}));
        EXPECT_EQ(ledger_size(import), 2u);
        // Since it was not recorded, a later run gets another chance at it.
        EXPECT_EQ(test::names_of(import.offered()), std::vector<std::string>{"DCIM/100CANON/MVI_0002.MOV"});
    }
}

TEST(ImportFiles, NamesThatAreNotUtf8AreCopiedVerifiedAndRecorded) {
    test::ScratchFolder scratch;
    Import import(scratch);
    // The bytes FF and FE never occur in valid UTF-8.
    const std::string photo = "IMG_\xff\xfe.JPG";
    test::write_layout(import.volume, {{"DCIM/100CANON/" + photo, "latin-1 photo", 1},
                                       {"DCIM/\xe9t\xe9/IMG_0002.JPG", "a folder in latin-1", 2},
                                       {"DCIM/100CANON/\xe9t\xe9.jpg", "taken name", 3}});
    // A name already in the Sink: the copy is numbered, under a name made of text.
    test::ScratchFolder::write_file(import.sink / "\xe9t\xe9.jpg", "an earlier drop");

    auto report = cards::import_files(import.plan(), {});

    ASSERT_TRUE(report.has_value()) << report.error();
    EXPECT_EQ(report->end, ImportEnd::Finished);
    EXPECT_EQ(report->copied, 3u);
    EXPECT_TRUE(outcome_names(*report, FileResult::Failed).empty());
    // A free name keeps its exact bytes in the Sink, even though they are not text.
    EXPECT_EQ(test::ScratchFolder::read_file(import.sink / photo), "latin-1 photo");
    EXPECT_EQ(test::ScratchFolder::read_file(import.sink / "IMG_0002.JPG"), "a folder in latin-1");
    // The stem of the taken name is not valid text, so the numbered name is built on "import" and
    // keeps the extension.
    EXPECT_EQ(test::ScratchFolder::read_file(import.sink / "import-2.jpg"), "taken name");
    // The person is shown replacement characters; the files keep their own bytes.
    EXPECT_EQ(report->outcomes[0].name, "DCIM/100CANON/IMG_\xef\xbf\xbd\xef\xbf\xbd.JPG");
    EXPECT_EQ(ledger_size(import), 3u);
    EXPECT_TRUE(import.offered().empty());
}

// Where on the card a folder is swapped for a link to the computer's own pictures, once the first file is in.
struct SwapCase {
    const char* name;
    // Relative to the volume; this is the path that is renamed and replaced by the link.
    std::string folder;
};

TEST(ImportFiles, AFolderSwappedForALinkMidImportCopiesNothingFromOutsideTheCard) {
    const std::vector<SwapCase> cases = {
        {"the camera folder", "DCIM"},
        {"a folder inside it", "DCIM/100CANON"},
    };
    for (const SwapCase& row : cases) {
        SCOPED_TRACE(row.name);
        test::ScratchFolder scratch;
        Import import(scratch);
        test::write_layout(import.volume, {{"DCIM/100CANON/IMG_0001.JPG", "card 1", 1},
                                           {"DCIM/100CANON/IMG_0002.JPG", "card 2", 2}});
        // The computer's file looks like the card's in every way the scan saw: name, size and time.
        auto outside = scratch / "home/ada/Pictures";
        // The link must make DCIM/100CANON/IMG_0002.JPG resolve to the outside file in both rows.
        // In place of DCIM it points at the pictures folder, which has its own 100CANON; in place
        // of DCIM/100CANON it points at that inner folder.
        auto outside_folder = row.folder == "DCIM" ? outside : outside / "100CANON";
        // "secret" and "card 2" both have 6 bytes and the same time value 2, so neither size nor
        // time gives the swap away.
        test::write_layout(outside, {{"100CANON/IMG_0002.JPG", "secret", 2}});
        bool swapped = false;
        cards::ImportControls controls{
            [&](const cards::ImportProgress& p) {
                // Waits until the first file is in and then swaps once, before the second is
                // copied. A repeat would move the link itself.
                if (p.files_done != 1 || swapped)
                    return;
                // The real folder has to move away first, because a link cannot be created under a
                // name that exists.
                std::filesystem::rename(import.volume / row.folder, import.volume / (row.folder + ".old"));
                std::filesystem::create_directory_symlink(outside_folder, import.volume / row.folder);
                swapped = true;
            },
            {}};

        auto report = cards::import_files(import.plan(), controls);

        ASSERT_TRUE(swapped);
        ASSERT_TRUE(report.has_value()) << report.error();
        EXPECT_EQ(outcome_names(*report, FileResult::Copied),
                  std::vector<std::string>{"DCIM/100CANON/IMG_0001.JPG"});
        ASSERT_EQ(outcome_names(*report, FileResult::Failed),
                  std::vector<std::string>{"DCIM/100CANON/IMG_0002.JPG"});
        EXPECT_EQ(report->outcomes[1].detail,
                  "It is reached through a link, and only the card's own files are copied.");
        EXPECT_EQ(test::file_names(import.sink), std::set<std::string>{"IMG_0001.JPG"});
        EXPECT_EQ(ledger_size(import), 1u);
    }
}

// The card's permission bits and the process's umask, and what the copy gets.
struct ModeCase {
    const char* name;
    mode_t on_card;
    mode_t umask;
    // This is 0666 with the umask's bits removed: 0666 without 022 is 0644, and without 077 is
    // 0600. The card's bits do not enter into it, so even an owner-only 0600 file arrives as 0644.
    unsigned expected;
};

TEST(ImportFiles, CopiesGetPlainPermissionsWhateverTheCardSays) {
    const std::vector<ModeCase> cases = {
        {"world-writable and set-user-id", 04777, 022, 0644},
        {"set-group-id and executable", 02775, 022, 0644},
        {"owner only", 0600, 022, 0644},
        {"a narrower umask", 0777, 077, 0600},
    };
    for (const ModeCase& row : cases) {
        SCOPED_TRACE(row.name);
        test::ScratchFolder scratch;
        Import import(scratch);
        test::write_layout(import.volume, {{"DCIM/100CANON/IMG_0001.JPG", "photo", 1}});
        ASSERT_EQ(::chmod((import.volume / "DCIM/100CANON/IMG_0001.JPG").c_str(), row.on_card), 0);
        // The umask belongs to the whole process, so it is put back right after the import and
        // before any assertion can leave the test; otherwise later tests would run with this row's
        // value.
        mode_t previous = ::umask(row.umask);

        auto report = cards::import_files(import.plan(), {});

        ::umask(previous);
        ASSERT_TRUE(report.has_value()) << report.error();
        EXPECT_EQ(report->copied, 1u);
        EXPECT_EQ(test::permission_bits(import.sink / "IMG_0001.JPG"), row.expected);
    }
}

// The new files a card offers and what the Sink's disk is told about them.
struct RoomCase {
    const char* name;
    std::vector<std::uint64_t> sizes;
    std::string expected; // empty when they fit
};

TEST(CheckRoom, ACardLargerThanTheSinksFreeSpaceIsRefusedWithTheSizes) {
    test::ScratchFolder scratch;
    auto sink = scratch / "sink";
    auto mounted = test::SmallFileSystem::mount(sink, 256 * 1024);
    if (auto* reason = std::get_if<std::string>(&mounted))
        GTEST_SKIP() << "Could not mount a small file system for the Sink (" << *reason
                     << "); this needs root.";
    // Sizes are in decimal megabytes: 3000000 + 2000000 is "5.0 MB", 12600000 is rounded to "13
    // MB", and the disk's 262144 bytes appear as "0.3 MB". The last row needs 200000 bytes, which
    // is below that.
    const std::vector<RoomCase> cases = {
        {"megabytes below ten with one decimal",
         {3'000'000, 2'000'000},
         "EOS_DIGITAL: the 2 new files need 5.0 MB; the Sink's disk has 0.3 MB free."},
        {"whole megabytes from ten",
         {12'600'000},
         "EOS_DIGITAL: the 1 new files need 13 MB; the Sink's disk "
         "has 0.3 MB free."},
        {"files that fit", {100'000, 100'000}, ""},
    };
    for (const RoomCase& row : cases) {
        SCOPED_TRACE(row.name);
        // Nothing is written at the paths given to these entries; the sizes are what differs from
        // row to row.
        std::vector<cards::CardFile> files;
        for (std::uint64_t size : row.sizes)
            files.push_back(cards::CardFile{scratch / "card/x.jpg", "x.jpg", size, 0});
        auto room = cards::check_room(sink, files, "EOS_DIGITAL");
        // Success becomes an empty string, so one comparison serves both the rows that fit and
        // those that are refused.
        EXPECT_EQ(room ? std::string() : room.error(), row.expected);
    }
}

} // namespace
