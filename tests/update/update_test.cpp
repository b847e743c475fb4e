// Checking for and applying updates with real git against the reference kit: the kit is committed, cloned
// bare as the upstream, cloned again as the installation, and the upstream then gains commits. The update
// tests run the real pip of a real Python environment.
#include "common/environment.h"
#include "common/invoke.h"
#include "common/kit_installation.h"
#include "common/scratch.h"
#include "setup/kit_repository.h"
#include "setup/task_progress.h"
#include "support/text.h"
#include "update/update_check.h"
#include "update/update_fixture.h"
#include "update/update_steps.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::git_text;
using test::isolated_git;
using test::require_kit_extra;
using test::rewrite;
using test::SilentIndex;
using test::UpdatableInstallation;
using test::Upstream;
using update::CheckTiming;
using update::UpdateCheck;

// The checks take their time as an argument, so a fixed start makes the once-a-day rule exact:
// `now + one_day - 1` is still the same day, with no dependence on the machine's clock.
constexpr std::int64_t now = 1'800'000'000;
constexpr std::int64_t one_day = 24 * 60 * 60;

// ----- Knowing -----

struct CheckCase {
    std::string name;
    // Runs once the upstream and the installation exist and before the check. It takes the fixture
    // by reference because it may commit upstream, change the installation's git settings or edit
    // its files.
    std::function<void(Upstream&)> prepare;
    // No value means the check could not tell, which differs from 0, an installation that is up to
    // date.
    std::optional<std::int64_t> behind;
    // Commit subjects, newest first.
    std::vector<std::string> changes;
    // A regular expression for the reason; empty when there is none.
    std::string reason;
};

// Commit and date are expected in every case, even where the upstream cannot be compared, because
// they describe the installation itself. Only `behind`, `changes` and `reason` vary with the case.
TEST(CheckInstallationUpdate, TellsWhatTheUpstreamHasOrWhyItCannotTell) {
    const std::vector<CheckCase> cases{
        {"the upstream gained two commits",
         [](Upstream& upstream) {
             // The commits reach the bare upstream only, so the installation stays where it was
             // cloned and the check has to fetch to count them. The expected list is the reverse
             // of the order they are made in here.
             upstream.gain_commit("Journey page greets the visitor", [](const fs::path& work) {
                 rewrite(work / "bin" / "hollowmere", "Your archive is empty.",
                         "Your archive is still empty.");
             });
             upstream.gain_commit("Store page lists apps by name", [](const fs::path& work) {
                 rewrite(work / "bin" / "hollowmere", "App store", "The app store");
             });
         },
         2,
         {"Store page lists apps by name", "Journey page greets the visitor"},
         ""},
        {"up to date", [](Upstream&) {}, 0, {}, ""},
        {"no upstream",
         [](Upstream& upstream) {
             // The remote stays configured; only the branch's link to it goes. The expected reason
             // is a constant used as a pattern, so its dots are escaped to match literally.
             test::run_git({"-C", upstream.installation.string(), "branch", "--unset-upstream"});
         },
         std::nullopt,
         {},
         std::regex_replace(std::string(update::no_upstream_reason), std::regex(R"([.])"), R"(\.)")},
        {"an unreachable upstream",
         [](Upstream& upstream) {
             // The new address is a path in the scratch folder where no repository was made, so
             // the fetch fails without any network.
             test::run_git({"-C", upstream.installation.string(), "remote", "set-url", "origin",
                            (upstream.scratch / "gone.git").string()});
         },
         std::nullopt,
         {},
         // git's own first error line, and none of its hints.
         "Could not reach this installation's upstream: fatal: '.*/gone\\.git' does not appear to be a git "
         "repository"},
        {"local changes to a tracked file",
         [](Upstream& upstream) {
             // The upstream has news here too, so the missing `behind` comes from the local edit
             // and not from having nothing to report.
             upstream.gain_commit("Something new", [](const fs::path& work) {
                 rewrite(work / "bin" / "hollowmere", "App store", "The app store");
             });
             // Two more spaces after the first `import` are enough: git compares content, so the
             // tracked file counts as changed.
             rewrite(upstream.installation / "scripts" / "modules.py", "import", "import  ");
         },
         std::nullopt,
         {},
         "This installation has local changes; updating would overwrite them\\."},
    };
    for (const CheckCase& each : cases) {
        SCOPED_TRACE(each.name);
        // Made anew for each case, state folder included, so neither a changed remote nor a
        // remembered answer carries over to the next one.
        Upstream upstream;
        each.prepare(upstream);
        auto check = update::check_installation_update(upstream.installation.string(), CheckTiming::Now,
                                                       upstream.state, now);
        ASSERT_TRUE(check) << check.error();
        // The check may report a shortened commit, so the full head is cut to the same length:
        // seven characters are compared with the head's first seven. A missing commit fails here,
        // as an empty optional never equals a string.
        EXPECT_EQ(check->commit, upstream.head().substr(0, check->commit ? check->commit->size() : 0));
        // An empty commit would equal the empty prefix above, so the length needs its own lower
        // bound.
        EXPECT_GE(check->commit.value_or("").size(), 7u);
        EXPECT_TRUE(std::regex_match(check->date.value_or(""), std::regex(R"(\d{4}-\d\d-\d\d)")));
        EXPECT_EQ(check->behind, each.behind);
        EXPECT_EQ(check->changes, each.changes);
        // `regex_match` has to cover the whole reason, so further lines of git's output after the
        // expected one would fail the case. An empty pattern stands for no reason at all, not for
        // an empty one.
        if (each.reason.empty())
            EXPECT_EQ(check->reason, std::nullopt);
        else
            EXPECT_TRUE(std::regex_match(check->reason.value_or(""), std::regex(each.reason)))
                << check->reason.value_or("(none)");
    }
}

