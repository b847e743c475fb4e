// The start-up trial of WebKit's sandbox: the decision drawn from each way a trial can end, and real trials
// against this machine's bwrap, against stand-ins placed first on the search path, and with a search path
// that lacks what WebKit needs. The window itself, sandboxed or not, is exercised in sandbox.test.mjs.
#include "desktop/web_sandbox.h"

#include "common/environment.h"
#include "common/scratch.h"

#include <gtest/gtest.h>

#include "support/files.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace {

using desktop::SandboxTrial;

// Builds a trial whose program did start; no exit status means that a signal ended it. The fixed
// standard output appears in none of the expected reasons, so a decision that quoted it would fail
// its row.
SandboxTrial ended(std::optional<int> status, std::string error_output) {
    SandboxTrial trial;
    support::ProcessOutcome outcome;
    outcome.exit_status = status;
    outcome.output = "bubblewrap 0.8.0";
    outcome.error_output = std::move(error_output);
    trial.run = outcome;
    return trial;
}

TEST(WebSandbox, DecidesFromHowTheTrialEnded) {
    // Only the flag is set here; the switch by itself must be enough to explain the missing
    // sandbox.
    SandboxTrial switched_off;
    switched_off.switched_off = true;
    SandboxTrial not_started;
    // An error in place of an outcome means that the program never started, as opposed to one that
    // ran and failed.
    not_started.run = support::fail("No such file or directory");

    struct Case {
        const char* name;
        SandboxTrial trial;
        std::optional<std::string> obstacle;
    };
    // Exit status 0 settles the matter whatever was printed. Otherwise the reason is the last line
    // with text in it, trimmed: in the row with two complaints the two lines after the second hold
    // at most a space, so the execvp line is quoted without its outer spaces. The byte 0xff cannot
    // occur in UTF-8 and becomes U+FFFD, written EF BF BD. Output of white space alone falls back
    // to the exit status.
    const Case cases[] = {
        {"a sandbox was made", ended(0, "bwrap: a warning that changes nothing\n"), std::nullopt},
        {"WebKit's switch is set", switched_off, "WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS is set"},
        {"bwrap is missing", not_started, "bwrap could not be started: No such file or directory"},
        {"no user namespaces",
         ended(1, "bwrap: No permissions to creating new namespace, likely because the kernel does not allow "
                  "non-privileged user namespaces.\n"),
         "bwrap could not make a sandbox: bwrap: No permissions to creating new namespace, likely because "
         "the "
         "kernel does not allow non-privileged user namespaces."},
        {"the last line that says something",
         ended(1,
               "bwrap: first complaint\n  bwrap: execvp xdg-dbus-proxy: No such file or directory \n\n \n"),
         "bwrap could not make a sandbox: bwrap: execvp xdg-dbus-proxy: No such file or directory"},
        {"bytes that are not UTF-8", ended(1, "bwrap: bad \xff name\n"),
         "bwrap could not make a sandbox: bwrap: bad \xEF\xBF\xBD name"},
        {"nothing said", ended(2, " \n\t\n"), "bwrap could not make a sandbox (exit status 2)"},
        {"ended by a signal", ended(std::nullopt, ""),
         "bwrap could not make a sandbox (it was ended by a signal)"},
    };
    for (const Case& each : cases)
        EXPECT_EQ(desktop::sandbox_obstacle(each.trial), each.obstacle) << each.name;
}

TEST(WebSandbox, NoticeIsOneFixedLine) {
    // The reason is what sandbox_obstacle returns, placed unchanged behind a fixed opening.
    EXPECT_EQ(
        desktop::unsandboxed_notice("bwrap could not be started: No such file or directory"),
        "Web content runs without WebKit's sandbox: bwrap could not be started: No such file or directory");
}

class WebSandboxTrial : public ::testing::Test {
  protected:
    // A program in the scratch folder's bin, to put first on the search path.
    std::filesystem::path stand_in(const std::string& name, const std::string& script) {
        std::filesystem::path program = scratch.write("bin/" + name, "#!/bin/sh\n" + script);
        std::filesystem::permissions(program, std::filesystem::perms::owner_all);
        return program;
    }
    std::string path_with_stand_ins_first() const {
        return (scratch / "bin").string() + ":" + std::getenv("PATH");
    }

