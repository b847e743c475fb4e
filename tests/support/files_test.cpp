// Whole-file reads and writes on paths that another program may have changed: a FIFO, a link to a device, a
// folder, a file larger than the reader's limit, a link where none may be. Each answers at once with the
// system's words instead of waiting or reading without end. A write replaces the file whole or not at all,
// even on a full disk.
#include "support/files.h"

#include "common/fifo.h"
#include "common/file_checks.h"
#include "common/scratch.h"
#include "common/small_file_system.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <sys/stat.h>
#include <variant>

namespace {

namespace fs = std::filesystem;
using support::FileAccess;
using support::Links;

// Turns a read into one string so a table needs a single expected column. The prefix keeps a file
// whose content happens to read like an error message apart from a real failure.
std::string outcome_text(const support::Result<std::string>& read) {
    return read ? "content: " + *read : "error: " + read.error();
}

// The entries are made once and the rows just read them, so no row depends on the one before.
TEST(ReadFile, AnswersAtOnceForWhateverIsAtThePath) {
    test::ScratchFolder scratch;
    scratch.write("settings.env", "SITE_URL=http://example.com/\n");
    scratch.write("nine-bytes", "123456789");
    scratch.write("real/inside.txt", "inside");
    test::make_fifo(scratch / "fifo");
    scratch.make_folder("folder");
    fs::create_symlink(scratch / "settings.env", scratch / "link-to-settings");
    // Reading /dev/zero has no end, so a reader that went by content alone would run until it met
    // its limit. The expected answer is about the kind of file, not its size.
    fs::create_symlink("/dev/zero", scratch / "link-to-zero");
    fs::create_symlink(scratch / "fifo", scratch / "link-to-fifo");
    fs::create_symlink(scratch / "real", scratch / "linked-folder");

    struct Case {
        const char* name;
        const char* file;
        // The largest size in bytes that may be read, the limit itself included: nine bytes pass
        // with 9 and fail with 8.
        size_t limit;
        // Refuse covers each part of the path and not just the last: linked-folder/inside.txt ends
        // in a regular file and is still refused for the folder on the way.
        Links links;
        std::string expected;
    } cases[] = {
        {"a regular file", "settings.env", 1024, Links::Follow, "content: SITE_URL=http://example.com/\n"},
        {"exactly the limit", "nine-bytes", 9, Links::Follow, "content: 123456789"},
        {"one byte over the limit", "nine-bytes", 8, Links::Follow, "error: File too large"},
        {"a FIFO nobody writes to", "fifo", 1024, Links::Follow, "error: Not a regular file"},
        {"a link to a FIFO", "link-to-fifo", 1024, Links::Follow, "error: Not a regular file"},
        {"a link to /dev/zero", "link-to-zero", 1024, Links::Follow, "error: Not a regular file"},
        {"a folder", "folder", 1024, Links::Follow, "error: Is a directory"},
        {"missing", "absent", 1024, Links::Follow, "error: No such file or directory"},
        {"a link, followed", "link-to-settings", 1024, Links::Follow,
         "content: SITE_URL=http://example.com/\n"},
        {"a link through a linked folder, followed", "linked-folder/inside.txt", 1024, Links::Follow,
         "content: inside"},
        {"a link where none may be", "link-to-settings", 1024, Links::Refuse,
         "error: Too many levels of symbolic links"},
        {"a linked folder where none may be", "linked-folder/inside.txt", 1024, Links::Refuse,
         "error: Too many levels of symbolic links"},
        {"no link, none allowed", "real/inside.txt", 1024, Links::Refuse, "content: inside"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string answer;
        // The read runs inside a helper that is told of the FIFO and reports whether the call came
        // back by itself. The answer is declared outside the lambda so it can be compared
        // afterwards.
        EXPECT_TRUE(test::finishes_despite_fifos({scratch / "fifo"}, [&] {
            answer = outcome_text(support::read_file(scratch / c.file, c.limit, c.links));
        })) << "the read waited for a writer";
        EXPECT_EQ(answer, c.expected);
    }
}

// The write may not wait for a reader, nor put a regular file in place of the FIFO. A folder is
// refused as well.
TEST(WriteFile, ReplacesOnlyARegularFile) {
    test::ScratchFolder scratch;
    auto fifo = test::make_fifo(scratch / "desktop.env");
    // Optional because the result is set inside the lambda. An empty value would mean the write
    // gave no answer at all, which is checked before the status is looked at.
    std::optional<support::Status> written;
    EXPECT_TRUE(test::finishes_despite_fifos({fifo}, [&] {
        written = support::write_file(fifo, "SITE_URL=http://example.com/\n");
    })) << "the write waited for a reader";
    ASSERT_TRUE(written);
    ASSERT_FALSE(*written);
    // The system's words for ENXIO, which opening a FIFO for writing without blocking gives when
    // nobody reads it.
    EXPECT_EQ(written->error(), "No such device or address");
    EXPECT_TRUE(fs::is_fifo(fifo));

    auto folder = scratch.make_folder("a-folder");
    auto into_folder = support::write_file(folder, "x");
    ASSERT_FALSE(into_folder);
    EXPECT_EQ(into_folder.error(), "Is a directory");
}

// Every name below a folder, relative to it, so that a hidden file left behind anywhere shows.
std::set<std::string> names_below(const fs::path& folder) {
    std::set<std::string> names;
    // Linked folders are listed but not entered. The relative name is worked out from the text of
    // the paths, so a link keeps its own name instead of that of its target.
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder))
        names.insert(entry.path().lexically_relative(folder).string());
    return names;
}