TEST(CheckInstallationUpdate, AFolderThatIsNotACheckoutCannotBeUpdated) {
    test::ScratchFolder scratch;
    // No `Upstream` is made here to set the isolated git settings, so the test sets them itself.
    test::ScopedEnvironment environment(isolated_git());
    fs::path installation = test::make_kit_installation(scratch);
    auto check =
        update::check_installation_update(installation.string(), CheckTiming::Now, scratch / "state", now);
    ASSERT_TRUE(check) << check.error();
    // Comparing the whole text also fixes the order of the keys and that unknown values are
    // written as null. The check succeeds and gives a reason; it does not return an error. The
    // reason is pasted in unescaped, so the constant must hold nothing that JSON would escape.
    EXPECT_EQ(update::to_json(*check).dump(),
              R"({"commit":null,"date":null,"behind":null,"changes":[],"reason":")" +
                  std::string(update::not_a_checkout_reason) + "\",\"unfinished\":false}");
}

TEST(CheckInstallationUpdate, AsksTheUpstreamAtMostOnceADayUnlessAsked) {
    Upstream upstream;
    // Nothing is remembered yet, so even a check that only asks when due reaches the upstream. Its
    // answer, 0 behind at `now`, is what the first row below must get back.
    auto first = update::check_installation_update(upstream.installation.string(), CheckTiming::WhenDue,
                                                   upstream.state, now);
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(first->behind, 0);
    upstream.gain_commit("A later change", [](const fs::path& work) {
        rewrite(work / "bin" / "hollowmere", "App store", "The app store");
    });
    struct Ask {
        std::string name;
        CheckTiming timing;
        // The time handed to the check, in seconds like `now`.
        std::int64_t at;
        std::int64_t behind;
    };
    // The order of the rows matters. The first expects the answer remembered from before the
    // upstream's commit, so it has to run before any row that fetches. Its time is one second
    // short of a full day, 86,399 seconds after `now`; the last row comes exactly one day after
    // the second.
    const std::vector<Ask> asks{
        {"the same day, by itself: the remembered answer", CheckTiming::WhenDue, now + one_day - 1, 0},
        {"the same day, asked for: the upstream", CheckTiming::Now, now + 60, 1},
        {"a clock set back: the upstream", CheckTiming::WhenDue, now - 60, 1},
        {"a day later, by itself: the upstream", CheckTiming::WhenDue, now + 60 + one_day, 1},
    };
    for (const Ask& ask : asks) {
        SCOPED_TRACE(ask.name);
        // Each ask first forgets the upstream's news, so only a fetch can find it again.
        test::run_git({"-C", upstream.installation.string(), "update-ref", "refs/remotes/origin/main",
                       upstream.head()});
        auto check = update::check_installation_update(upstream.installation.string(), ask.timing,
                                                       upstream.state, ask.at);
        ASSERT_TRUE(check) << check.error();
        EXPECT_EQ(check->behind, ask.behind);
    }
}

