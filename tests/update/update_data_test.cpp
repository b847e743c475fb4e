// Updates that can never touch a person's files: hostile upstream commits (tracking the private folder,
// force-adding the database, renaming over an untracked or ignored file, deleting the parent of an ignored
// folder) are refused before anything changes, or go through (and back) with every data file as it was.
#include "common/environment.h"
#include "common/scratch.h"
#include "setup/task_progress.h"
#include "update/update_check.h"
#include "update/update_fixture.h"
#include "update/update_steps.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using test::git_text;
using test::rewrite;
using test::UpdatableInstallation;

// Every file below the given places, by path, with its bytes (a link with its target): what must be byte for
// byte the same after an update, whatever it did.
std::map<std::string, std::string> data_files(const fs::path& root, const std::vector<std::string>& places) {
    std::map<std::string, std::string> files;
    auto take = [&](const fs::path& path) {
        std::string relative = fs::relative(path, root).string();
        if (fs::is_symlink(path))
            files[relative] = "link to " + fs::read_symlink(path).string();
        else if (fs::is_regular_file(path))
            files[relative] = test::ScratchFolder::read_file(path);
    };
    for (const std::string& place : places) {
        fs::path start = root / place;
        if (!fs::exists(fs::symlink_status(start)))
            continue;
        take(start);
        if (fs::is_directory(fs::symlink_status(start))) {
            for (const fs::directory_entry& entry : fs::recursive_directory_iterator(start))
                take(entry.path());
        }
    }
    return files;
}

void ignore_in_installation(const fs::path& installation, const std::string& pattern) {
    std::string exclude = test::ScratchFolder::read_file(installation / ".git" / "info" / "exclude");
    test::ScratchFolder::write_file(installation / ".git" / "info" / "exclude", exclude + pattern + "\n");
}

void force_add(const fs::path& work, const std::string& path) {
    test::run_git({"-C", work.string(), "add", "-f", "--", path});
}

std::string refused(const std::string& path) {
    return "This update would replace files that hold your data (" + path + "), so it was not started.";
}

struct HostileCase {
    std::string name;
    // What the person has in the installation besides the kit's own data files.
    std::function<void(const fs::path&)> prepare;
    // The upstream commit, made in the upstream's work tree.
    std::function<void(const fs::path&)> change;
    // The update's exact answer; empty when it goes through.
    std::string answer;
    // Places below the installation whose files must stay as they were, besides local/, config/, secrets/.
    std::vector<std::string> more_data;
};