// The mode a new shared file gets. The umask can only be read by setting it, so it is put straight back.
unsigned usual_mode() {
    // Between the two calls the whole process has no mask, so no other thread should be creating
    // files at that moment.
    mode_t mask = ::umask(0);
    ::umask(mask);
    // With a umask of 022 this gives 0666 & ~022 = 0644.
    return 0666 & ~mask;
}

// Each row prepares a folder, writes a.env in it and then checks content, mode, links and the full
// list of names.
TEST(WriteFile, ReplacesTheWholeFileAndLeavesNothingBeside) {
    // The first line is as long as the new content, so writing over the old file without
    // shortening it would leave exactly the comment line behind.
    const std::string old_content =
        "SITE_URL=http://old.example/\n# a longer line than the new content has\n";
    const std::string new_content = "SITE_URL=http://new.example/\n";
    // Returns a function that a row runs later in its own folder. The mode is captured by value
    // because the parameter is gone by then. Setting it explicitly keeps the umask out of the
    // result.
    auto existing = [&](unsigned mode) {
        return [&, mode](const fs::path& folder) {
            test::ScratchFolder::write_file(folder / "a.env", old_content);
            fs::permissions(folder / "a.env", fs::perms(mode));
        };
    };
    struct Case {
        const char* name;
        std::function<void(const fs::path& folder)> make;
        FileAccess access;
        const char* replaced; // the file that gets the content: "a.env" itself, or what a link there names
        unsigned mode;
        // All names expected below the folder afterwards, folders included, so a leftover
        // temporary file fails the row.
        std::set<std::string> names;
        const char* left_alone = nullptr; // a file the write must not touch
    };
    const Case cases[] = {
        {"a new shared file", [](const fs::path&) {}, FileAccess::Shared, "a.env", usual_mode(), {"a.env"}},
        {"a new private file", [](const fs::path&) {}, FileAccess::Private, "a.env", 0600, {"a.env"}},
        {"a shared file keeps its own mode", existing(0640), FileAccess::Shared, "a.env", 0640, {"a.env"}},
        {"a private file readable by all is narrowed",
         existing(0644),
         FileAccess::Private,
         "a.env",
         0600,
         {"a.env"}},
        {"a link into dotfiles: its file is replaced and the link stays",
         [&](const fs::path& folder) {
             test::ScratchFolder::write_file(folder / "dotfiles/a.env", old_content);
             // 0604 is neither the private mode nor the usual 0644, so finding it afterwards shows
             // that the mode was taken from the file behind the link.
             fs::permissions(folder / "dotfiles/a.env", fs::perms(0604));
             // A relative target counts from the folder the link is in, not from the working
             // folder of the test.
             fs::create_symlink("dotfiles/a.env", folder / "a.env");
         },
         FileAccess::Shared,
         "dotfiles/a.env",
         0604,
         {"a.env", "dotfiles", "dotfiles/a.env"}},
        {"a link that leads nowhere yet: its file is created",
         [](const fs::path& folder) {
             // Just the folder is made. The file the link names is missing, and the write has to
             // create it there rather than put a file in place of the link.
             fs::create_directories(folder / "dotfiles");
             fs::create_symlink(folder / "dotfiles/a.env", folder / "a.env");
         },
         FileAccess::Private,
         "dotfiles/a.env",
         0600,
         {"a.env", "dotfiles", "dotfiles/a.env"}},
        {"a file a crashed write left under the hidden name is not touched",
         [&](const fs::path& folder) {
             // Occupies a hidden name beside the target. The write must succeed all the same,
             // leave these bytes alone and add no further name.
             test::ScratchFolder::write_file(folder / ".a.env.1.new", "left behind");
             existing(0644)(folder);
         },
         FileAccess::Shared,
         "a.env",
         0644,
         {".a.env.1.new", "a.env"},
         ".a.env.1.new"},
    };
    test::ScratchFolder scratch;
    int row = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh folder for each row, row-1 onwards, so the list of names holds nothing from
        // earlier rows.
        fs::path folder = scratch.make_folder("row-" + std::to_string(++row));
        c.make(folder);
        auto written = support::write_file(folder / "a.env", new_content, c.access);
        ASSERT_TRUE(written) << written.error();
        EXPECT_EQ(test::ScratchFolder::read_file(folder / c.replaced), new_content);
        EXPECT_EQ(test::permission_bits(folder / c.replaced), c.mode);
        // a.env must be a link in exactly those rows where another file gets the content. The
        // std::string makes this a comparison of text and not of pointers.
        EXPECT_EQ(fs::is_symlink(folder / "a.env"), c.replaced != std::string("a.env"));
        EXPECT_EQ(names_below(folder), c.names);
        if (c.left_alone) {
            EXPECT_EQ(test::ScratchFolder::read_file(folder / c.left_alone), "left behind");
        }
    }
}