// ----- Updating and coming back whole -----

const std::string back_whole = ". Your installation is back at the version it had.";

TEST(UpdateInstallation, MovesTheCheckoutInstallsItsPackagesAndRebuildsItsPages) {
    UpdatableInstallation installation;
    // One commit changes both the page text and the requirements, so the packages and the pages
    // each have something new to show after the update.
    installation.gain_commit("A friendlier journey page", [](const fs::path& work) {
        rewrite(work / "bin" / "hollowmere", "Your archive is empty.", "Your archive is waiting for you.");
        require_kit_extra(work);
    });
    // Read before the update, to be compared with the same files afterwards.
    std::string kept = installation.untouchable();
    setup::TaskProgress progress;
    auto updated = update::update_installation(installation.installation.string(), progress);
    ASSERT_TRUE(updated) << updated.error();
    EXPECT_EQ(installation.head(), installation.upstream_head());
    // The fixture built its pages before this commit existed, so the new sentence can only come
    // from a rebuild with the new generator.
    EXPECT_NE(installation.pages().find("Your archive is waiting for you."), std::string::npos);
    // The wheel travels in the commit itself and the requirements turn the index off, so this
    // install needs no network.
    EXPECT_NE(installation.packages().find("kit-extra==1.0"), std::string::npos);
    EXPECT_TRUE(fs::exists(installation.installation / "local" / "state" / "launch-agents.txt"));
    EXPECT_EQ(installation.untouchable(), kept);
    auto snapshot = progress.snapshot();
    ASSERT_TRUE(snapshot);
    std::vector<std::string> states;
    for (const setup::ProgressStep& step : snapshot->steps)
        states.push_back(std::string(setup::step_label(step.step)) + ": " +
                         std::string(setup::state_name(step.state)));
    // The comparison fixes the order of the steps as well as their states. A finished update shows
    // these five and no others; the cancelled one below shows three more after them.
    EXPECT_EQ(states, (std::vector<std::string>{
                          "Noting the current version: done", "Fetching the new version: done",
                          "Installing Python packages: done", "Building your portal pages: done",
                          "Restarting the background jobs: done"}));
    EXPECT_EQ(setup::to_json(*snapshot)["task"], "update");
}

struct FailingUpdate {
    std::string name;
    // Applied to the upstream's work tree and committed, so the installation meets the fault only
    // through the update.
    std::function<void(const fs::path&)> change;
    // A regular expression for the failing tool's message.
    std::string message;
};

