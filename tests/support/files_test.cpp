// Whole-file reads and writes on paths that another program may have changed: a FIFO, a link to a device, a
// folder, a file larger than the reader's limit, a link where none may be. Each answers at once with the
// system's words instead of waiting or reading without end.
#include "support/files.h"

#include "common/fifo.h"
#include "common/scratch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

namespace {

namespace fs = std::filesystem;
using support::Links;

std::string outcome_text(const support::Result<std::string>& read) {
    return read ? "content: " + *read : "error: " + read.error();
}

TEST(ReadFile, AnswersAtOnceForWhateverIsAtThePath) {
    test::ScratchFolder scratch;
    scratch.write("settings.env", "SITE_URL=http://example.com/\n");
    scratch.write("nine-bytes", "123456789");
    scratch.write("real/inside.txt", "inside");
    test::make_fifo(scratch / "fifo");
    scratch.make_folder("folder");
    fs::create_symlink(scratch / "settings.env", scratch / "link-to-settings");
    fs::create_symlink("/dev/zero", scratch / "link-to-zero");
    fs::create_symlink(scratch / "fifo", scratch / "link-to-fifo");
    fs::create_symlink(scratch / "real", scratch / "linked-folder");

    struct Case {
        const char* name;
        const char* file;
        size_t limit;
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
        EXPECT_TRUE(test::finishes_despite_fifos({scratch / "fifo"}, [&] {
            answer = outcome_text(support::read_file(scratch / c.file, c.limit, c.links));
        })) << "the read waited for a writer";
        EXPECT_EQ(answer, c.expected);
    }
}

TEST(WriteFile, ReplacesOnlyARegularFile) {
    test::ScratchFolder scratch;
    auto fifo = test::make_fifo(scratch / "desktop.env");
    std::optional<support::Status> written;
    EXPECT_TRUE(test::finishes_despite_fifos({fifo}, [&] {
        written = support::write_file(fifo, "SITE_URL=http://example.com/\n");
    })) << "the write waited for a reader";
    ASSERT_TRUE(written);
    ASSERT_FALSE(*written);
    EXPECT_EQ(written->error(), "No such device or address");
    EXPECT_TRUE(fs::is_fifo(fifo));

    auto folder = scratch.make_folder("a-folder");
    auto into_folder = support::write_file(folder, "x");
    ASSERT_FALSE(into_folder);
    EXPECT_EQ(into_folder.error(), "Is a directory");
}

} // namespace