// A settings file cut at a block boundary lost every stored entry; on a full disk the old file must stay.
TEST(WriteFile, AFullDiskLeavesTheOldFileByteForByte) {
    // Longer than one block, so that a file cut at a block boundary would show.
    std::string old_content(6000, 'o');
    // Longer than the old content, so overwriting in place would not fit either: with 4096-byte
    // blocks 6000 bytes take two blocks and 9000 need three.
    std::string new_content(9000, 'n');
    struct Case {
        const char* name;
        FileAccess access;
        bool through_link;
    } cases[] = {
        {"a shared file", FileAccess::Shared, false},
        {"a private file", FileAccess::Private, false},
        {"a file reached through a link", FileAccess::Shared, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row gets a new folder and disk, because the disk is filled to the end in every one.
        test::ScratchFolder scratch;
        auto mounted = test::SmallFileSystem::mount(scratch / "disk", 64 * 1024);
        // The skip leaves the whole test and not just this row.
        if (auto* reason = std::get_if<std::string>(&mounted))
            GTEST_SKIP() << "Could not mount a small file system to fill (" << *reason
                         << "); this needs root.";
        // The file that really holds the content. In the link row it lies in dotfiles, and
        // settings.env is added as a link to it after the first write.
        fs::path file = scratch / "disk" / (c.through_link ? "dotfiles/settings.env" : "settings.env");
        fs::create_directories(file.parent_path());
        // Written while there is still room, through the same call that is tested, so the file
        // starts with the mode that call gives it.
        ASSERT_TRUE(support::write_file(file, old_content, c.access));
        if (c.through_link)
            fs::create_symlink("dotfiles/settings.env", scratch / "disk/settings.env");
        // Names and mode are recorded before the disk is filled, so the filler has to be added to
        // the set later.
        std::set<std::string> names = names_below(scratch / "disk");
        unsigned mode = test::permission_bits(file);
        // The test must stop here if the disk is not full, as the write below could then succeed
        // and prove nothing.
        ASSERT_EQ(test::fill_disk(scratch / "disk/filler"), "No space left on device");

        auto written = support::write_file(scratch / "disk/settings.env", new_content, c.access);
        ASSERT_FALSE(written);
        EXPECT_EQ(written.error(), "No space left on device");
        // Compared whole but reported briefly: a printed mismatch would run to pages.
        std::string now = test::ScratchFolder::read_file(file);
        EXPECT_TRUE(now == old_content) << "the old file changed; it now holds " << now.size() << " bytes";
        EXPECT_EQ(test::permission_bits(file), mode);
        EXPECT_EQ(fs::is_symlink(scratch / "disk/settings.env"), c.through_link);
        names.insert("filler");
        // The filler is the single new name allowed. A temporary file left by the failed write
        // would be a second one.
        EXPECT_EQ(names_below(scratch / "disk"), names);
    }
}

} // namespace