TEST(UpdateInstallation, AFailedStepLeavesTheInstallationAsItWas) {
    const std::vector<FailingUpdate> cases{
        {"requirements that cannot be installed",
         [](const fs::path& work) {
             // With the index off and no other place to look, pip fails at once and without a
             // network. The `[^]*` in the expected message also matches line breaks, which a plain
             // dot would not, so pip may print more lines after the first.
             test::ScratchFolder::write_file(work / "requirements.txt", "--no-index\nhollowmere-missing\n");
         },
         "ERROR: Could not find a version that satisfies the requirement hollowmere-missing[^]*"},
        {"a page build that fails after new packages were installed",
         [](const fs::path& work) {
             // The packages must change before the build fails; otherwise the comparison of
             // packages below would hold without anything having been put back.
             require_kit_extra(work);
             // The script's sentence ends in a dot, but the expected message leaves it out because
             // the pattern around it supplies one.
             test::ScratchFolder::write_file(
                 work / "bin" / "hollowmere",
                 "#!/bin/sh\necho 'The new page generator is broken.' >&2\nexit 1\n");
         },
         "The new page generator is broken"},
    };
    for (const FailingUpdate& each : cases) {
        SCOPED_TRACE(each.name);
        UpdatableInstallation installation;
        installation.gain_commit(each.name, each.change);
        // The state to return to is read after the upstream's commit, which leaves the
        // installation alone, and before the update starts.
        std::string head = installation.head();
        std::string packages = installation.packages();
        std::string pages = installation.pages();
        std::string kept = installation.untouchable();
        setup::TaskProgress progress;
        auto updated = update::update_installation(installation.installation.string(), progress);
        ASSERT_FALSE(updated);
        // The tool's message sits between two fixed sentences, as in "The update did not finish:
        // The new page generator is broken. Your installation is back at the version it had."
        EXPECT_TRUE(
            std::regex_match(updated.error(), std::regex("The update did not finish: " + each.message +
                                                         "\\. Your installation is back at the "
                                                         "version it had\\.")))
            << updated.error();
        EXPECT_EQ(installation.head(), head);
        // The head alone would not reveal tracked files left in the new version. Untracked files
        // are left out because the fixture itself adds files that are not committed.
        EXPECT_EQ(git_text(installation.installation, {"status", "--porcelain", "--untracked-files=no"}), "");
        // In the second case `kit-extra` had been installed by the time the build failed, so equal
        // lists mean it is gone again.
        EXPECT_EQ(installation.packages(), packages);
        // `pages()` blanks the generation times, so pages that were built again from the old
        // version still compare equal.
        EXPECT_EQ(installation.pages(), pages);
        EXPECT_EQ(installation.untouchable(), kept);
    }
}

TEST(UpdateInstallation, ACancelDuringThePackageStepLeavesTheInstallationAsItWas) {
    UpdatableInstallation installation;
    // Holds pip in the package step: it accepts the connection and never replies, which gives the
    // test a steady moment to cancel in.
    SilentIndex index;
    // A proxy from the developer's environment could take pip's request, and the index would then
    // never see a connection.
    test::ScopedEnvironment no_proxy({{"http_proxy", std::nullopt}, {"HTTP_PROXY", std::nullopt}});
    installation.gain_commit("Packages from a slow index", [&](const fs::path& work) {
        // `--no-index` turns off only the package index. pip still has to read the `--find-links`
        // page, and that is the request that never gets an answer.
        test::ScratchFolder::write_file(
            work / "requirements.txt",
            "--no-index\n--find-links http://127.0.0.1:" + std::to_string(index.port()) + "/\nkit-extra\n");
    });
    std::string head = installation.head();
    std::string packages = installation.packages();
    std::string pages = installation.pages();
    setup::TaskProgress progress;
    // A future from `std::async` waits for its task when destroyed. Declared after the
    // installation, the index and the progress, it is destroyed first, so the references the task
    // holds stay valid even when an assertion leaves the test early.
    auto updating = std::async(std::launch::async, [&] {
        return update::update_installation(installation.installation.string(), progress);
    });
    // pip has asked the index: the update is in its package step.
    auto deadline = std::chrono::steady_clock::now() + 300s;
    // The wait ends when pip connects, when the time runs out, or when the update returns early.
    // The last keeps an update that failed before its package step from costing the full 300
    // seconds.
    while (index.connections() == 0 && std::chrono::steady_clock::now() < deadline &&
           updating.wait_for(0s) != std::future_status::ready)
        std::this_thread::sleep_for(20ms);
    ASSERT_GT(index.connections(), 0u) << "pip never asked the index";
    EXPECT_TRUE(progress.cancel());
    // Waits until the update has returned, so everything read from the installation and the
    // progress below is final.
    auto updated = updating.get();
    ASSERT_FALSE(updated);
    EXPECT_EQ(updated.error(), "The update did not finish: it was cancelled" + back_whole);
    EXPECT_EQ(installation.head(), head);
    EXPECT_EQ(installation.packages(), packages);
    EXPECT_EQ(installation.pages(), pages);
    auto snapshot = progress.snapshot();
    ASSERT_TRUE(snapshot);
    std::vector<std::string> states;
    for (const setup::ProgressStep& step : snapshot->steps)
        states.push_back(std::string(setup::state_name(step.state)));
    // The first five are the steps of a normal update: two finished, the packages cancelled, the
    // pages and the background jobs never begun. The three after them are further steps that a
    // successful update does not show.
    EXPECT_EQ(states, (std::vector<std::string>{"done", "done", "cancelled", "waiting", "waiting", "done",
                                                "done", "done"}));
}

