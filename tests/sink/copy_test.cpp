// The copy behind staging, called directly: contents and permission bits arrive, an entry that is already
// under the target name is never replaced or followed, and a copy that fails part-way leaves nothing behind.
#include "common/scratch.h"
#include "sink/staging.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <vector>

namespace {

using sink::CopyOutcome;
using test::ScratchFolder;

std::string patterned(size_t size) {
    std::string content(size, '\0');
    for (size_t index = 0; index < size; ++index)
        content[index] = static_cast<char>((index * 131 + index / 4096) & 0xFF);
    return content;
}

struct FileState {
    std::string content;
    std::filesystem::perms permissions;
    std::filesystem::file_time_type modified;
    bool operator==(const FileState&) const = default;
};

FileState state_of(const std::filesystem::path& file) {
    return {ScratchFolder::read_file(file), std::filesystem::status(file).permissions(),
            std::filesystem::last_write_time(file)};
}

std::filesystem::perms permissions_of(const std::filesystem::path& file) {
    return std::filesystem::symlink_status(file).permissions();
}

TEST(CopyNewFile, CopiesContentsAndPermissionBitsAndLeavesTheSourceAlone) {
    struct Row {
        const char* name;
        size_t size;
        std::filesystem::perms permissions;
    };
    using std::filesystem::perms;
    const std::vector<Row> rows = {
        {"one byte, owner only", 1, perms::owner_read | perms::owner_write},
        {"a page, executable", 4096,
         perms::owner_all | perms::group_read | perms::group_exec | perms::others_exec},
        {"more than a buffer and not a multiple of it, read-only", (size_t(1) << 20) * 3 + 3,
         perms::owner_read | perms::group_read | perms::others_read},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ScratchFolder scratch;
        auto source = scratch.write("dropped/file.bin", patterned(row.size));
        std::filesystem::permissions(source, row.permissions);
        FileState before = state_of(source);
        auto target = scratch.make_folder("sink") / "file.bin";

        auto copied = sink::copy_new_file(source, target, scratch / "holding");
        ASSERT_TRUE(copied.has_value()) << copied.error();
        EXPECT_EQ(*copied, CopyOutcome::Copied);
        EXPECT_EQ(ScratchFolder::read_file(target), before.content);
        EXPECT_EQ(permissions_of(target), row.permissions);
        EXPECT_EQ(state_of(source), before);
    }
}

// Whatever turns up under the chosen name after it was found free stays as it is, be it a file or a link that
// would carry the write somewhere else.
TEST(CopyNewFile, NeverReplacesOrFollowsAnEntryUnderTheTargetName) {
    ScratchFolder scratch;
    auto source = scratch.write("dropped/photo.jpg", "ours");
    auto sink_folder = scratch.make_folder("sink");

    auto theirs = scratch.write("sink/photo.jpg", "theirs");
    auto taken = sink::copy_new_file(source, theirs, scratch / "holding");
    ASSERT_TRUE(taken.has_value()) << taken.error();
    EXPECT_EQ(*taken, CopyOutcome::NameTaken);
    EXPECT_EQ(ScratchFolder::read_file(theirs), "theirs");

    auto elsewhere = scratch / "elsewhere.jpg";
    std::filesystem::create_symlink(elsewhere, sink_folder / "linked.jpg");
    auto linked = sink::copy_new_file(source, sink_folder / "linked.jpg", scratch / "holding");
    ASSERT_TRUE(linked.has_value()) << linked.error();
    EXPECT_EQ(*linked, CopyOutcome::NameTaken);
    EXPECT_FALSE(std::filesystem::exists(elsewhere));
    EXPECT_EQ(ScratchFolder::read_file(source), "ours");
}

// A real write failure part-way through: the file-size limit stops the copy after its first bytes.
TEST(CopyNewFile, RemovesTheUnfinishedTargetWhenACopyFailsPartWay) {
    ScratchFolder scratch;
    auto source = scratch.write("dropped/video.mov", patterned(size_t(1) << 20));
    auto target = scratch.make_folder("sink") / "video.mov";

    rlimit saved;
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    auto previous_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = saved;
    limited.rlim_cur = 64 * 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    auto copied = sink::copy_new_file(source, target, scratch / "holding");
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous_handler);

