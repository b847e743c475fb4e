// Showing the Sink: `ensure` prepares it and the system's folder opener is started with its path and left to
// run. No file browser runs here, so a stand-in `xdg-open` first on the search path records how it was
// called.
#include "common/environment.h"
#include "common/invoke.h"
#include "sink/sink_commands.h"
#include "sink_installation.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using support::Json;
using test::ScratchFolder;

// Writes a stand-in opener into `folder` that waits `delay` seconds, then records its argument count, its
// arguments and its working folder in `record` (through a rename, so the record appears whole).
std::filesystem::path make_fake_opener(const std::filesystem::path& folder,
                                       const std::filesystem::path& record, const std::string& delay = "0") {
    std::string partial = "'" + record.string() + ".new'";
    std::string script = "#!/bin/sh\nsleep " + delay + "\n";
    script += "printf '%s\\n' \"$#\" \"$@\" \"$(pwd)\" > " + partial + "\n";
    script += "mv " + partial + " '" + record.string() + "'\n";
    auto opener = ScratchFolder::write_file(folder / "xdg-open", script);
    std::filesystem::permissions(opener, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add);
    return folder;
}

std::string search_path_with(const std::filesystem::path& folder) {
    const char* path = std::getenv("PATH");
    return folder.string() + ":" + (path ? path : "/usr/bin:/bin");
}

// The processes whose parent is this one, with their state letter (Z for a zombie).
std::vector<std::string> children_of_this_process() {
    std::vector<std::string> children;
    std::string own = std::to_string(::getpid());
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream stat_file(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat_file, line))
            continue;
        // pid (command) state ppid ...: the command may hold spaces and parentheses, so split after the last
        // ')'.
        auto closing = line.rfind(')');
        if (closing == std::string::npos)
            continue;
        std::istringstream rest(line.substr(closing + 1));
        std::string state, parent;
        rest >> state >> parent;
        if (parent == own)
            children.push_back(name + " " + state);
    }
    return children;
}

TEST(OpenSink, PreparesTheSinkAndShowsItWithTheFolderOpener) {
    ScratchFolder scratch;
    auto root = test::make_kit_installation(scratch);
    auto record = scratch / "opener-record";
    auto bin = make_fake_opener(scratch.make_folder("bin"), record);
    auto working_folder = scratch.make_folder("application-folder");

    auto answer = test::invoke({{"PATH", search_path_with(bin)}}, "open_sink",
                               {{"instancePath", root.string()}}, working_folder);
    EXPECT_EQ(answer, test::ok(nullptr));
    auto inbox = root / "local" / "sink" / "inbox";
    EXPECT_TRUE(std::filesystem::is_directory(inbox)) << "ensure prepared the Sink";
    ASSERT_TRUE(test::eventually([&] { return std::filesystem::exists(record); }));
    // One argument, the Sink path; the opener works in the application's own folder.
    EXPECT_EQ(scratch.read("opener-record"), "1\n" + inbox.string() + "\n" + working_folder.string() + "\n");
}

TEST(OpenSink, ReportsAnOpenerThatCannotBeStarted) {
    ScratchFolder scratch;
    auto root = test::make_kit_installation(scratch);
    auto answer = test::invoke({{"PATH", scratch.make_folder("empty-bin").string()}}, "open_sink",
                               {{"instancePath", root.string()}});
    EXPECT_EQ(answer, test::error("Could not open the Sink: No such file or directory"));
}

// Called in this process, so that what becomes of the opener once it ends can be seen among its children.
TEST(OpenSink, DoesNotWaitForTheOpenerAndLeavesNoZombie) {
    ScratchFolder scratch;
    auto root = test::make_kit_installation(scratch);
    auto record = scratch / "opener-record";
    auto bin = make_fake_opener(scratch.make_folder("bin"), record, "1");
    test::Environment changes = test::clean_environment();
    changes.push_back({"PATH", search_path_with(bin)});
    test::ScopedEnvironment environment(changes);

    ASSERT_TRUE(children_of_this_process().empty());
    auto opened = sink::open_sink(root.string());
    ASSERT_TRUE(opened.has_value()) << opened.error();
    EXPECT_FALSE(std::filesystem::exists(record)) << "open_sink waited for the opener";
    EXPECT_EQ(children_of_this_process().size(), 1u);

    ASSERT_TRUE(test::eventually([&] { return std::filesystem::exists(record); }));
    EXPECT_TRUE(test::eventually([] { return children_of_this_process().empty(); }, 10))
        << "left behind: " << testing::PrintToString(children_of_this_process());
}

} // namespace