TEST(UpdateInstallation, LocalChangesRefuseTheUpdate) {
    UpdatableInstallation installation;
    // Gives the update something to fetch, so the refusal comes from the local edit and not from
    // being up to date.
    installation.gain_commit("Something new", [](const fs::path& work) {
        rewrite(work / "bin" / "hollowmere", "App store", "The app store");
    });
    rewrite(installation.installation / "scripts" / "modules.py", "import", "import  ");
    std::string head = installation.head();
    setup::TaskProgress progress;
    auto updated = update::update_installation(installation.installation.string(), progress);
    ASSERT_FALSE(updated);
    // The reason stands alone, without "The update did not finish" or the sentence about being
    // back: this is a refusal, not an update that was undone.
    EXPECT_EQ(updated.error(), update::local_changes_reason);
    EXPECT_EQ(installation.head(), head);
    // The edit itself must survive; an unchanged head would not show that the file had been reset.
    EXPECT_NE(
        test::ScratchFolder::read_file(installation.installation / "scripts" / "modules.py").find("import  "),
        std::string::npos);
}

// ----- Through the command surface -----

TEST(UpdateCommands, CheckRemembersInTheStateFolderAndUpdateReportsThroughTheProgress) {
    UpdatableInstallation installation;
    test::Environment environment = isolated_git();
    // Puts what the command remembers inside the scratch folder, where the end of the test counts
    // the files.
    environment.push_back({"XDG_STATE_HOME", (installation.scratch / "state").string()});
    std::string folder = installation.installation.string();
    installation.gain_commit("A friendlier journey page", [](const fs::path& work) {
        rewrite(work / "bin" / "hollowmere", "Your archive is empty.", "Your archive is waiting for you.");
    });
    // The order carries the test: a check before the update, a call with a wrong argument, the
    // update, its progress, and a check after it. The answers are read by the same positions, each
    // holding either `ok` or `error`.
    auto answers = test::invoke_calls(
        environment, {{"check_installation_update", {{"instancePath", folder}}},
                      {"check_installation_update", {{"instancePath", folder}, {"now", "yes"}}},
                      {"update_installation", {{"instancePath", folder}}},
                      {"task_progress", support::Json::object()},
                      {"check_installation_update", {{"instancePath", folder}}}});
    ASSERT_EQ(answers.size(), 5u);
    const support::Json& before = answers[0]["ok"];
    EXPECT_EQ(before["behind"], 1);
    EXPECT_EQ(before["changes"], support::Json::array({"A friendlier journey page"}));
    // The keys are collected in the order the object gives them. The expected order is not
    // alphabetical, so this relies on `Json` keeping the order in which keys were added.
    std::vector<std::string> keys;
    for (const auto& [key, value] : before.items())
        keys.push_back(key);
    EXPECT_EQ(keys,
              (std::vector<std::string>{"commit", "date", "behind", "changes", "reason", "unfinished"}));
    // `now` has to be a boolean. The refused call does not stop the ones after it, as the next
    // answers show.
    EXPECT_EQ(answers[1]["error"],
              "invalid args `now` for command `check_installation_update`: invalid type: a "
              "string, expected a boolean");
    // The update's own answer carries nothing but null; which task ran, where and how it ended is
    // read from the progress.
    EXPECT_EQ(answers[2], (support::Json{{"ok", nullptr}}));
    EXPECT_EQ(answers[3]["ok"]["task"], "update");
    EXPECT_EQ(answers[3]["ok"]["instancePath"], folder);
    EXPECT_EQ(answers[3]["ok"]["result"], true);
    // The installation moved on, so the answer remembered for its old commit no longer stands.
    EXPECT_EQ(answers[4]["ok"]["behind"], 0);
    EXPECT_EQ(answers[4]["ok"]["commit"],
              installation.upstream_head().substr(0, answers[4]["ok"]["commit"].get<std::string>().size()));
    // Two checks succeeded, one for the old commit and one for the new, yet a single file is
    // expected: the later answer takes the place of the earlier one.
    size_t remembered = 0;
    for (const fs::directory_entry& entry :
         fs::directory_iterator(installation.scratch / "state" / "hollowmere" / "update-checks")) {
        EXPECT_EQ(entry.path().extension(), ".json");
        ++remembered;
    }
    EXPECT_EQ(remembered, 1u);
}

