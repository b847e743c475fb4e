// What a scan finds on camera cards, phones and drives: photos, videos and sidecars in capture order, and
// none of the caches, hidden entries and odd files devices and desktops leave beside them.
#include "card_layout.h"
#include "cards/card_scan.h"
#include "common/fifo.h"
#include "common/scratch.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/mount.h>
#include <vector>

namespace {

using cards::ScanScope;
using test::LayoutFile;

// Each test builds a volume from real files in a scratch folder, runs scan_volume on it and
// compares the names it returns, relative to the volume, with an exact list. The table of ScanCase
// rows covers which folders and extensions count in each scope; the later tests cover odd kinds of
// entries, an unreadable volume and folders that loop. A scan returns either its files or an error
// text, so each test checks for a value before reading the files. Entries passed over as
// unreadable come back through an optional third argument.
struct ScanCase {
    const char* name;
    std::vector<LayoutFile> layout;
    ScanScope scope;
    std::vector<std::string> expected;
};

// Expected names run by capture minute first, then by name where minutes are equal. IMG_0001 at
// minute 1 comes before IMG_0002 at minute 2 although it is written later, and within minute 1 the
// order is CR3, JPG, xmp.
TEST(ScanVolume, FindsCameraFilesInCaptureOrderAndPassesOverTheRest) {
    const std::vector<ScanCase> cases = {
        {"a camera card with RAW and JPEG pairs and their sidecars",
         {{"DCIM/100CANON/IMG_0002.CR3", "raw 2", 2},
          {"DCIM/100CANON/IMG_0002.JPG", "jpeg 2", 2},
          {"DCIM/100CANON/IMG_0001.CR3", "raw 1", 1},
          {"DCIM/100CANON/IMG_0001.JPG", "jpeg 1", 1},
          {"DCIM/100CANON/IMG_0001.xmp", "sidecar 1", 1},
          {"DCIM/101CANON/MVI_0003.MP4", "video", 3},
          {"DCIM/101CANON/MVI_0003.THM", "thumbnail sidecar", 3},
          {"MISC/AUTPRINT.MRK", "print order", 0},
          {"PRIVATE/notes.jpg", "outside the camera folder", 0}},
         ScanScope::CameraFolder,
         {"DCIM/100CANON/IMG_0001.CR3", "DCIM/100CANON/IMG_0001.JPG", "DCIM/100CANON/IMG_0001.xmp",
          "DCIM/100CANON/IMG_0002.CR3", "DCIM/100CANON/IMG_0002.JPG", "DCIM/101CANON/MVI_0003.MP4",
          "DCIM/101CANON/MVI_0003.THM"}},
        {"a phone with thumbnail caches and a lower-case camera folder",
         {{"dcim/Camera/PXL_20260101_0900.jpg", "photo", 5},
          {"dcim/Camera/PXL_20260101_0901.mp4", "video", 6},
          {"dcim/Camera/IMG_0004.HEIC", "heic", 4},
          {"dcim/Camera/IMG_0004.AAE", "edits", 4},
          {"dcim/.thumbnails/1700000000.jpg", "cached", 1},
          {"dcim/Camera/.pending-1700-PXL.jpg", "unfinished", 2},
          {"dcim/Camera/._PXL_20260101_0900.jpg", "resource fork", 3},
          {"Android/data/app/cache.jpg", "an app's cache", 0}},
         ScanScope::CameraFolder,
         {"dcim/Camera/IMG_0004.AAE", "dcim/Camera/IMG_0004.HEIC", "dcim/Camera/PXL_20260101_0900.jpg",
          "dcim/Camera/PXL_20260101_0901.mp4"}},
        {"a drive the person picked: the whole volume, without the desktops' hidden folders",
         {{"Holiday/beach.jpg", "beach", 2},
          {"Holiday/film.mov", "film", 3},
          {"Holiday/list.txt", "not a photo", 1},
          {"DCIM/100MSDCF/DSC00001.ARW", "raw", 1},
          {".Trashes/501/old.jpg", "deleted", 0},
          {".Spotlight-V100/Store-V2/x.jpg", "index", 0},
          {".hidden.jpg", "hidden", 0}},
         ScanScope::WholeVolume,
         {"DCIM/100MSDCF/DSC00001.ARW", "Holiday/beach.jpg", "Holiday/film.mov"}},
        {"a volume without a camera folder offers nothing of its own accord",
         {{"Photos/a.jpg", "a", 1}},
         ScanScope::CameraFolder,
         {}},
    };
    for (const ScanCase& row : cases) {
        SCOPED_TRACE(row.name);
        test::ScratchFolder scratch;
        auto volume = scratch.make_folder("volume");
        test::write_layout(volume, row.layout);
        auto scanned = cards::scan_volume(volume, row.scope);
        // The volume without a camera folder must pass this too: it yields an empty list, not an
        // error.
        ASSERT_TRUE(scanned.has_value()) << scanned.error();
        // Comparing vectors checks the order as well as the set of names.
        EXPECT_EQ(test::names_of(*scanned), row.expected);
    }
}

TEST(ScanVolume, PassesOverLinksFifosFoldersAndEmptyFiles) {
    test::ScratchFolder scratch;
    auto volume = scratch.make_folder("card");
    // EMPTY.JPG has a fitting name, place and time, so only its size of 0 can keep it out.
    test::write_layout(volume, {{"DCIM/100GOPRO/GOPR0001.JPG", "real", 1},
                                {"DCIM/100GOPRO/EMPTY.JPG", "", 2},
                                {"elsewhere/outside.jpg", "outside the camera folder", 3}});
    // The link, the pipe and the folder all end in .JPG, so their kind and not their name has to
    // rule them out.
    std::filesystem::create_symlink(volume / "DCIM/100GOPRO/GOPR0001.JPG", volume / "DCIM/100GOPRO/LINK.JPG");
    // Following this link would bring in outside.jpg, which lies outside DCIM and would show up as
    // an extra name.
    std::filesystem::create_directory_symlink(volume / "elsewhere", volume / "DCIM/linked-folder");
    // A plain open of a pipe for reading blocks until something writes to it, so a scan that
    // opened this one could hang.
    test::make_fifo(volume / "DCIM/100GOPRO/PIPE.JPG");
    std::filesystem::create_directories(volume / "DCIM/100GOPRO/FOLDER.JPG");

    auto scanned = cards::scan_volume(volume, ScanScope::CameraFolder);

    ASSERT_TRUE(scanned.has_value()) << scanned.error();
    // An ASSERT, because the lines below index the first element.
    ASSERT_EQ(test::names_of(*scanned), std::vector<std::string>{"DCIM/100GOPRO/GOPR0001.JPG"});
    EXPECT_EQ((*scanned)[0].path, volume / "DCIM/100GOPRO/GOPR0001.JPG");
    // "real" is 4 bytes long.
    EXPECT_EQ((*scanned)[0].size, 4u);
    // Times are in nanoseconds: minute 1 is 1,780,000,060 seconds, times 1,000,000,000.
    EXPECT_EQ((*scanned)[0].modified, test::capture_seconds(1) * 1'000'000'000);
}

TEST(ScanVolume, AVolumeThatCannotBeReadSaysWhich) {
    test::ScratchFolder scratch;
    auto scanned = cards::scan_volume(scratch / "gone", ScanScope::WholeVolume);
    ASSERT_FALSE(scanned.has_value());
    // The message names the full path of the volume, followed by the system's text for ENOENT.
    EXPECT_EQ(scanned.error(),
              "Could not read " + (scratch / "gone").string() + ": No such file or directory");
}

// Every entry the scan passed over as unreadable, as "name: reason".
std::vector<std::string> skipped_lines(const std::vector<cards::SkippedEntry>& skipped) {
    std::vector<std::string> lines;
    for (const cards::SkippedEntry& entry : skipped)
        lines.push_back(entry.name + ": " + entry.reason);
    return lines;
}

TEST(ScanVolume, FollowsFoldersAsDeepAsTheyGoAndListsWhatItSkipsWithTheReason) {
    test::ScratchFolder scratch;
    auto volume = scratch.make_folder("card");
    // Deeper than any limit a scan could set itself: a phone's app folders nest this far.
    std::string deep = "DCIM";
    // Builds DCIM/0/1 and so on down to 39, which puts deep.jpg forty folders below DCIM.
    for (int level = 0; level < 40; ++level)
        deep += "/" + std::to_string(level);
    test::write_layout(volume, {{"DCIM/100CANON/IMG_0001.JPG", "first", 1}, {deep + "/deep.jpg", "deep", 2}});
    // A folder bound into itself leads back to where the scan already is.
    auto inner = scratch.make_folder("card/DCIM/100CANON/again");
    // A bind mount looks like an ordinary folder, so passing over symbolic links does not help
    // here. Inside again, DCIM's contents appear once more, again included, and a scan that kept
    // descending would meet IMG_0001.JPG a second time.
    if (::mount((volume / "DCIM").c_str(), inner.c_str(), nullptr, MS_BIND, nullptr) != 0)
        GTEST_SKIP() << "Could not bind a folder into itself (" << std::strerror(errno)
                     << "); this needs root.";
    std::vector<cards::SkippedEntry> skipped;

    auto scanned = cards::scan_volume(volume, ScanScope::CameraFolder, &skipped);

    ::umount2(inner.c_str(), MNT_DETACH);
    // The bind is undone before this line because a failed ASSERT returns at once and would leave
    // it mounted.
    ASSERT_TRUE(scanned.has_value()) << scanned.error();
    EXPECT_EQ(test::names_of(*scanned),
              (std::vector<std::string>{"DCIM/100CANON/IMG_0001.JPG", deep + "/deep.jpg"}));
    // Exactly one line is expected: the loop is noticed at its first folder and reported once,
    // while the scan itself still succeeds.
    EXPECT_EQ(skipped_lines(skipped),
              std::vector<std::string>{"DCIM/100CANON/again: It leads back to a folder that holds it."});
}

} // namespace
