// run_process with real children, for what the tool runner does not use: captured standard output, input
// written while both outputs drain, the working folder and the exact exit status.
#include "support/process.h"

#include "common/scratch.h"

#include <gtest/gtest.h>

namespace {

support::ProcessOutcome run(const std::string& script, std::optional<std::string> input = std::nullopt,
                            std::optional<std::filesystem::path> working_folder = std::nullopt) {
    support::ProcessRequest request;
    request.program = "sh";
    request.arguments = {"-c", script};
    request.input = std::move(input);
    request.working_folder = std::move(working_folder);
    auto outcome = support::run_process(request);
    EXPECT_TRUE(outcome) << outcome.error();
    return outcome ? *outcome : support::ProcessOutcome{};
}

TEST(RunProcess, CapturesBothOutputsAndTheStatus) {
    auto outcome = run("printf 'out\\n'; printf 'err' >&2; exit 7");
    EXPECT_EQ(outcome.output, "out\n");
    EXPECT_EQ(outcome.error_output, "err");
    EXPECT_EQ(outcome.exit_status, 7);
    EXPECT_FALSE(outcome.succeeded());

    auto killed = run("kill -KILL $$");
    EXPECT_EQ(killed.exit_status, std::nullopt);
}

// The child echoes ten megabytes back on both outputs while we are still writing: a runner that wrote all
// input before reading would block with every pipe full.
TEST(RunProcess, InputWrittenWhileBothOutputsDrain) {
    std::string input(10 * 1024 * 1024, 'i');
    auto outcome = run("tee /dev/stderr", input);
    EXPECT_TRUE(outcome.succeeded());
    EXPECT_EQ(outcome.output.size(), input.size());
    EXPECT_EQ(outcome.error_output.size(), input.size());
    EXPECT_EQ(outcome.output, input);
}

// A child that stops reading early must neither hang the runner nor kill it with SIGPIPE.
TEST(RunProcess, ChildThatClosesItsInputEarly) {
    auto outcome = run("head -c 3", std::string(4 * 1024 * 1024, 'x'));
    EXPECT_EQ(outcome.output, "xxx");
    EXPECT_TRUE(outcome.succeeded());
}

TEST(RunProcess, WithoutInputStandardInputIsEmpty) {
    EXPECT_EQ(run("wc -c").output, "0\n");
}

TEST(RunProcess, WorkingFolder) {
    test::ScratchFolder scratch;
    EXPECT_EQ(run("pwd -P").output, std::filesystem::current_path().string() + "\n");
    EXPECT_EQ(run("pwd -P", std::nullopt, scratch.path()).output, scratch.path().string() + "\n");
}

TEST(RunProcess, ProgramThatCannotStart) {
    support::ProcessRequest request;
    request.program = "hollowmere-no-such-program";
    auto outcome = support::run_process(request);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), "No such file or directory");
}

} // namespace