// An installation too old for the Sink says so; updating it brings the Sink script, and the Sink imports.
TEST(UpdateCommands, ASinkThatNeedsAnUpdateImportsAfterTheUpdate) {
    UpdatableInstallation installation;
    test::Environment environment = isolated_git();
    environment.push_back({"XDG_STATE_HOME", (installation.scratch / "state").string()});
    std::string folder = installation.installation.string();
    fs::path sink_script = installation.work / "scripts" / "sink.py";
    // Read before the commit below deletes it, so the same text can be put back later.
    std::string script = test::ScratchFolder::read_file(sink_script);
    installation.gain_commit("The Sink script moves out for a while",
                             [&](const fs::path&) { fs::remove(sink_script); });
    // Brings the installation to the commit without the script. The next commit restores it
    // upstream only, which leaves the installation exactly one update short of having it.
    test::run_git({"-C", folder, "pull", "-q", "--ff-only"});
    installation.gain_commit("The Sink script is back",
                             [&](const fs::path&) { test::ScratchFolder::write_file(sink_script, script); });
    // Lies in the scratch folder outside the installation, so staging has to take it in from
    // elsewhere.
    fs::path photo = installation.scratch.write("Desktop/IMG_0001.jpg", "bytes of a photo");

    // The first call must come before the update, while the script is still missing. The last two
    // depend on the script that the update brings.
    auto answers = test::invoke_calls(
        environment, {{"sink_status", {{"instancePath", folder}}},
                      {"update_installation", {{"instancePath", folder}}},
                      {"stage_sink_files", {{"instancePath", folder}, {"paths", {photo.string()}}}},
                      {"process_sink", {{"instancePath", folder}}}});
    ASSERT_EQ(answers.size(), 4u);
    EXPECT_EQ(answers[0]["error"],
              "This Hollowmere installation needs an update before it can import files.");
    EXPECT_EQ(answers[1], (support::Json{{"ok", nullptr}}));
    EXPECT_EQ(answers[2]["ok"]["staged_files"], support::Json::array({"IMG_0001.jpg"}));
    EXPECT_EQ(answers[3], (support::Json{{"ok", nullptr}}));

    // The worker runs on its own; the import is done once the archive holds the photo and no worker runs.
    auto deadline = std::chrono::steady_clock::now() + 300s;
    // Kept outside the loop so the expectations after it can print the last answer when the time
    // runs out.
    support::Json status;
    while (std::chrono::steady_clock::now() < deadline) {
        status = test::invoke(environment, "sink_status", {{"instancePath", folder}})["ok"];
        // An answer that is not an object, such as after a failed call, is simply asked for again.
        // Both conditions are needed: the count may reach 1 while the worker is still running, and
        // leaving then would fail the second expectation below.
        if (status.is_object() && status["summary"]["ingested_files"] == 1 &&
            status["worker_running"] == false)
            break;
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(status["summary"]["ingested_files"], 1) << status.dump();
    EXPECT_EQ(status["worker_running"], false) << status.dump();
}

} // namespace