    ASSERT_FALSE(copied.has_value());
    EXPECT_EQ(copied.error(), "File too large");
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(target)));
    EXPECT_EQ(ScratchFolder::read_file(source), patterned(size_t(1) << 20));
}

TEST(CopyNewFile, RefusesSourcesThatAreNotRegularFilesWithoutCreatingATarget) {
    ScratchFolder scratch;
    auto real = scratch.write("dropped/real.jpg", "bytes");
    std::filesystem::create_symlink(real, scratch / "dropped" / "link.jpg");
    ASSERT_EQ(::mkfifo((scratch / "dropped" / "pipe").c_str(), 0600), 0);
    struct Row {
        const char* name;
        std::filesystem::path source;
        std::string error;
    };
    const std::vector<Row> rows = {
        {"missing", scratch / "dropped" / "gone.jpg", "No such file or directory"},
        {"a symbolic link", scratch / "dropped" / "link.jpg", "Too many levels of symbolic links"},
        // Opening a FIFO for reading would wait for a writer; the copy must not.
        {"a FIFO", scratch / "dropped" / "pipe", "It is no longer a regular file"},
    };
    auto sink_folder = scratch.make_folder("sink");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto copied = sink::copy_new_file(row.source, sink_folder / "target", scratch / "holding");
        ASSERT_FALSE(copied.has_value());
        EXPECT_EQ(copied.error(), row.error);
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(sink_folder / "target")));
    }
}

// /proc files report no size and give the kernel copy nothing, yet have content: the buffered loop reads it.
TEST(CopyNewFile, FallsBackToReadingWhenTheKernelCopyFindsNoData) {
    ScratchFolder scratch;
    auto target = scratch / "version";
    auto copied = sink::copy_new_file("/proc/version", target, scratch / "holding");
    ASSERT_TRUE(copied.has_value()) << copied.error();
    EXPECT_EQ(*copied, CopyOutcome::Copied);
    std::string content = ScratchFolder::read_file(target);
    EXPECT_FALSE(content.empty());
    EXPECT_EQ(content, ScratchFolder::read_file("/proc/version"));
}

} // namespace

// A copy given its own permission bits has them when it first bears a name, whichever way it was held: a
// world-writable or setuid source never shows its bits in the folder, not even for a moment.
TEST(PlaceInFolder, GivesTheCopyTheBitsAskedForBeforeItHasAName) {
    ScratchFolder scratch;
    auto source = scratch.write("card/DCIM/IMG_0001.JPG", patterned(70000));
    ASSERT_EQ(::chmod(source.c_str(), 04777), 0);
    std::filesystem::create_directories(scratch / "sink");
    std::vector<mode_t> seen;
    sink::ChunkObserver observer = [&](std::string_view) -> support::Status {
        struct stat info;
        // Until the copy is named, nothing under its final name may exist at all.
        if (::lstat((scratch / "sink" / "IMG_0001.JPG").c_str(), &info) == 0)
            seen.push_back(info.st_mode & 07777);
        return {};
    };
    sink::CopyOptions options{.observer = &observer, .permissions = mode_t(0640)};
    auto placed =
        sink::place_in_folder(source, scratch / "sink", scratch / "holding", "IMG_0001.JPG", options);
    ASSERT_TRUE(placed) << placed.error();
    ASSERT_TRUE(*placed) << placed->error();
    EXPECT_EQ(**placed, "IMG_0001.JPG");
    EXPECT_TRUE(seen.empty());
    struct stat copy;
    ASSERT_EQ(::stat((scratch / "sink" / "IMG_0001.JPG").c_str(), &copy), 0);
    EXPECT_EQ(copy.st_mode & 07777, 0640u);
    EXPECT_EQ(ScratchFolder::read_file(scratch / "sink" / "IMG_0001.JPG"), patterned(70000));
    struct stat original;
    ASSERT_EQ(::stat(source.c_str(), &original), 0);
    EXPECT_EQ(original.st_mode & 07777, 04777u);
}
