// Staging dropped files through the command surface against the reference kit: free names in the Sink, one
// message per refused file in drop order, the originals untouched, and the snapshot that comes back.
#include "common/invoke.h"
#include "common/small_file_system.h"
#include "sink_installation.h"
#include "sink_watcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <variant>
#include <vector>

namespace {

using support::Json;
using test::ScratchFolder;

// Builds the arguments of one stage_sink_files call. The paths keep the order of the vector, which
// the tests rely on when they compare staged names and messages in drop order. Starting from
// Json::array() makes an empty vector an empty list rather than null.
Json stage_call(const std::filesystem::path& root, const std::vector<std::filesystem::path>& paths) {
    Json list = Json::array();
    for (const auto& path : paths)
        list.push_back(path.string());
    return {{"instancePath", root.string()}, {"paths", list}};
}

// Works out where the kit's inbox lies and creates nothing. A test that puts entries there through
// std::filesystem has to make the folder first.
std::filesystem::path inbox_of(const std::filesystem::path& root) {
    return root / "local" / "sink" / "inbox";
}

// One naming case: what lies in the Sink beforehand, the name that is dropped and the name its
// copy must get.
struct CollisionRow {
    const char* name;
    // What the Sink already holds: a file, a folder ("name/") or a link that leads nowhere ("name@").
    std::vector<std::string> in_sink;
    std::string dropped;
    // Numbering starts at 2, since the plain name counts as the first. With photo.jpg and
    // photo-2.jpg taken, the next free name is photo-3.jpg.
    std::string expected;
};

// Each row gets an installation of its own, so the names taken in one row cannot push another row
// to a different number. The calls are collected first and sent together, and answers, roots and
// rows are then matched by index.
TEST(StageSinkFiles, StoresEachFileUnderAFreeName) {
    const std::vector<CollisionRow> rows = {
        {"a free name", {}, "photo.jpg", "photo.jpg"},
        {"the name and its first number taken", {"photo.jpg", "photo-2.jpg"}, "photo.jpg", "photo-3.jpg"},
        {"the first free number, not the highest", {"a.txt", "a-3.txt"}, "a.txt", "a-2.txt"},
        {"only the last extension counts", {"archive.tar.gz"}, "archive.tar.gz", "archive.tar-2.gz"},
        {"dots inside the stem", {"my.holiday.jpeg"}, "my.holiday.jpeg", "my.holiday-2.jpeg"},
        {"no extension", {"notes"}, "notes", "notes-2"},
        {"a leading dot is part of the stem", {".profile"}, ".profile", ".profile-2"},
        {"a folder under the name", {"photo.jpg/"}, "photo.jpg", "photo-2.jpg"},
        // Looks free (nothing to read behind it) but cannot be created: the next name is taken instead.
        {"a link that leads nowhere under the name", {"photo.jpg@"}, "photo.jpg", "photo-2.jpg"},
    };
    ScratchFolder scratch;
    std::vector<std::filesystem::path> roots;
    std::vector<test::Call> calls;
    for (size_t index = 0; index < rows.size(); ++index) {
        const CollisionRow& row = rows[index];
        auto root = test::make_kit_installation(scratch, "installation-" + std::to_string(index));
        auto inbox = inbox_of(root);
        // The folders and links below are made with calls that do not create missing parents, so
        // the inbox has to exist first.
        std::filesystem::create_directories(inbox);
        for (const std::string& entry : row.in_sink) {
            // The last character of an entry picks its kind and is cut off to get the name:
            // "photo.jpg/" becomes a folder photo.jpg, "photo.jpg@" a link photo.jpg, and anything
            // else a file whose content names its entry.
            if (entry.ends_with("/"))
                std::filesystem::create_directory(inbox / entry.substr(0, entry.size() - 1));
            else if (entry.ends_with("@"))
                std::filesystem::create_symlink(root / "outside" / "target",
                                                inbox / entry.substr(0, entry.size() - 1));
            else
                ScratchFolder::write_file(inbox / entry, "theirs: " + entry);
        }
        // The drop folder carries the row's index because several rows drop the same name. The
        // content carries the row's title, so a file read back from the Sink shows whose it is.
        auto dropped = ScratchFolder::write_file(scratch / ("drop-" + std::to_string(index)) / row.dropped,
                                                 "ours: " + std::string(row.name));
        roots.push_back(root);
        calls.push_back({"stage_sink_files", stage_call(root, {dropped})});
    }
    auto answers = test::invoke_calls({}, calls);
    ASSERT_EQ(answers.size(), rows.size());
    for (size_t index = 0; index < rows.size(); ++index) {
        const CollisionRow& row = rows[index];
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(answers[index].contains("ok")) << answers[index];
        const Json& snapshot = answers[index]["ok"];
        EXPECT_EQ(snapshot["staged_files"], Json::array({row.expected}));
        EXPECT_EQ(snapshot["stage_errors"], Json::array());
        EXPECT_EQ(snapshot["sink_path"], inbox_of(roots[index]).string());
        auto inbox = inbox_of(roots[index]);
        // The name in the answer is not enough: the bytes under it must be those this row dropped.
        EXPECT_EQ(ScratchFolder::read_file(inbox / row.expected), "ours: " + std::string(row.name));
        for (const std::string& entry : row.in_sink) {
            // A folder or a link to nothing has no content to compare, so just the plain files are
            // read back, to show that no copy replaced them.
            if (!entry.ends_with("/") && !entry.ends_with("@")) {
                EXPECT_EQ(ScratchFolder::read_file(inbox / entry), "theirs: " + entry);
            }
        }
        // Neither outside nor the target inside it is created by this test, so a folder of that
        // name means something was made by way of the link.
        EXPECT_FALSE(std::filesystem::exists(roots[index] / "outside")) << "a copy went through a link";
    }
}

// What a dropped file looked like before the call, kept so that expect_unchanged can compare it
// afterwards.
struct Original {
    std::filesystem::path path;
    std::string content;
    std::filesystem::perms permissions;
    // Holds the default time for a symbolic link, as remember does not ask for a link's time.
    std::filesystem::file_time_type modified;
};

// Looks at the entry itself with symlink_status, so a file that was swapped for a link shows up in
// the permissions and the time even if the content is equal. last_write_time follows links, which
// is why a link gets a default time instead. The path has to exist, since last_write_time throws
// when it does not.
Original remember(const std::filesystem::path& path) {
    auto status = std::filesystem::symlink_status(path);
    return {path, ScratchFolder::read_file(path), status.permissions(),
            std::filesystem::is_symlink(status) ? std::filesystem::file_time_type()
                                                : std::filesystem::last_write_time(path)};
}

// Takes the same record again and compares field by field. Staging that changed the bytes, mode or
// modification time of a dropped file shows here, with the path in the trace.
void expect_unchanged(const std::vector<Original>& originals) {
    for (const Original& original : originals) {
        SCOPED_TRACE(original.path);
        Original now = remember(original.path);
        EXPECT_EQ(now.content, original.content);
        EXPECT_EQ(now.permissions, original.permissions);
        EXPECT_EQ(now.modified, original.modified);
    }
}

// Good and refused files alternate in the drop, so the order of both lists is put to the test. Two
// of the good files share a name and come from different folders, which makes the second one take
// a number within the same call.
TEST(StageSinkFiles, StagesTheGoodFilesOfAMixedDropAndListsTheOthersInOrder) {
    ScratchFolder scratch;
    auto root = test::make_kit_installation(scratch);
    using std::filesystem::perms;
    auto album = scratch.make_folder("drop/album");
    auto first = scratch.write("drop/a/photo.jpg", "first photo");
    // Mode 0640 here and 0755 for the second photo: two different modes, so a copy that got a
    // fixed mode or the other file's mode would show.
    std::filesystem::permissions(first, perms::owner_read | perms::owner_write | perms::group_read);
    auto link = scratch / "drop" / "link.jpg";
    // The link leads to a good file, so the refusal can come just from its being a link and not
    // from what lies behind it.
    std::filesystem::create_symlink(first, link);
    auto empty = scratch.write("drop/empty.txt", "");
    auto second = scratch.write("drop/b/photo.jpg", "second photo");
    std::filesystem::permissions(second, perms::owner_all | perms::group_read | perms::group_exec |
                                             perms::others_read | perms::others_exec);
    auto missing = scratch / "drop" / "missing.jpg";
    auto notes = scratch.write("drop/notes", "a note");
    // The order matters: entries 0 and 1 are the two photos, whose modes are compared with the
    // copies below. The link and the folder are checked by type at the end.
    std::vector<Original> originals = {remember(first), remember(second), remember(notes), remember(empty)};

    auto answer = test::invoke({}, "stage_sink_files",
                               stage_call(root, {album, first, link, empty, second, missing, notes}));
    ASSERT_TRUE(answer.contains("ok")) << answer;
    const Json& snapshot = answer["ok"];
    EXPECT_EQ(snapshot["staged_files"], Json::array({"photo.jpg", "photo-2.jpg", "notes"}));
    // One message for each refused path, in the order album, link, empty, missing, although good
    // files lie between them in the drop.
    EXPECT_EQ(
        snapshot["stage_errors"],
        Json::array({album.string() + " is not a file.",
                     link.string() + " is a symbolic link and was skipped.", empty.string() + " is empty.",
                     "Could not read " + missing.string() + ": No such file or directory"}));
    // The snapshot is the one taken after the copies: the kit already sees them as one queued batch.
    EXPECT_EQ(snapshot["summary"]["queued"], 1);
    // Stops the test unless there is exactly one job, because the next check reads element 0. The
    // job counts 3 files, those copied, and leaves out the four refused ones.
    ASSERT_EQ(snapshot["jobs"].size(), 1u);
    EXPECT_EQ(snapshot["jobs"][0]["total_files"], 3);
    // The two keys close the document.
    std::vector<std::string> keys;
    for (const auto& item : snapshot.items())
        keys.push_back(item.key());
    // The size is unsigned, so with fewer than two keys the subtraction below would wrap around
    // and index far outside the vector.
    ASSERT_GE(keys.size(), 2u);
    EXPECT_EQ(keys[keys.size() - 2], "staged_files");
    EXPECT_EQ(keys.back(), "stage_errors");

    auto inbox = inbox_of(root);
    std::vector<std::string> in_sink;
    for (const auto& entry : std::filesystem::directory_iterator(inbox))
        in_sink.push_back(entry.path().filename());
    // A directory iterator gives no fixed order. After sorting, photo-2.jpg comes before photo.jpg
    // because '-' sorts before '.'. Comparing the whole listing also shows any temporary file left
    // behind.
    std::sort(in_sink.begin(), in_sink.end());
    EXPECT_EQ(in_sink, (std::vector<std::string>{"notes", "photo-2.jpg", "photo.jpg"}));
    EXPECT_EQ(ScratchFolder::read_file(inbox / "photo.jpg"), "first photo");
    // The copy takes over the mode of its source, here 0640, rather than a default one.
    EXPECT_EQ(std::filesystem::status(inbox / "photo.jpg").permissions(), originals[0].permissions);
    EXPECT_EQ(ScratchFolder::read_file(inbox / "photo-2.jpg"), "second photo");
    EXPECT_EQ(std::filesystem::status(inbox / "photo-2.jpg").permissions(), originals[1].permissions);

    expect_unchanged(originals);
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_TRUE(std::filesystem::is_directory(album));
}

// When no file of a drop can be staged, the call answers with an error instead of a snapshot, and
// the message is that of the first refused path. The rows share one installation, since none of
// them may leave anything in it.
TEST(StageSinkFiles, FailsWithTheFirstMessageWhenNothingIsStaged) {
    ScratchFolder scratch;
    auto root = test::make_kit_installation(scratch);
    auto empty = scratch.write("drop/empty.txt", "");
    auto folder = scratch.make_folder("drop/album");
    auto link = scratch / "drop" / "link.jpg";
    std::filesystem::create_symlink(scratch.write("drop/real.jpg", "bytes"), link);
    auto plain_file = scratch.write("drop/plain.txt", "bytes");
    // The NUL is appended as a string of length one, because a literal holding it would be cut
    // there when turned into a std::string. The full text, tail included, must come back in the
    // message.
    std::string with_nul = (scratch / "drop" / "real.jpg").string() + std::string(1, '\0') + "tail";
    struct Row {
        const char* name;
        // Ready-made JSON instead of file paths, so the loop below puts the arguments together
        // itself and does not go through stage_call.
        Json paths;
        std::string message;
    };
    const std::vector<Row> rows = {
        {"no paths", Json::array(), "Drop at least one file into Hollowmere Desktop."},
        {"one empty file", Json::array({empty.string()}), empty.string() + " is empty."},
        {"a folder", Json::array({folder.string()}), folder.string() + " is not a file."},
        {"a symbolic link", Json::array({link.string()}),
         link.string() + " is a symbolic link and was skipped."},
        {"an empty file before a folder", Json::array({empty.string(), folder.string()}),
         empty.string() + " is empty."},
        {"a path through a file", Json::array({(plain_file / "inner").string()}),
         "Could not read " + (plain_file / "inner").string() + ": Not a directory"},
        // Read only up to the NUL, this would name real.jpg, which is a good file.
        {"a path with a NUL", Json::array({with_nul}), "Could not read " + with_nul + ": Invalid argument"},
    };
    std::vector<test::Call> calls;
    for (const Row& row : rows)
        calls.push_back({"stage_sink_files", {{"instancePath", root.string()}, {"paths", row.paths}}});
    auto answers = test::invoke_calls({}, calls);
    ASSERT_EQ(answers.size(), rows.size());
    for (size_t index = 0; index < rows.size(); ++index) {
        SCOPED_TRACE(rows[index].name);
        // The whole answer is compared, so an error that also carried parts of a snapshot would
        // fail.
        EXPECT_EQ(answers[index], test::error(rows[index].message));
    }
    // Covers all rows at once. is_empty throws for a folder that does not exist, so the inbox must
    // be there by now although this test does not create it itself.
    EXPECT_TRUE(std::filesystem::is_empty(inbox_of(root)));
}

// Running out of names is not treated like a refused file: it ends the whole call with an error
// and no list of messages. The good file before it and the later file after it show where the work
// stopped.
TEST(StageSinkFiles, StopsWhenNoNumberedNameIsLeft) {
    ScratchFolder scratch;
    auto root = test::make_kit_installation(scratch);
    auto inbox = inbox_of(root);
    ScratchFolder::write_file(inbox / "n.txt", "taken");
    // Together with n.txt this takes 9999 names: the plain one and the numbers 2 to 9999. One gap
    // would give the dropped n.txt a place and the call would succeed.
    for (int number = 2; number <= 9999; ++number)
        ScratchFolder::write_file(inbox / ("n-" + std::to_string(number) + ".txt"), "taken");
    auto good = scratch.write("drop/good.jpg", "good");
    auto crowded = scratch.write("drop/n.txt", "one too many");
    auto later = scratch.write("drop/later.jpg", "later");

    EXPECT_EQ(test::invoke({}, "stage_sink_files", stage_call(root, {good, crowded, later})),
              test::error("Hollowmere could not choose a free name in the Sink."));
    // What was copied before stays for the next worker run; nothing after it is copied.
    EXPECT_EQ(ScratchFolder::read_file(inbox / "good.jpg"), "good");
    // Shows that the search ends at 9999 and does not go on to a five-digit number.
    EXPECT_FALSE(std::filesystem::exists(inbox / "n-10000.txt"));
    EXPECT_FALSE(std::filesystem::exists(inbox / "later.jpg"));
}

// The Sink script's answers around the copies, scripted.
TEST(StageSinkFiles, BuildsItsAnswerOnTheFinalStatus) {
    // One scripted reply to the final status request and the answer the command must build from
    // it.
    struct Row {
        const char* name;
        std::string status_output;
        std::string status_error;
        // The exit code is given as text and handed to script_answer with the two outputs. A "1"
        // with words in status_error must turn into an error of those words, without the line
        // break.
        std::string status_exit;
        Json expected;
    };
    // A null status is taken like an empty object, to which the two staging keys are added. An
    // array is neither null nor an object and is refused.
    const std::vector<Row> rows = {
        {"a status of null", "null", "", "0",
         test::ok(Json::parse(R"({"staged_files": ["photo.jpg"], "stage_errors": []})"))},
        {"keys the script already sent are replaced in place",
         R"({"staged_files": ["old"], "sink_path": "/s", "stage_errors": ["old"], "extra": 1})", "", "0",
         test::ok(Json::parse(
             R"({"staged_files": ["photo.jpg"], "sink_path": "/s", "stage_errors": [], "extra": 1})"))},
        {"a status that fails", "", "The Sink is locked.\n", "1", test::error("The Sink is locked.")},
        {"a status that is not an object", "[1, 2]", "", "0",
         test::error("The Sink returned an invalid status update.")},
    };
    ScratchFolder scratch;
    std::vector<std::filesystem::path> roots;
    std::vector<test::Call> calls;
    for (size_t index = 0; index < rows.size(); ++index) {
        // The scripted replies belong to one root, so each row needs its own installation to get
        // its own status.
        auto root =
            test::make_fixture_installation(scratch, "sink_answers_from_files.py", std::to_string(index));
        // The path given here decides where the copy goes, and the last check of the test looks
        // for it there.
        test::script_answer(root, "ensure", Json{{"sink_path", (root / "inbox").string()}}.dump());
        test::script_answer(root, "status", rows[index].status_output, rows[index].status_error,
                            rows[index].status_exit);
        auto dropped = scratch.write("drop-" + std::to_string(index) + "/photo.jpg", "jpeg bytes");
        roots.push_back(root);
        calls.push_back({"stage_sink_files", stage_call(root, {dropped})});
    }
    auto answers = test::invoke_calls({}, calls);
    ASSERT_EQ(answers.size(), rows.size());
    for (size_t index = 0; index < rows.size(); ++index) {
        SCOPED_TRACE(rows[index].name);
        // Compared as serialized text so that the place of a key counts too: in the second row
        // stage_errors has to stay ahead of extra, where the script had put it.
        EXPECT_EQ(support::to_json_text(answers[index]), support::to_json_text(rows[index].expected));
        // The copy is made before the final status, whatever that says.
        EXPECT_EQ(ScratchFolder::read_file(roots[index] / "inbox" / "photo.jpg"), "jpeg bytes");
    }
}

// A large file is written where nobody can see it and only then given its name, so an import worker that is
// already running never picks up half a file. The kernel tells of every write under a name in the Sink, so
// a copy into the named file would show, however fast it ran.
TEST(StageSinkFiles, NoFileAppearsInTheSinkBeforeItIsComplete) {
    ScratchFolder scratch;
    auto root = test::make_kit_installation(scratch);
    auto inbox = inbox_of(root);
    std::filesystem::create_directories(inbox);
    // Takes the plain name beforehand, so the large file has to go through numbering as well and
    // must end as video-2.mov.
    ScratchFolder::write_file(inbox / "video.mov", "theirs");
    // 48 MiB, or 50,331,648 bytes.
    constexpr size_t large = size_t(48) << 20;
    std::string content(large, '\0');
    // Marks the first byte of each 4096-byte block with the block's number, so lost or swapped
    // blocks show in the comparison. Index 8192 gets 2. The value wraps after 256 blocks, so the
    // pattern repeats every 1 MiB.
    for (size_t index = 0; index < large; index += 4096)
        content[index] = static_cast<char>(index >> 12);
    auto video = scratch.write("drop/video.mov", content);
    ::chmod(video.c_str(), 0640);
    auto note = scratch.write("drop/note.txt", "a short note");

    // Started after the existing video.mov is written, so that write is not counted, and before
    // the call, so nothing the call does is missed. It is stopped before its records are read.
    test::SinkWatcher watcher(inbox);
    auto answer = test::invoke({}, "stage_sink_files", stage_call(root, {video, note}));
    watcher.stop();

    ASSERT_TRUE(answer.contains("ok")) << answer;
    EXPECT_EQ(answer["ok"]["staged_files"], Json::array({"video-2.mov", "note.txt"}));
    auto appeared = watcher.sizes_on_appearance();
    // A file must have its full size at the moment its name shows: 50,331,648 bytes for the video
    // and 12 for the note. One created under its name and filled afterwards could show up shorter.
    EXPECT_EQ(appeared,
              (std::map<std::string, off_t>{{"video-2.mov", off_t(large)}, {"note.txt", off_t(12)}}));
    // Writes under other names are allowed, as a copy may be prepared under a temporary one. Only
    // these three names must not be written to while the call runs.
    std::set<std::string> visible = {"video.mov", "video-2.mov", "note.txt"};
    for (const std::string& name : watcher.written_names())
        EXPECT_FALSE(visible.contains(name)) << name << " was written to while it had its name";
    EXPECT_EQ(ScratchFolder::read_file(inbox / "video-2.mov"), content);
    EXPECT_EQ(std::filesystem::status(inbox / "video-2.mov").permissions(),
              std::filesystem::status(video).permissions());
    EXPECT_EQ(ScratchFolder::read_file(inbox / "video.mov"), "theirs");
}

// A Sink on a nearly full disk: each file that does not fit gets its own message, leaves nothing behind, and
// the files after it are still staged where they fit.
TEST(StageSinkFiles, AFileThatDoesNotFitLeavesNothingAndTheOthersAreStaged) {
    ScratchFolder scratch;
    auto root = test::make_fixture_installation(scratch, "sink_answers_from_files.py");
    // Lies inside the folder the small disk is mounted on. The test does not create it, so staging
    // has to.
    auto inbox = scratch / "small-disk" / "inbox";
    // A disk of 1 MiB. The result holds either the mount or the reason it failed as a string. It
    // is declared after scratch and so is destroyed before the folder it is mounted on.
    auto mounted = test::SmallFileSystem::mount(scratch / "small-disk", 1 << 20);
    if (auto* reason = std::get_if<std::string>(&mounted))
        GTEST_SKIP() << "Could not mount a small file system to fill (" << *reason << "); this needs root.";
    test::script_answer(root, "ensure", Json{{"sink_path", inbox.string()}}.dump());
    test::script_answer(root, "status", "{}");
    // The small file and the last one need 64 KiB and 128 KiB and fit together. The two between
    // them, 3 MiB and 5 MiB, are larger than the whole disk and fail however much is free.
    auto small = scratch.write("drop/small.txt", std::string(64 * 1024, 's'));
    auto large = scratch.write("drop/large.mov", std::string(3 << 20, 'l'));
    auto larger = scratch.write("drop/larger.mov", std::string(5 << 20, 'L'));
    auto after = scratch.write("drop/after.txt", std::string(128 * 1024, 'a'));
    std::vector<Original> originals = {remember(small), remember(large), remember(larger), remember(after)};

    auto answer = test::invoke({}, "stage_sink_files", stage_call(root, {small, large, larger, after}));
    ASSERT_TRUE(answer.contains("ok")) << answer;
    EXPECT_EQ(answer["ok"]["staged_files"], Json::array({"small.txt", "after.txt"}));
    EXPECT_EQ(answer["ok"]["stage_errors"],
              Json::array({"Could not add " + large.string() + ": No space left on device",
                           "Could not add " + larger.string() + ": No space left on device"}));
    std::vector<std::string> in_sink;
    // The iterator lists hidden names too, so a partial copy under a temporary name would appear
    // here.
    for (const auto& entry : std::filesystem::directory_iterator(inbox))
        in_sink.push_back(entry.path().filename());
    std::sort(in_sink.begin(), in_sink.end());
    EXPECT_EQ(in_sink, (std::vector<std::string>{"after.txt", "small.txt"}));
    EXPECT_EQ(ScratchFolder::read_file(inbox / "after.txt"), std::string(128 * 1024, 'a'));
    struct statvfs space;
    // The structure is not initialised, so the numbers below may be used only if this call
    // succeeded.
    ASSERT_EQ(::statvfs(inbox.c_str(), &space), 0);
    // Used blocks times block size. The two staged files take 192 KiB, and the limit of 512 KiB
    // leaves room for what the file system itself needs. This also finds space held by a copy that
    // has no name and so is absent from the listing.
    EXPECT_LT((space.f_blocks - space.f_bfree) * space.f_frsize, size_t(512 * 1024))
        << "the copies that failed still hold space";
    expect_unchanged(originals);
}

// The script answers with a folder below a regular file, which cannot be made. No status is
// scripted because the call has to fail before it asks for one.
TEST(StageSinkFiles, ReportsASinkFolderThatCannotBeCreated) {
    ScratchFolder scratch;
    auto root = test::make_fixture_installation(scratch, "sink_answers_from_files.py");
    ScratchFolder::write_file(root / "blocker", "a file where a folder should be");
    test::script_answer(root, "ensure", Json{{"sink_path", (root / "blocker" / "inbox").string()}}.dump());
    auto dropped = scratch.write("drop/photo.jpg", "jpeg bytes");
    EXPECT_EQ(test::invoke({}, "stage_sink_files", stage_call(root, {dropped})),
              test::error("Could not prepare the Sink: Not a directory"));
}

} // namespace
