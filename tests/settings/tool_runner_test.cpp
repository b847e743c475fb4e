// The tool runner against real programs: sh scripts that fail in the ways installation tools do.
#include "settings/tool_runner.h"

#include "common/environment.h"
#include "common/installation.h"
#include "common/scratch.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

using settings::build_local_site;
using settings::run_command;

// Gives success a text of its own, so that one string comparison covers both outcomes and a failed
// check prints the message received.
std::string failure(const support::Status& status) {
    return status ? std::string("(succeeded)") : status.error();
}

// Writes an executable sh script into the scratch folder and answers its full path.
std::string script(const test::ScratchFolder& scratch, const std::string& relative, const std::string& body) {
    // The interpreter line is added here, so callers pass the script's body alone. The file is
    // started directly by its path, which needs both this line and the execute permission added
    // next.
    auto file = scratch.write(relative, "#!/bin/sh\n" + body);
    std::filesystem::permissions(file, std::filesystem::perms::owner_all, std::filesystem::perm_options::add);
    return file.string();
}

TEST(RunCommand, OutcomesBecomeOneSentence) {
    test::ScratchFolder scratch;
    // Writes only blanks to standard error. After trimming nothing is left, so the runner has to
    // fall back to its own sentence.
    std::string silent = script(scratch, ".venv/bin/python3", "printf ' \\n\\t ' >&2\nexit 1\n");
    struct Case {
        const char* name;
        std::string program;
        std::vector<std::string> arguments;
        std::string expected;
    };
    const std::string success = "(succeeded)";
    // The rule behind the table: a failed program is reported by its trimmed standard error, or,
    // if that is empty, by its name as passed plus a fixed sentence. The exit status does not
    // appear in the message, whether it is 1, 2, 3 or 128, and death by a signal follows the same
    // rule. After exit 0 the text on standard error is ignored. The doubled backslashes leave the
    // octal escapes for the shell's printf to turn into bytes.
    const Case cases[] = {
        {"exit 0 with output", "sh", {"-c", "echo done; echo note >&2"}, success},
        {"one error line loses its line feed",
         "sh",
         {"-c", "echo 'No space left on device' >&2; exit 3"},
         "No space left on device"},
        {"error text is trimmed as Unicode text",
         "sh",
         {"-c", "printf '\\342\\200\\203  fatal: not a git repository\\n\\n\\302\\240' >&2; exit 128"},
         "fatal: not a git repository"},
        {"invalid bytes become replacement characters",
         "sh",
         {"-c", "printf 'bad \\377 byte' >&2; exit 1"},
         "bad \xEF\xBF\xBD byte"},
        {"silent failure names the program as passed",
         "sh",
         {"-c", "exit 2"},
         "sh stopped before Hollowmere was ready."},
        {"blank error output names the full path",
         silent,
         {},
         silent + " stopped before Hollowmere was ready."},
        {"a signal death with a last word",
         "sh",
         {"-c", "echo 'worker crashed' >&2; kill -KILL $$"},
         "worker crashed"},
        {"a silent signal death", "sh", {"-c", "kill -TERM $$"}, "sh stopped before Hollowmere was ready."},
        // An argument reaches the program as it stands: no shell splits, expands or runs any of it.
        {"arguments are passed without a shell",
         "sh",
         {"-c", "printf '%s|%s' \"$1\" \"$2\" >&2; exit 1", "sh", "$HOME; exit 0", "two words"},
         "$HOME; exit 0|two words"},
        // Standard input is empty and closed: a tool that reads it ends at once instead of waiting.
        {"standard input is empty",
         "sh",
         {"-c", "n=$(cat | wc -c); echo \"read $n bytes\" >&2; exit 1"},
         "read 0 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(failure(run_command(c.program, c.arguments)), c.expected);
    }
}

TEST(RunCommand, ProgramThatCannotStart) {
    test::ScratchFolder scratch;
    // The content is a valid script, so the permissions set next are the one reason it cannot
    // start.
    auto not_executable = scratch.write("bin/tool", "#!/bin/sh\nexit 0\n");
    // Without a perm_options argument the permissions are replaced, not added to, so no execute
    // bit remains. Linux then refuses to run the file even for root.
    std::filesystem::permissions(not_executable,
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    {
        SCOPED_TRACE("git missing from the search path");
        // The search path is just the scratch folder, which has no git directly in it. The name
        // stays "git" in the message because that is what the caller passed.
        test::ScopedEnvironment path({{"PATH", scratch.path().string()}});
        EXPECT_EQ(failure(run_command("git", {"--version"})),
                  "Could not start git: No such file or directory");
    }
    {
        SCOPED_TRACE("a full path to nothing");
        // A name with a slash is not looked up on the search path, so this fails on the path
        // itself.
        std::string missing = (scratch / "nowhere/python3").string();
        EXPECT_EQ(failure(run_command(missing, {"-V"})),
                  "Could not start " + missing + ": No such file or directory");
    }
    {
        SCOPED_TRACE("a file without execute permission");
        EXPECT_EQ(failure(run_command(not_executable.string(), {})),
                  "Could not start " + not_executable.string() + ": Permission denied");
    }
}

// A tool that fills both pipes at once would block forever if the runner read them one after the other.
TEST(RunCommand, TenMegabytesOnBothOutputsAtOnce) {
    // Produces 10485760 bytes of "x", far more than a pipe holds by default, so the writer blocks
    // until somebody reads.
    const std::string fill = "head -c 10485760 /dev/zero | tr '\\0' x";
    // The first fill runs in the background on standard output while the second writes to standard
    // error. The wait keeps the shell alive until both are done.
    const std::string both = "(" + fill + ") & (" + fill + ") >&2; wait";
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(failure(run_command("sh", {"-c", both})), "(succeeded)");

    // With exit 1 the collected standard error becomes the message, which makes it possible to
    // check that all of it was read.
    auto failed = run_command("sh", {"-c", both + "; exit 1"});
    ASSERT_FALSE(failed);
    // Exactly one fill is expected: a shorter text would mean lost data, a longer one that
    // standard output was mixed in. The next check looks for foreign bytes.
    EXPECT_EQ(failed.error().size(), 10485760u);
    EXPECT_EQ(failed.error().find_first_not_of('x'), std::string::npos);
    // The limit covers both runs together and is tested once they have returned.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
}

TEST(BuildLocalSite, RunsTheInstallationsToolWithBuild) {
    test::ScratchFolder scratch;
    // The tool records how it was called next to itself.
    auto root = test::make_installation(
        scratch / "inst", test::InstallationLayout().with_tool(
                              "#!/bin/sh\necho \"$# $1\" > \"$(dirname \"$0\")/../build-called\"\n"));
    // The script finds the installation through its own path, one level above the folder it lies
    // in, so the record lands in inst.
    EXPECT_EQ(failure(build_local_site(root)), "(succeeded)");
    // "1 build" is the argument count followed by the first argument: the tool gets the word build
    // and nothing else.
    EXPECT_EQ(scratch.read("inst/build-called"), "1 build\n");
}

TEST(BuildLocalSite, Failures) {
    test::ScratchFolder scratch;
    auto failing = test::make_installation(
        scratch / "failing", test::InstallationLayout().with_tool(
                                 "#!/bin/sh\necho 'Template journey/index.html is missing.' >&2\nexit 1\n"));
    auto silent = test::make_installation(scratch / "silent",
                                          test::InstallationLayout().with_tool("#!/bin/sh\nexit 1\n"));
    // make_folder answers the innermost folder, scripts, so its parent is the installation root.
    // It has no bin/hollowmere.
    auto without_tool = scratch.make_folder("without-tool/scripts").parent_path();
    struct Case {
        const char* name;
        std::filesystem::path root;
        std::string expected;
    };
    // The builder passes on the runner's messages, naming the tool by its full path because that
    // is how it starts it. A root that is not valid UTF-8 is refused with a sentence of its own.
    // That folder is never created, yet the message does not speak of a file that does not exist.
    const Case cases[] = {
        {"the tool's own sentence", failing, "Template journey/index.html is missing."},
        {"a silent tool is named by its full path", silent,
         (silent / "bin/hollowmere").string() + " stopped before Hollowmere was ready."},
        {"a missing tool", without_tool,
         "Could not start " + (without_tool / "bin/hollowmere").string() + ": No such file or directory"},
        {"a root that is not text", scratch / "inst\xff",
         "Could not find this installation's command-line tool."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(failure(build_local_site(c.root)), c.expected);
    }
}

} // namespace