    test::ScratchFolder scratch;
    // Part of the fixture so that a switch set in the shell running the tests cannot decide them;
    // a test that wants it sets it again itself.
    test::ScopedEnvironment no_switch{{{"WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", std::nullopt}}};
};

// Depends on the machine: it needs bwrap, xdg-dbus-proxy and a kernel that lets this account make
// a sandbox. On failure the program's own error output is printed as the reason.
TEST_F(WebSandboxTrial, SucceedsWithThisMachinesBubblewrap) {
    SandboxTrial trial = desktop::try_web_sandbox();
    ASSERT_TRUE(trial.run) << trial.run.error();
    EXPECT_EQ(desktop::sandbox_obstacle(trial), std::nullopt) << trial.run->error_output;
}

TEST_F(WebSandboxTrial, AFailingBwrapFirstOnThePathIsTheReason) {
    // The complaint goes to standard error because the reason is taken from there, and exit status
    // 1 marks the trial as failed.
    stand_in("bwrap", "echo 'bwrap: Creating new namespace failed: Operation not permitted' >&2\nexit 1\n");
    test::ScopedEnvironment path{{{"PATH", path_with_stand_ins_first()}}};
    EXPECT_EQ(
        desktop::sandbox_obstacle(desktop::try_web_sandbox()),
        "bwrap could not make a sandbox: bwrap: Creating new namespace failed: Operation not permitted");
}

TEST_F(WebSandboxTrial, NoBwrapOnThePath) {
    // An existing but empty folder as the whole search path: the trial must not look for bwrap
    // anywhere else.
    test::ScopedEnvironment path{{{"PATH", scratch.make_folder("empty").string()}}};
    EXPECT_EQ(desktop::sandbox_obstacle(desktop::try_web_sandbox()),
              "bwrap could not be started: No such file or directory");
}

// The real bwrap (where Debian's bubblewrap puts it, and the one WebKit runs) alone on the search path, so
// xdg-dbus-proxy cannot be found: WebKit could not filter the web process's D-Bus.
TEST_F(WebSandboxTrial, NoDbusProxyOnThePath) {
    // A link makes bwrap the single program in the folder. The expected message comes from bwrap
    // itself, so the trial has to run xdg-dbus-proxy inside the sandbox, not merely start bwrap.
    std::filesystem::create_symlink("/usr/bin/bwrap", scratch.make_folder("bin") / "bwrap");
    test::ScopedEnvironment path{{{"PATH", (scratch / "bin").string()}}};
    EXPECT_EQ(desktop::sandbox_obstacle(desktop::try_web_sandbox()),
              "bwrap could not make a sandbox: bwrap: execvp xdg-dbus-proxy: No such file or directory");
}

TEST_F(WebSandboxTrial, WebKitsSwitchRunsNothingUnlessItIsZero) {
    std::filesystem::path marker = scratch / "ran";
    stand_in("bwrap", "touch '" + marker.string() + "'\necho 'bwrap: stand-in' >&2\nexit 1\n");
    struct Case {
        const char* value;
        std::optional<std::string> obstacle;
        bool trial_ran;
    };
    const Case cases[] = {
        {"1", "WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS is set", false},
        {"", "WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS is set", false},
        {"0", "bwrap could not make a sandbox: bwrap: stand-in", true},
    };
    for (const Case& each : cases) {
        test::ScopedEnvironment environment{{{"PATH", path_with_stand_ins_first()},
                                             {"WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", each.value}}};
        // Cleared for every row, so a marker left by an earlier run cannot count for this one and
        // the rows may be reordered.
        std::filesystem::remove(marker);
        EXPECT_EQ(desktop::sandbox_obstacle(desktop::try_web_sandbox()), each.obstacle)
            << "'" << each.value << "'";
        EXPECT_EQ(std::filesystem::exists(marker), each.trial_ran) << "'" << each.value << "'";
    }
}

