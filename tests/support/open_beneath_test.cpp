// Opening below a folder without following links, in both of the ways the system offers: the kernel's check
// of the whole path, and the walk one folder at a time that older kernels get.
#include "common/scratch.h"
#include "support/files.h"
#include "support/open_beneath.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

struct BeneathCase {
    const char* name;
    std::string relative;
    std::string expected; // the content read, or the failure
};

TEST(OpenBeneath, OpensOnlyWhatIsBelowTheFolderWithoutALinkOnTheWay) {
    test::ScratchFolder scratch;
    auto root = scratch.make_folder("card");
    scratch.write("card/DCIM/100CANON/IMG_0001.JPG", "on the card");
    scratch.write("home/secret.jpg", "on the computer");
    std::filesystem::create_directory_symlink(scratch / "home", root / "DCIM/linked");
    std::filesystem::create_symlink(scratch / "home/secret.jpg", root / "DCIM/100CANON/LINK.JPG");
    std::filesystem::create_directory_symlink("100CANON", root / "DCIM/relative");
    const std::string link_error = support::system_error_text(ELOOP);
    const std::string outside_error = support::system_error_text(EXDEV);
    const std::vector<BeneathCase> cases = {
        {"a file below the folder", "DCIM/100CANON/IMG_0001.JPG", "on the card"},
        {"a folder that is a link", "DCIM/linked/secret.jpg", link_error},
        {"a link that stays below the folder", "DCIM/relative/IMG_0001.JPG", link_error},
        {"a file that is a link", "DCIM/100CANON/LINK.JPG", link_error},
        {"a way up and out", "DCIM/../../home/secret.jpg", outside_error},
        {"an absolute path", (scratch / "home/secret.jpg").string(), outside_error},
        {"nothing there", "DCIM/100CANON/IMG_0009.JPG", support::system_error_text(ENOENT)},
    };
    support::Descriptor folder(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(folder.valid());
    for (auto open : {&support::open_beneath, &support::open_beneath_by_steps}) {
        SCOPED_TRACE(open == &support::open_beneath ? "the kernel's check" : "one folder at a time");
        for (const BeneathCase& row : cases) {
            SCOPED_TRACE(row.name);
            auto opened = open(folder.get(), row.relative, O_RDONLY);
            std::string got;
            if (opened) {
                char buffer[64];
                ssize_t read = ::read(opened->get(), buffer, sizeof buffer);
                got.assign(buffer, read > 0 ? static_cast<size_t>(read) : 0);
            } else {
                got = opened.error();
            }
            EXPECT_EQ(got, row.expected);
        }
        // A link asked to be a folder is told as a link too, not as something that is no folder.
        auto folder_link = open(folder.get(), "DCIM/linked", O_RDONLY | O_DIRECTORY);
        ASSERT_FALSE(folder_link.has_value());
        EXPECT_EQ(folder_link.error(), link_error);
    }
}

} // namespace
