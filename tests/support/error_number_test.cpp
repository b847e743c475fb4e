// A failed system call reaches the caller with its errno beside the sentence, whichever support call made it,
// so that callers tell causes apart by number; and a file read through leaves its access time as it was
// where the system allows, and is still read where it does not.
#include "support/files.h"
#include "support/open_beneath.h"
#include "support/process.h"

#include "common/fifo.h"
#include "common/scratch.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <linux/capability.h>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using support::Links;

std::string read_all(int descriptor) {
    std::string content;
    char buffer[256];
    for (ssize_t got; (got = ::read(descriptor, buffer, sizeof buffer)) > 0;)
        content.append(buffer, static_cast<size_t>(got));
    return content;
}

TEST(SystemFailure, CarriesTheNumberBesideTheSystemsWords) {
    support::Error failure = support::system_failure(ENOTDIR);
    EXPECT_EQ(failure.message, "Not a directory");
    EXPECT_EQ(failure.error_number, ENOTDIR);
    support::Error worded = support::fail("Could not save the address.");
    EXPECT_EQ(worded.error_number, 0) << "a sentence of our own has no system cause";
}

TEST(SystemFailure, EachSupportCallReportsTheNumberOfTheCallThatFailed) {
    test::ScratchFolder scratch;
    scratch.write("file", "bytes");
    scratch.write("large", std::string(64, 'x'));
    scratch.make_folder("folder");
    test::make_fifo(scratch / "fifo");
    fs::create_symlink(scratch / "file", scratch / "link");
    fs::create_symlink("/", scratch / "folder" / "to-root");
    support::Descriptor root(::open(scratch.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(root.valid());

    struct Case {
        const char* name;
        std::function<support::Status()> call;
        std::string message;
        int error_number;
    };
    auto read = [](fs::path path, size_t limit = 1024, Links links = Links::Follow) {
        return [=]() -> support::Status {
            TRY(support::read_file(path, limit, links));
            return {};
        };
    };
    auto beneath = [&](const char* relative) {
        return [&, relative]() -> support::Status {
            TRY(support::open_beneath(root.get(), relative, O_RDONLY));
            return {};
        };
    };
    const Case cases[] = {
        {"a read of nothing", read(scratch / "missing"), "No such file or directory", ENOENT},
        {"a read through a file", read(scratch / "file" / "inside"), "Not a directory", ENOTDIR},
        {"a read of a folder", read(scratch / "folder"), "Is a directory", EISDIR},
        {"a read of a link where none may be", read(scratch / "link", 1024, Links::Refuse),
         "Too many levels of symbolic links", ELOOP},
        {"a read beyond its limit", read(scratch / "large", 16), "File too large", EFBIG},
        {"a read of a FIFO", read(scratch / "fifo"), "Not a regular file", 0},
        {"a write into a missing folder",
         [&] { return support::write_file(scratch / "missing" / "settings.env", "x"); },
         "No such file or directory", ENOENT},
        {"a write over a folder", [&] { return support::write_file(scratch / "folder", "x"); },
         "Is a directory", EISDIR},
        {"folders below a file", [&] { return support::create_folders(scratch / "file" / "below"); },
         "Not a directory", ENOTDIR},
        {"an open beneath through a link", beneath("link"), "Too many levels of symbolic links", ELOOP},
        {"an open beneath that leaves its folder", beneath("../outside"), "Invalid cross-device link", EXDEV},
        {"an open of nothing without blocking",
         [&]() -> support::Status {
             TRY(support::open_without_touching_access_time(scratch / "missing"));
             return {};
         },
         "No such file or directory", ENOENT},
        {"a program that is not there",
         []() -> support::Status {
             TRY(support::run_process(
                 {.program = "/nonexistent/program", .arguments = {}, .working_folder = {}, .input = {}}));
             return {};
         },
         "No such file or directory", ENOENT},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        support::Status status = row.call();
        ASSERT_FALSE(status);
        EXPECT_EQ(status.error(), row.message);
        EXPECT_EQ(status.error_number(), row.error_number);
    }
}

// An access time older than the modification time is one that the usual atime rules (relatime included)
// update on the next read, so a read that leaves it shows the access time was not touched.
constexpr time_t old_access = 1'000'000'000;

void make_access_time_old(const fs::path& file) {
    struct timespec times[2] = {{old_access, 0}, {old_access + 100'000'000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

time_t access_time(const fs::path& file) {
    struct stat info {};
    EXPECT_EQ(::stat(file.c_str(), &info), 0);
    return info.st_atim.tv_sec;
}

// What the helper reads from `file`, or its failure.
std::string read_quietly(const fs::path& file) {
    auto opened = support::open_without_touching_access_time(file);
    if (!opened)
        return "error: " + opened.error();
    support::read_blocking(opened->get());
    return read_all(opened->get());
}

TEST(OpenWithoutTouchingAccessTime, TheOwnersReadLeavesTheAccessTimeAsItWas) {
    test::ScratchFolder scratch;
    fs::path control = scratch.write("IMG_0000.JPG", "an ordinary read");
    fs::path photo = scratch.write("IMG_0001.JPG", "the photo's bytes");
    make_access_time_old(control);
    make_access_time_old(photo);
    {
        support::Descriptor plain(::open(control.c_str(), O_RDONLY | O_CLOEXEC));
        EXPECT_EQ(read_all(plain.get()), "an ordinary read");
    }
    if (access_time(control) == old_access)
        GTEST_SKIP() << "this mount never updates access times (noatime), so a read that leaves one proves "
                        "nothing here";

    EXPECT_EQ(read_quietly(photo), "the photo's bytes");
    EXPECT_EQ(access_time(photo), old_access);
}

// Takes a capability from the calling thread only: capset(2) with pid 0 changes this thread's sets.
bool drop_from_this_thread(int capability) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    if (::syscall(SYS_capget, &header, data) != 0)
        return false;
    data[CAP_TO_INDEX(capability)].effective &= ~CAP_TO_MASK(capability);
    return ::syscall(SYS_capset, &header, data) == 0;
}

// Only a file's owner (or a holder of CAP_FOWNER) may ask for O_NOATIME; anyone else gets EPERM and must
// still be able to read the file. The test runs as root, so the file is given to another account and the
// read is made from a thread without CAP_FOWNER.
TEST(OpenWithoutTouchingAccessTime, SomeoneElsesFileIsReadTheOrdinaryWay) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "giving a file to another account needs root";
    test::ScratchFolder scratch;
    fs::path photo = scratch.write("IMG_0002.JPG", "someone else's photo");
    ASSERT_EQ(::chmod(photo.c_str(), 0644), 0);
    ASSERT_EQ(::chown(photo.c_str(), 65534, 65534), 0);

    bool dropped = false;
    int plain_error = 0;
    std::string read;
    std::thread reader([&] {
        dropped = drop_from_this_thread(CAP_FOWNER);
        support::Descriptor plain(::open(photo.c_str(), O_RDONLY | O_NOATIME | O_CLOEXEC));
        plain_error = plain.valid() ? 0 : errno;
        read = read_quietly(photo);
    });
    reader.join();
    ASSERT_TRUE(dropped) << "capset refused to drop CAP_FOWNER";
    ASSERT_EQ(plain_error, EPERM) << "O_NOATIME must be refused to this thread for the test to mean anything";
    EXPECT_EQ(read, "someone else's photo");
}

} // namespace
