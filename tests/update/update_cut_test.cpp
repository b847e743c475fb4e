// An update that was cut off: the application running it (hollowmere-invoke, the same dispatcher the page
// reaches) is killed outright in each step, held there by the kit's step gate, a package requirement that
// waits on a FIFO, or a post-merge hook that waits. What it leaves is finished or undone through the
// commands, and no check in between says "Up to date".
#include "common/environment.h"
#include "common/invoke.h"
#include "common/scratch.h"
#include "support/files.h"
#include "support/json.h"
#include "support/text.h"
#include "update/update_fixture.h"
#include "update/update_record.h"
#include "update/update_steps.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::git_text;
using test::isolated_git;
using test::processes_naming;
using test::require_kit_extra;
using test::rewrite;
using test::RunningInvoke;
using test::UpdatableInstallation;

template <typename Condition> bool wait_until(Condition condition, std::chrono::seconds limit = 300s) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

std::string recorded_step(const fs::path& root) {
    auto text = support::read_file(root / "local" / "state" / "desktop-update.json", 1 << 20);
    if (!text)
        return "";
    auto json = support::parse_json(*text);
    return json && json->is_object() && json->contains("step") ? json->at("step").get<std::string>() : "";
}

struct CutCase {
    std::string name;
    std::string slug;
    // Makes the step wait; `gate` is a folder the step gate waits on, `fifo` a FIFO the new requirements
    // read.
    std::function<void(UpdatableInstallation&, const fs::path& gate, const fs::path& fifo)> hold;
    // The record's step when the update is killed, and the file in the gate folder that says the step holds.
    std::string step;
    std::string marker;
    // Whether the checkout has moved to the new commit by then.
    bool moved;
};

// The ways to hold an update in one of its steps, each a test of its own (an update with pip takes a while).
const std::vector<CutCase>& cut_cases() {
    static const auto gate_at = [](UpdatableInstallation& installation, const fs::path& gate,
                                   const std::string& open) {
        fs::create_directories(gate);
        if (!open.empty())
            test::ScratchFolder::write_file(gate / open, "");
        test::ScratchFolder::write_file(installation.installation / "config" / "kit" / "step-gate",
                                        gate.string());
    };
    // A hook of the installation's git that says it was reached and waits there until killed.
    static const auto waiting_hook = [](UpdatableInstallation& installation, const std::string& name,
                                        const std::string& when, const fs::path& marker) {
        fs::create_directories(marker.parent_path());
        fs::path hook = installation.installation / ".git" / "hooks" / name;
        test::ScratchFolder::write_file(hook, "#!/bin/sh\n" + when + "touch '" + marker.string() +
                                                  "'\nsleep 600\n");
        fs::permissions(hook, fs::perms::owner_all, fs::perm_options::add);
    };
    static const std::vector<CutCase> cases{
        // git has written the new files and the index, and is about to move the branch.
        {"in the fast-forward, before the branch moved", "InTheFastForwardBeforeTheBranchMoved",
         [](UpdatableInstallation& installation, const fs::path& gate, const fs::path&) {
             waiting_hook(installation, "reference-transaction",
                          "[ \"$1\" = prepared ] || exit 0\ngrep -q ' refs/heads/' || exit 0\n",
                          gate / "moving");
         },
         "fast-forward", "moving", false},
        // git runs the hook after it moved the checkout.
        {"in the fast-forward, after the branch moved", "InTheFastForwardAfterTheBranchMoved",
         [](UpdatableInstallation& installation, const fs::path& gate, const fs::path&) {
             waiting_hook(installation, "post-merge", "", gate / "merged");
         },
         "fast-forward", "merged", true},
        {"in the packages", "InThePackages",
         [](UpdatableInstallation&, const fs::path&, const fs::path& fifo) {
             fs::remove(fifo);
             ::mkfifo(fifo.c_str(), 0600);
         },
         "packages", "", true},
        {"in the pages", "InThePages",
         [](UpdatableInstallation& installation, const fs::path& gate, const fs::path&) {
             gate_at(installation, gate, "");
         },
         "pages", "", true},
        {"in the background jobs", "InTheBackgroundJobs",
         [](UpdatableInstallation& installation, const fs::path& gate, const fs::path&) {
             gate_at(installation, gate, "build");
         },
         "jobs", "", true},
    };
    return cases;
}

class UpdateCutOff : public testing::TestWithParam<std::tuple<size_t, bool>> {};