// The hostile commits, each a test of its own (every one prepares an installation with its environment).
const std::vector<HostileCase>& hostile_cases() {
    static const auto no_preparation = [](const fs::path&) {};
    static const auto ignored_cache = [](const fs::path& installation) {
        ignore_in_installation(installation, "docs/cache/");
        test::ScratchFolder::write_file(installation / "docs" / "cache" / "thumb-0001.jpg",
                                        "thumbnail bytes");
    };
    static const std::vector<HostileCase> cases{
        {"tracks the private folder",
         no_preparation,
         [](const fs::path& work) {
             rewrite(work / ".gitignore", "/local/\n", "");
             test::ScratchFolder::write_file(work / "local" / "README", "The private folder, now ours.\n");
         },
         refused("local/README"),
         {}},
        {"force-adds the database",
         no_preparation,
         [](const fs::path& work) {
             test::ScratchFolder::write_file(work / "local" / "db" / "hollowmere.sqlite",
                                             "an empty database");
             force_add(work, "local/db/hollowmere.sqlite");
         },
         refused("local/db/hollowmere.sqlite"),
         {}},
        {"tracks a photo under the archive",
         no_preparation,
         [](const fs::path& work) {
             test::ScratchFolder::write_file(work / "local" / "archive" / "files" / "photo.jpg",
                                             "other bytes");
             force_add(work, "local/archive/files/photo.jpg");
         },
         refused("local/archive/files/photo.jpg"),
         {}},
        {"links the secrets folder elsewhere",
         no_preparation,
         [](const fs::path& work) { fs::create_symlink("/tmp", work / "secrets"); },
         refused("secrets"),
         {}},
        {"renames over an untracked file",
         [](const fs::path& installation) {
             test::ScratchFolder::write_file(installation / "notes.txt", "my own notes");
         },
         [](const fs::path& work) { fs::rename(work / "README.md", work / "notes.txt"); },
         refused("notes.txt"),
         {"notes.txt"}},
        {"renames over an ignored file",
         [](const fs::path& installation) {
             ignore_in_installation(installation, "/journal.md");
             test::ScratchFolder::write_file(installation / "journal.md", "dear diary");
         },
         [](const fs::path& work) {
             fs::rename(work / "README.md", work / "journal.md");
             force_add(work, "journal.md");
         },
         refused("journal.md"),
         {"journal.md"}},
        {"puts a file where an ignored folder's parent was",
         ignored_cache,
         [](const fs::path& work) {
             fs::remove_all(work / "docs");
             test::ScratchFolder::write_file(work / "docs", "documentation in one file");
         },
         refused("docs"),
         {"docs/cache"}},
        {"puts a folder where an untracked file was",
         [](const fs::path& installation) {
             test::ScratchFolder::write_file(installation / "extras", "a file of mine");
         },
         [](const fs::path& work) { test::ScratchFolder::write_file(work / "extras" / "tool.py", "pass\n"); },
         refused("extras/tool.py"),
         {"extras"}},
        {"deletes an ignored folder's parent",
         ignored_cache,
         [](const fs::path& work) { fs::remove_all(work / "docs"); },
         "",
         {"docs/cache"}},
        {"adds a file beside an ignored folder, then fails and goes back",
         ignored_cache,
         [](const fs::path& work) {
             test::ScratchFolder::write_file(work / "docs" / "cache-notes.md", "new");
             test::ScratchFolder::write_file(
                 work / "bin" / "hollowmere",
                 "#!/bin/sh\necho 'The new page generator is broken.' >&2\nexit 1\n");
         },
         "The update did not finish: The new page generator is broken. Your installation is back at the "
         "version it had.",
         {"docs/cache"}},
    };
    return cases;
}

class UpdateKeepsData : public testing::TestWithParam<size_t> {};

TEST_P(UpdateKeepsData, RefusedOrUndoneWithEveryDataFileUnchanged) {
    const HostileCase& each = hostile_cases()[GetParam()];
    {
        SCOPED_TRACE(each.name);
        UpdatableInstallation installation;
        const fs::path& root = installation.installation;
        each.prepare(root);
        installation.gain_commit(each.name, each.change);
        std::vector<std::string> places{"local", "config", "secrets"};
        places.insert(places.end(), each.more_data.begin(), each.more_data.end());
        auto before = data_files(root, places);
        ASSERT_GE(before.size(), 4u);
        std::string head = installation.head();

        setup::TaskProgress progress;
        auto updated = update::update_installation(root.string(), progress);

        if (each.answer.empty()) {
            EXPECT_TRUE(updated) << updated.error();
            EXPECT_EQ(installation.head(), installation.upstream_head());
        } else {
            ASSERT_FALSE(updated);
            EXPECT_EQ(updated.error(), each.answer);
            EXPECT_EQ(installation.head(), head);
        }
        EXPECT_EQ(git_text(root, {"status", "--porcelain", "--untracked-files=no"}), "");
        EXPECT_FALSE(fs::exists(root / "docs" / "cache-notes.md"));
        EXPECT_FALSE(fs::exists(root / "local" / "state" / "desktop-update.json"));
        // Every data file is there with the same bytes; the jobs step may add its own record.
        auto after = data_files(root, places);
        for (const auto& [path, bytes] : before) {
            SCOPED_TRACE(path);
            ASSERT_TRUE(after.contains(path));
            EXPECT_EQ(after.at(path), bytes);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    HostileUpstreamCommits, UpdateKeepsData, testing::Range<size_t>(0, hostile_cases().size()),
    [](const testing::TestParamInfo<size_t>& info) {
        // The case's words as a test name: "tracks the private folder" is
        // TracksThePrivateFolder.
        std::string name;
        bool upper = true;
        for (char c : hostile_cases()[info.param].name) {
            if (!std::isalnum(static_cast<unsigned char>(c))) {
                upper = true;
                continue;
            }
            name.push_back(upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c);
            upper = false;
        }
        return name;
    });

} // namespace
