// The cards on offer as the page sees them: counted against an installation's ledger, imported on a thread
// of their own, put away with "Not now", and a second insertion that offers nothing new.
#include "card_layout.h"
#include "cards/card_offers.h"
#include "cards/import_ledger.h"
#include "common/file_checks.h"
#include "common/fuse_mount.h"
#include "common/open_hold.h"
#include "common/scratch.h"
#include "common/small_file_system.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fstream>
#include <sys/mount.h>
#include <sys/stat.h>
#include <thread>

namespace {

using support::Json;

// The tests set up real folders as drives, tell a CardOffers object about them with volume_added,
// and read each card back as Json through list. The call to list also looks through the drive and
// counts it against the ledger, so start_import is refused until list has been called. Imports
// then run on their own, and wait_for_card polls list until the card's state changes. The paths of
// one installation travel together in this struct, from installation_in into list and the import
// target. The last test takes the drive away in the middle of list, with bindfs_serving and
// wait_until_stat_fails timing the loss.
struct Installation {
    std::filesystem::path folder;
    std::filesystem::path ledger;
    std::filesystem::path sink;
};

// Only the sink folder is made on disk. The ledger is just a path at this point, which lets a test
// check that a refused import leaves no ledger file behind.
Installation installation_in(const test::ScratchFolder& scratch) {
    return {scratch / "hollowmere", cards::ledger_path(scratch / "data", scratch / "hollowmere"),
            scratch.make_folder("hollowmere/sink/inbox")};
}

// Asks for the cards until `done` holds for the first one, with a deadline far beyond any real import here.
Json wait_for_card(cards::CardOffers& offers, const Installation& installation,
                   const std::function<bool(const Json&)>& done) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        Json cards = offers.list(installation.ledger);
        // The empty check comes first so that cards[0] is not read from an empty list; a card that
        // is not listed yet simply means another round.
        if (!cards.empty() && done(cards[0]))
            return cards[0];
        // Checked after the look at the list, so even a late thread gets at least one look before
        // giving up.
        if (std::chrono::steady_clock::now() > deadline) {
            // ADD_FAILURE rather than an ASSERT, because ASSERT macros return without a value and
            // cannot stand in a function that returns Json.
            ADD_FAILURE() << "The card never reached the state asked for: " << cards.dump();
            return Json();
        }
        std::this_thread::yield();
    }
}

TEST(CardOffers, OffersTheNewFilesImportsThemAndOffersNothingNewTheSecondTime) {
    test::ScratchFolder scratch;
    auto installation = installation_in(scratch);
    auto volume = scratch / "media/ada/EOS_DIGITAL";
    // Three files are written but two are expected: x.jpg has a photo's extension, yet lies in a
    // hidden folder.
    test::write_layout(volume, {{"DCIM/100CANON/IMG_0001.CR3", "raw", 1},
                                {"DCIM/100CANON/IMG_0001.JPG", "jpeg", 1},
                                {"DCIM/100CANON/.thumbnails/x.jpg", "cache", 1}});
    cards::CardOffers offers;
    offers.volume_added({volume, "EOS_DIGITAL", cards::ScanScope::CameraFolder, false});

    // This first list must come before start_import, since it does the counting the import relies
    // on.
    Json offered = offers.list(installation.ledger)[0];
    EXPECT_EQ(offered["volumePath"], volume.string());
    EXPECT_EQ(offered["volumeName"], "EOS_DIGITAL");
    EXPECT_EQ(offered["state"], "offered");
    EXPECT_EQ(offered["files"], 2);
    EXPECT_EQ(offered["newFiles"], 2);
    // A folder of the scratch folder's own file system: nothing of its own to eject.
    EXPECT_EQ(offered["ejectable"], false);

    std::atomic<int> worker_starts{0};
    auto started = offers.start_import(volume, {installation.sink, scratch / "hollowmere/local/state/staging",
                                                installation.ledger, [&] { ++worker_starts; }});
    // Has to stop the test here: after a refusal the card would still be "offered", which already
    // satisfies the wait below for any state but "importing".
    ASSERT_TRUE(started.has_value()) << started.error();
    Json copied =
        wait_for_card(offers, installation, [](const Json& card) { return card["state"] != "importing"; });
    // The wait also ends on a failed import, so this line is what tells success from failure.
    EXPECT_EQ(copied["state"], "copied");
    EXPECT_EQ(copied["copied"], 2);
    // The count taken before the import stays on the card; it drops to 0 only after the drive is
    // added again.
    EXPECT_EQ(copied["newFiles"], 2);
    EXPECT_EQ(copied["progress"]["filesDone"], 2);
    EXPECT_EQ(worker_starts.load(), 1);
    // The sink is flat: DCIM/100CANON is dropped and the bare file names remain. Comparing whole
    // sets also catches a stray x.jpg.
    EXPECT_EQ(test::file_names(installation.sink), (std::set<std::string>{"IMG_0001.CR3", "IMG_0001.JPG"}));

    // Taken out and put in again: everything on it is in the archive already.
    offers.volume_removed(volume);
    EXPECT_TRUE(offers.list(installation.ledger).empty());
    offers.volume_added({volume, "EOS_DIGITAL", cards::ScanScope::CameraFolder, false});
    Json again = offers.list(installation.ledger)[0];
    EXPECT_EQ(again["state"], "offered");
    EXPECT_EQ(again["files"], 2);
    // Both files are still counted on the drive, but the ledger now covers both, leaving 2 - 2 = 0
    // new.
    EXPECT_EQ(again["newFiles"], 0);

    // "Not now" puts it away until it is connected again.
    offers.dismiss(volume);
    EXPECT_TRUE(offers.list(installation.ledger).empty());
}

