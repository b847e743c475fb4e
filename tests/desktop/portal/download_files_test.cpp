// Download files: safe names, numbered free names, partial files that become the download without ever
// replacing a file the user has.
#include "desktop/portal/download_files.h"

#include "common/scratch.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

TEST(DownloadFileName, KeepsOneVisibleFileName) {
    struct Case {
        const char* suggested;
        const char* name;
    };
    const Case cases[] = {
        {"report.pdf", "report.pdf"},
        {"../../.bashrc", "bashrc"},
        {"/etc/passwd", "passwd"},
        {"C:\\Users\\me\\photo.jpg", "photo.jpg"},
        {"  spaced name.txt  ", "spaced name.txt"},
        {"line\nbreak\t.txt", "linebreak.txt"},
        {"...", "download"},
        {"", "download"},
        {"folder/", "download"},
        {"\xff\xfe.txt", "\xef\xbf\xbd\xef\xbf\xbd.txt"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.suggested);
        EXPECT_EQ(desktop::portal::download_file_name(row.suggested), row.name);
    }
}

TEST(DownloadFileName, ShortensALongNameToFitItsPartialFileAndKeepsTheExtension) {
    const std::string umlaut = "\xc3\xa4"; // two bytes
    struct Case {
        const char* name;
        std::string suggested;
        std::string expected;
    };
    const Case cases[] = {
        {"fits as it is", std::string(238 - 4, 'a') + ".pdf", std::string(238 - 4, 'a') + ".pdf"},
        {"the stem's end goes", std::string(250, 'a') + ".pdf", std::string(234, 'a') + ".pdf"},
        {"no character is cut",
         std::string(1, 'a') +
             [&] {
                 std::string many;
                 for (int index = 0; index < 130; ++index)
                     many += umlaut;
                 return many;
             }() +
             ".pdf",
         "a" +
             [&] {
                 std::string kept;
                 for (int index = 0; index < 116; ++index)
                     kept += umlaut;
                 return kept;
             }() +
             ".pdf"},
        {"an extension longer than half the room goes too", "a." + std::string(300, 'x'),
         "a." + std::string(236, 'x')},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(desktop::portal::download_file_name(row.suggested), row.expected);
    }
}

TEST(DownloadFileName, ALongNameIsSavedUnderItsNumberedNamesToo) {
    test::ScratchFolder scratch;
    auto folder = scratch.make_folder("Downloads");
    std::string name = desktop::portal::download_file_name(std::string(254, 'r') + ".pdf");
    for (int copy = 1; copy <= 2; ++copy) {
        auto partial = desktop::portal::create_partial_file(folder, name);
        ASSERT_TRUE(partial) << partial.error();
        auto saved = desktop::portal::move_to_free_name(*partial, folder, name);
        ASSERT_TRUE(saved) << saved.error();
        EXPECT_EQ(saved->filename(), desktop::portal::numbered_file_name(name, copy));
    }
}

TEST(NumberedFileName, PutsTheNumberBeforeTheLastExtension) {
    EXPECT_EQ(desktop::portal::numbered_file_name("report.pdf", 1), "report.pdf");
    EXPECT_EQ(desktop::portal::numbered_file_name("report.pdf", 2), "report (2).pdf");
    EXPECT_EQ(desktop::portal::numbered_file_name("archive.tar.gz", 3), "archive.tar (3).gz");
    EXPECT_EQ(desktop::portal::numbered_file_name("README", 2), "README (2)");
}

TEST(MoveToFreeName, NeverReplacesAnExistingFile) {
    test::ScratchFolder scratch;
    auto folder = scratch.make_folder("Downloads");
    scratch.write("Downloads/report.pdf", "the user's own");
    scratch.write("Downloads/report (2).pdf", "an earlier download");

    auto partial = desktop::portal::create_partial_file(folder, "report.pdf");
    ASSERT_TRUE(partial) << partial.error();
    EXPECT_EQ(partial->parent_path(), folder);
    EXPECT_TRUE(partial->filename().string().starts_with(".report.pdf."));
    test::ScratchFolder::write_file(*partial, "new content");

    auto saved = desktop::portal::move_to_free_name(*partial, folder, "report.pdf");
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(*saved, folder / "report (3).pdf");
    EXPECT_EQ(scratch.read("Downloads/report (3).pdf"), "new content");
    EXPECT_EQ(scratch.read("Downloads/report.pdf"), "the user's own");
    EXPECT_EQ(scratch.read("Downloads/report (2).pdf"), "an earlier download");
    EXPECT_FALSE(std::filesystem::exists(*partial));
}

TEST(CreatePartialFile, MakesTheFolderAndAFreshFileEachTime) {
    test::ScratchFolder scratch;
    auto first = desktop::portal::create_partial_file(scratch / "new" / "Downloads", "a.txt");
    auto second = desktop::portal::create_partial_file(scratch / "new" / "Downloads", "a.txt");
    ASSERT_TRUE(first);
    ASSERT_TRUE(second);
    EXPECT_NE(*first, *second);
    EXPECT_TRUE(std::filesystem::is_regular_file(*first));
}

TEST(CreatePartialFile, ReportsAFolderThatCannotBeWritten) {
    test::ScratchFolder scratch;
    auto folder = scratch.make_folder("locked");
    std::filesystem::permissions(folder,
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    if (::access(folder.c_str(), W_OK) == 0)
        GTEST_SKIP() << "this account writes into read-only folders (root)";
    EXPECT_EQ(desktop::portal::create_partial_file(folder, "a.txt").error(), "Permission denied");
}

} // namespace
