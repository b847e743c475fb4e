// The website data folders: everything in them becomes its owner's alone, and nothing a link leads to
// outside them changes.
#include "desktop/portal/website_folders.h"

#include "common/file_checks.h"
#include "common/scratch.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

namespace fs = std::filesystem;

// Builds a small data folder with loose permissions in a scratch folder, has it made private, and
// compares the permission bits of each entry with what is expected. The later tests cover a folder
// that is missing and single store files, which are handled by a function of their own.
TEST(MakeFolderPrivate, NarrowsEveryFileAndFolderBelowItAndLeavesLinksAlone) {
    test::ScratchFolder scratch;
    fs::path data = scratch / "data" / "org.hollowmere.Desktop";
    fs::path outside = scratch.write("outside.txt", "not the engine's");
    fs::permissions(outside, fs::perms(0644), fs::perm_options::replace);
    struct Entry {
        const char* path;
        unsigned before;
        unsigned after;
    };
    // Only the bits for group and others are removed, and the owner's stay as they were: 0755
    // becomes 0700, and 0400 stays 0400 instead of gaining write permission.
    const Entry files[] = {
        {"localstorage/http_127.0.0.1_8080.localstorage", 0644, 0600},
        {"localstorage/http_127.0.0.1_8080.localstorage-wal", 0664, 0600},
        {"localstorage/http_127.0.0.1_8080.localstorage-shm", 0666, 0600},
        {"hsts-storage.sqlite", 0644, 0600},
        {"deep/er/still/file", 0755, 0700},
        {"already-private", 0400, 0400},
    };
    for (const Entry& file : files) {
        scratch.write(data / file.path, "data");
        // The mode is set after writing, because the one a new file gets depends on the process's
        // umask.
        fs::permissions(data / file.path, fs::perms(file.before), fs::perm_options::replace);
    }
    for (const char* folder : {"localstorage", "deep", "deep/er", "deep/er/still"})
        fs::permissions(data / folder, fs::perms(0755), fs::perm_options::replace);
    // Changing permissions through a link acts on its target, so a walk that did not skip links
    // would turn the outside file's 0644 into 0600.
    fs::create_symlink(outside, data / "link-out");

    ASSERT_TRUE(desktop::portal::make_folder_private(data));

    EXPECT_EQ(test::permission_bits(data), 0700u);
    for (const char* folder : {"localstorage", "deep", "deep/er", "deep/er/still"}) {
        SCOPED_TRACE(folder);
        EXPECT_EQ(test::permission_bits(data / folder), 0700u);
    }
    for (const Entry& file : files) {
        SCOPED_TRACE(file.path);
        EXPECT_EQ(test::permission_bits(data / file.path), file.after);
    }
    EXPECT_EQ(test::permission_bits(outside), 0644u);
    EXPECT_TRUE(fs::is_symlink(data / "link-out"));
}

TEST(MakeFolderPrivate, CreatesAMissingFolderPrivate) {
    test::ScratchFolder scratch;
    // The parent folder "cache" is missing too, so the whole path has to be created.
    ASSERT_TRUE(desktop::portal::make_folder_private(scratch / "cache" / "org.hollowmere.Desktop"));
    EXPECT_EQ(test::permission_bits(scratch / "cache" / "org.hollowmere.Desktop"), 0700u);
}

TEST(MakeFilePrivate, CreatesOrNarrowsAStoreWithoutTouchingItsContent) {
    test::ScratchFolder scratch;
    fs::path existing = scratch.write("hsts-storage.sqlite", "kept");
    fs::permissions(existing, fs::perms(0644), fs::perm_options::replace);
    ASSERT_TRUE(desktop::portal::make_file_private(existing));
    EXPECT_EQ(test::permission_bits(existing), 0600u);
    EXPECT_EQ(scratch.read("hsts-storage.sqlite"), "kept");
    ASSERT_TRUE(desktop::portal::make_file_private(scratch / "new.sqlite"));
    EXPECT_EQ(test::permission_bits(scratch / "new.sqlite"), 0600u);
    // A folder in the place of the file is reported as a failure.
    EXPECT_FALSE(desktop::portal::make_file_private(scratch.make_folder("a-folder")));
}

} // namespace