TEST(CardOffers, RefusesWhatCannotBeDoneWithTheCardsName) {
    test::ScratchFolder scratch;
    auto installation = installation_in(scratch);
    auto volume = scratch / "media/ada/PHONE";
    test::write_layout(volume, {{"DCIM/Camera/PXL_1.jpg", "photo", 1}});
    cards::CardOffers offers;
    cards::ImportTarget target{installation.sink, scratch / "holding", installation.ledger, {}};

    // The folder exists on disk, but volume_added was not called for it, so being connected is a
    // matter of what the offers were told.
    auto unknown = offers.start_import(volume, target);
    ASSERT_FALSE(unknown.has_value());
    EXPECT_EQ(unknown.error(), "This drive is no longer connected.");

    offers.volume_added({volume, "PHONE", cards::ScanScope::CameraFolder, false});
    // No list call lies between volume_added and this import, so the drive has not been counted
    // yet. Adding one would remove the case under test.
    auto uncounted = offers.start_import(volume, target);
    ASSERT_FALSE(uncounted.has_value());
    EXPECT_EQ(uncounted.error(), "PHONE is still being looked through.");

    auto ejectable = offers.check_ejectable(volume);
    EXPECT_TRUE(ejectable.has_value());
    // Nothing is there to cancel, as both imports above were refused before they began.
    EXPECT_FALSE(offers.cancel(volume));
}

TEST(CardOffers, ACardLargerThanTheSinksFreeSpaceIsRefusedAndNothingIsCopied) {
    test::ScratchFolder scratch;
    auto installation = installation_in(scratch);
    // 256 * 1024 is 262,144 bytes, about 0.26 MB, which the refusal below rounds to 0.3 MB.
    auto mounted = test::SmallFileSystem::mount(installation.sink, 256 * 1024);
    if (auto* reason = std::get_if<std::string>(&mounted))
        GTEST_SKIP() << "Could not mount a small file system for the Sink (" << *reason
                     << "); this needs root.";
    auto volume = scratch / "media/ada/EOS_DIGITAL";
    // 3,000,000 + 2,000,000 bytes make the 5.0 MB of the message, counted in millions of bytes,
    // not in units of 1,048,576.
    test::write_layout(volume, {{"DCIM/100CANON/MVI_0001.MP4", test::patterned(3'000'000, 1), 1},
                                {"DCIM/100CANON/MVI_0002.MP4", test::patterned(2'000'000, 2), 2}});
    cards::CardOffers offers;
    offers.volume_added({volume, "EOS_DIGITAL", cards::ScanScope::CameraFolder, false});
    ASSERT_EQ(offers.list(installation.ledger)[0]["newFiles"], 2);

    auto started = offers.start_import(
        volume, {installation.sink, scratch / "hollowmere/local/state/staging", installation.ledger, {}});

    ASSERT_FALSE(started.has_value());
    EXPECT_EQ(started.error(), "EOS_DIGITAL: the 2 new files need 5.0 MB; the Sink's disk has 0.3 MB free.");
    // A refusal leaves the card as it was, still offered with both files new.
    Json card = offers.list(installation.ledger)[0];
    EXPECT_EQ(card["state"], "offered");
    EXPECT_EQ(card["newFiles"], 2);
    EXPECT_TRUE(test::file_names(installation.sink).empty());
    EXPECT_FALSE(std::filesystem::exists(installation.ledger));
}