TEST_P(UpdateCutOff, IsFinishedOrUndoneAndNeverUpToDate) {
    const CutCase& each = cut_cases()[std::get<0>(GetParam())];
    const bool finish = std::get<1>(GetParam());
    {
        {
            SCOPED_TRACE(each.name + (finish ? ", then finished" : ", then undone"));
            UpdatableInstallation installation;
            const fs::path& root = installation.installation;
            fs::path gate = installation.scratch / "gate";
            fs::path fifo = installation.scratch / "more-requirements.txt";
            installation.gain_commit("A friendlier journey page", [&](const fs::path& work) {
                rewrite(work / "bin" / "hollowmere", "Your archive is empty.",
                        "Your archive is waiting for you.");
                require_kit_extra(work);
                test::ScratchFolder::write_file(work / "requirements.txt",
                                                "--no-index\n--find-links wheels\nkit-extra\n-r " +
                                                    fifo.string() + "\n");
            });
            std::string old_head = installation.head();
            std::string packages = installation.packages();
            std::string pages = installation.pages();
            std::string kept = installation.untouchable();
            // The new requirements name a file of more requirements, empty unless the case holds pip there.
            test::ScratchFolder::write_file(fifo, "");
            each.hold(installation, gate, fifo);
            test::Environment environment = isolated_git();
            environment.push_back({"XDG_STATE_HOME", (installation.scratch / "state").string()});

            RunningInvoke running(environment, "update_installation", {{"instancePath", root.string()}});
            ASSERT_TRUE(wait_until([&] {
                return recorded_step(root) == each.step &&
                       (each.marker.empty() || fs::exists(gate / each.marker));
            })) << "the update never reached "
                << each.step;
            running.kill();
            // The application's tools die with it: nothing is left working on the installation.
            EXPECT_TRUE(wait_until([&] { return processes_naming(root.string()).empty(); }, 60s))
                << processes_naming(root.string()).size() << " processes left";
            EXPECT_EQ(installation.head() == installation.upstream_head(), each.moved);

            // Whatever held the step now lets it pass.
            fs::remove(root / ".git" / "hooks" / "post-merge");
            fs::remove(root / ".git" / "hooks" / "reference-transaction");
            fs::remove(root / "config" / "kit" / "step-gate");
            fs::remove(fifo);
            test::ScratchFolder::write_file(fifo, "");

            std::string folder = root.string();
            auto answers = test::invoke_calls(
                environment, {{"check_installation_update", {{"instancePath", folder}}},
                              {"check_installation_update", {{"instancePath", folder}, {"now", true}}},
                              {finish ? "finish_installation_update" : "undo_installation_update",
                               {{"instancePath", folder}}},
                              {"check_installation_update", {{"instancePath", folder}, {"now", true}}}});
            ASSERT_EQ(answers.size(), 4u);
            for (int index : {0, 1}) {
                EXPECT_EQ(answers[index]["ok"]["reason"], update::unfinished_reason) << answers[index].dump();
                EXPECT_EQ(answers[index]["ok"]["unfinished"], true);
                EXPECT_EQ(answers[index]["ok"]["behind"], nullptr);
            }
            EXPECT_EQ(answers[2], (support::Json{{"ok", nullptr}})) << answers[2].dump();
            EXPECT_EQ(answers[3]["ok"]["unfinished"], false) << answers[3].dump();
            EXPECT_EQ(answers[3]["ok"]["reason"], nullptr);
            EXPECT_FALSE(fs::exists(root / "local" / "state" / "desktop-update.json"));
            EXPECT_EQ(git_text(root, {"status", "--porcelain", "--untracked-files=no"}), "");
            EXPECT_EQ(installation.untouchable(), kept);
            if (finish) {
                EXPECT_EQ(installation.head(), installation.upstream_head());
                EXPECT_EQ(answers[3]["ok"]["behind"], 0);
                EXPECT_NE(installation.pages().find("Your archive is waiting for you."), std::string::npos);
                EXPECT_NE(installation.packages().find("kit-extra==1.0"), std::string::npos);
            } else {
                EXPECT_EQ(installation.head(), old_head);
                EXPECT_EQ(answers[3]["ok"]["behind"], 1);
                EXPECT_EQ(installation.packages(), packages);
                EXPECT_EQ(installation.pages(), pages);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(KilledInEachStep, UpdateCutOff,
                         testing::Combine(testing::Range<size_t>(0, 5), testing::Bool()),
                         [](const testing::TestParamInfo<UpdateCutOff::ParamType>& info) {
                             return cut_cases()[std::get<0>(info.param)].slug +
                                    (std::get<1>(info.param) ? "_ThenFinished" : "_ThenUndone");
                         });

} // namespace