// A stand-in bwrap that counts its runs and then hands over to the real one, first on the search path; the
// note is kept in a private folder of the scratch folder, as in a session's runtime folder.
TEST_F(WebSandboxTrial, APassedTrialIsRunOnlyOncePerBootWhileNothingChanges) {
    std::filesystem::path runs = scratch / "runs";
    // Each run adds one line to the file. exec with "$@" passes the arguments on unchanged, so the
    // verdict is the real program's and only the counting is added.
    std::filesystem::path bwrap =
        stand_in("bwrap", "echo run >> '" + runs.string() + "'\nexec /usr/bin/bwrap \"$@\"\n");
    std::filesystem::path note = scratch.make_folder("runtime") / "sandbox-trial";
    std::filesystem::permissions(scratch / "runtime", std::filesystem::perms::owner_all);
    test::ScopedEnvironment path{{{"PATH", path_with_stand_ins_first()}}};
    auto count_runs = [&] {
        auto text = support::read_file(runs, 4096);
        // No file yet means no runs, which counts as 0.
        return text ? std::count(text->begin(), text->end(), '\n') : 0;
    };

    struct Step {
        const char* name;
        std::function<void()> before;
        // The total since the test began, not the runs of this step. The steps therefore build on
        // each other and cannot be reordered or taken out singly.
        long runs_after;
    };
    // A repeated total means the note was believed; a total one higher means a new trial. The
    // second "trusted again" step shows that the repeated trial also renewed the note, otherwise
    // the count would rise to 3 there.
    const Step steps[] = {
        {"the first start tries", [] {}, 1},
        {"the next start trusts its note", [] {}, 1},
        {"bwrap changed (its permissions here)",
         [&] {
             // Adds execute permission for the group, 0700 to 0710. The script's content and
             // modification time stay as they were, so a note that recorded only those would still
             // be believed.
             std::filesystem::permissions(bwrap, std::filesystem::perms::owner_all |
                                                     std::filesystem::perms::group_exec);
         },
         2},
        {"trusted again", [] {}, 2},
        {"a note that is not this boot's", [&] { ASSERT_TRUE(support::write_file(note, "boot another\n")); },
         3},
        {"a note that is a link is not read",
         [&] {
             std::filesystem::path real = scratch / "elsewhere";
             // The link leads to a copy of the note the previous step left, which would be
             // believed as a plain file. Only its being a link can cause the fourth run.
             ASSERT_TRUE(support::write_file(real, *support::read_file(note, 4096)));
             std::filesystem::remove(note);
             std::filesystem::create_symlink(real, note);
         },
         4},
    };
    for (const Step& step : steps) {
        step.before();
        SandboxTrial trial = desktop::try_web_sandbox_once_per_boot(note);
        EXPECT_EQ(desktop::sandbox_obstacle(trial), std::nullopt) << step.name;
        EXPECT_EQ(count_runs(), step.runs_after) << step.name;
    }
}

TEST_F(WebSandboxTrial, AFailedTrialLeavesNoNoteAndNoFolderMeansNoNote) {
    stand_in("bwrap", "echo 'bwrap: stand-in' >&2\nexit 1\n");
    std::filesystem::path note = scratch.make_folder("runtime") / "sandbox-trial";
    test::ScopedEnvironment environment{{{"PATH", path_with_stand_ins_first()}}};
    // Started twice so that the second round shows that a failure is not remembered as a success.
    for (int start = 0; start < 2; ++start)
        EXPECT_EQ(desktop::sandbox_obstacle(desktop::try_web_sandbox_once_per_boot(note)),
                  "bwrap could not make a sandbox: bwrap: stand-in");
    EXPECT_FALSE(std::filesystem::exists(note));

    struct Case {
        const char* name;
        std::optional<std::string> runtime;
    };
    std::filesystem::path shared = scratch.make_folder("shared");
    std::filesystem::permissions(shared, std::filesystem::perms::all);
    // The counterpart to the shared folder: same place and same kind, but mode 0700, so the
    // permissions alone explain why only this one yields a note.
    std::filesystem::path own = scratch.make_folder("own");
    std::filesystem::permissions(own, std::filesystem::perms::owner_all);
    // None of these rows may yield a place for the note, not even an existing folder when others
    // can write to it.
    const Case cases[] = {
        {"no runtime folder", std::nullopt},
        {"a relative one", "runtime"},
        {"one others can write to", shared.string()},
    };
    for (const Case& each : cases) {
        test::ScopedEnvironment runtime{{{"XDG_RUNTIME_DIR", each.runtime}}};
        EXPECT_EQ(desktop::sandbox_trial_note(), std::nullopt) << each.name;
    }
    test::ScopedEnvironment runtime{{{"XDG_RUNTIME_DIR", own.string()}}};
    EXPECT_EQ(desktop::sandbox_trial_note(), own / "org.hollowmere.Desktop-sandbox-trial");
}

} // namespace