// The process of the bindfs daemon serving `at`, found by its command line; 0 when there is none.
pid_t bindfs_serving(const std::filesystem::path& at) {
    // The error_code overloads keep the walk from throwing; an error ends the loop and the
    // function returns 0.
    std::error_code error;
    std::filesystem::directory_iterator processes("/proc", error);
    for (; !error && processes != std::filesystem::directory_iterator(); processes.increment(error)) {
        // Entries of /proc that are not processes have no cmdline, so the stream stays closed, the
        // command is empty and nothing matches.
        std::ifstream file(processes->path() / "cmdline");
        std::string command((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        // Arguments in cmdline end in a NUL byte. Searching for the path with its NUL keeps /a/EOS
        // from matching /a/EOS_DIGITAL. The name of the matching folder is the process id.
        if (command.starts_with("bindfs") && command.find(at.string() + '\0') != std::string::npos)
            return static_cast<pid_t>(std::stoi(processes->path().filename().string()));
    }
    return 0;
}

// Waits (with a deadline far beyond any real need) until looking at `at` fails with `error_number`.
bool wait_until_stat_fails(const std::filesystem::path& at, int error_number) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    struct stat info;
    // errno is read only after stat has failed, as a successful call leaves an old value there. A
    // failure with another error keeps the wait going.
    while (!(::stat(at.c_str(), &info) != 0 && errno == error_number)) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::yield();
    }
    return true;
}

// How a drive goes away while its folders are being read.
struct GoneCase {
    const char* name;
    bool fuse; // a bindfs mount whose daemon is killed, else a small file system lazily unmounted
};

TEST(CardOffers, ADriveThatGoesAwayWhileItIsLookedThroughSaysSoOnItsCard) {
    const std::vector<GoneCase> cases = {
        {"a FUSE drive whose daemon ends", true},
        {"a drive unmounted lazily", false},
    };
    for (const GoneCase& row : cases) {
        SCOPED_TRACE(row.name);
        test::ScratchFolder scratch;
        auto installation = installation_in(scratch);
        auto volume = scratch / "media/ada/EOS_DIGITAL";
        // Both holders live outside the branches so that the mount lasts through the scan. Only
        // one is filled per row, and both are destroyed before the scratch folder beneath them.
        std::unique_ptr<test::FuseMount> fuse;
        std::unique_ptr<test::SmallFileSystem> small;
        const std::vector<test::LayoutFile> layout = {{"DCIM/100CANON/IMG_0001.JPG", "one", 1},
                                                      {"DCIM/101CANON/IMG_0002.JPG", "two", 2},
                                                      {"DCIM/102CANON/IMG_0003.JPG", "three", 3}};
        if (row.fuse) {
            // Here the files go into the backing folder first and appear through the mount.
            test::write_layout(scratch / "backing", layout);
            auto mounted = test::FuseMount::mount(scratch / "backing", volume);
            if (auto* reason = std::get_if<std::string>(&mounted))
                GTEST_SKIP() << "Could not mount bindfs (" << *reason << ")";
            fuse = std::move(std::get<0>(mounted));
        } else {
            // Here the mount must come first: files written earlier would lie hidden beneath it.
            auto mounted = test::SmallFileSystem::mount(volume, 1 << 20);
            if (auto* reason = std::get_if<std::string>(&mounted))
                GTEST_SKIP() << "Could not mount a small file system (" << *reason << ")";
            small = std::move(std::get<0>(mounted));
            test::write_layout(volume, layout);
        }
        pid_t daemon = row.fuse ? bindfs_serving(volume) : 0;
        // A daemon id of 0 must not reach the kill below, because kill(0, SIGKILL) would hit the
        // test's own process group.
        ASSERT_TRUE(!row.fuse || daemon > 0);
        std::atomic<bool> gone{false};
        // The drive goes once the scan opens the second folder of the camera folder.
        auto held = test::OpenHold::start(volume, "101CANON", [&] {
            // Killing the daemon takes effect a moment later, so that branch waits until stat
            // reports ENOTCONN. MNT_DETACH takes the mount out of the tree at once, even while the
            // scan has folders open in it.
            if (row.fuse)
                gone = ::kill(daemon, SIGKILL) == 0 && wait_until_stat_fails(volume, ENOTCONN);
            else
                gone = ::umount2(volume.c_str(), MNT_DETACH) == 0;
        });
        if (auto* reason = std::get_if<std::string>(&held))
            GTEST_SKIP() << "Could not hold an opening (" << *reason << ")";
        cards::CardOffers offers;
        offers.volume_added({volume, "EOS_DIGITAL", cards::ScanScope::CameraFolder, false});

        // The scan runs inside this call, so the drive disappears before list returns.
        Json card = offers.list(installation.ledger)[0];

        // Without these two checks, a card that failed for some other reason could pass for one
        // whose drive went away.
        EXPECT_TRUE(std::get<0>(held)->acted());
        EXPECT_TRUE(gone.load());
        EXPECT_EQ(card["state"], "failed");
        EXPECT_EQ(card["error"], "This drive is no longer connected.");
        auto refused =
            offers.start_import(volume, {installation.sink, scratch / "holding", installation.ledger, {}});
        // A failed card cannot be imported from, even though volume_removed was not called.
        EXPECT_FALSE(refused.has_value());
    }
}

} // namespace
