// run_process with real children, for what the tool runner does not use: captured standard output, input
// written while both outputs drain, the working folder and the exact exit status.
#include "support/process.h"

#include "common/environment.h"
#include "common/scratch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <signal.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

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

double processor_seconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// A signal interrupts the wait while the child's input pipe is full; the child then closes its input and
// keeps running. The runner must drop the input then, not spin on the closed pipe until the child ends.
TEST(RunProcess, InterruptedWaitThenClosedInputDoesNotSpin) {
    struct sigaction action {};
    action.sa_handler = [](int) {};
    struct sigaction previous {};
    ASSERT_EQ(::sigaction(SIGALRM, &action, &previous), 0); // no SA_RESTART: poll fails with EINTR
    itimerval every_five_milliseconds{{0, 5000}, {0, 5000}};
    ::setitimer(ITIMER_REAL, &every_five_milliseconds, nullptr);

    double before = processor_seconds();
    auto outcome = run("sleep 0.3; exec 0<&-; sleep 1.5", std::string(1024 * 1024, 'x'));
    double used = processor_seconds() - before;

    itimerval off{};
    ::setitimer(ITIMER_REAL, &off, nullptr);
    ::sigaction(SIGALRM, &previous, nullptr);
    EXPECT_TRUE(outcome.succeeded());
    EXPECT_LT(used, 0.2);
}

TEST(RunProcess, WithoutInputStandardInputIsEmpty) {
    EXPECT_EQ(run("wc -c").output, "0\n");
}

TEST(RunProcess, WorkingFolder) {
    test::ScratchFolder scratch;
    EXPECT_EQ(run("pwd -P").output, std::filesystem::current_path().string() + "\n");
    EXPECT_EQ(run("pwd -P", std::nullopt, scratch.path()).output, scratch.path().string() + "\n");
}

// Settings go over the inherited environment, replacing a variable of the same name; the rest passes on
// unchanged, and without settings the environment is the application's own.
TEST(RunProcess, EnvironmentSettingsReplaceInheritedVariables) {
    test::ScopedEnvironment inherited({{"HOLLOWMERE_TEST_PROMPT", "1"}, {"HOLLOWMERE_TEST_KEPT", "kept"}});
    support::ProcessRequest request;
    request.program = "sh";
    request.arguments = {"-c", "printf '%s|%s|%s' \"$HOLLOWMERE_TEST_PROMPT\" \"$HOLLOWMERE_TEST_KEPT\" "
                               "\"${HOLLOWMERE_TEST_NEW-unset}\""};
    struct Case {
        std::vector<std::string> settings;
        std::string expected;
    };
    const std::vector<Case> cases{
        {{}, "1|kept|unset"},
        {{"HOLLOWMERE_TEST_PROMPT=0"}, "0|kept|unset"},
        {{"HOLLOWMERE_TEST_PROMPT=0", "HOLLOWMERE_TEST_NEW="}, "0|kept|"},
        // A bare name leaves the variable out; the others stay.
        {{"HOLLOWMERE_TEST_KEPT"}, "1||unset"},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.expected);
        auto outcome = support::run_process(request, each.settings);
        ASSERT_TRUE(outcome) << outcome.error();
        EXPECT_EQ(outcome->output, each.expected);
    }
}

// A program past its time limit is stopped with everything it started (a waiting child of its own), and the
// run fails with one sentence; one that ends in time is a normal run.
TEST(RunProcess, ATimeLimitStopsTheProgramAndItsChildren) {
    test::ScratchFolder scratch;
    std::string marker = (scratch / "child").string();
    struct Case {
        std::string script;
        bool stops;
    };
    const std::vector<Case> cases{
        {"sleep 300 & echo $! > '" + marker + "'; wait", true},
        {"echo in time", false},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.script);
        support::ProcessRequest request;
        request.program = "sh";
        request.arguments = {"-c", each.script};
        request.time_limit = std::chrono::seconds(1);
        auto outcome = support::run_process(request);
        ASSERT_TRUE(outcome) << outcome.error();
        EXPECT_EQ(outcome->stopped_for_time, each.stops);
        if (!each.stops) {
            EXPECT_EQ(outcome->output, "in time\n");
            continue;
        }
        EXPECT_EQ(outcome->exit_status, std::nullopt);
        EXPECT_EQ(outcome->error_output, "sh did not finish within 1 second, so Hollowmere stopped it.");
        // The child was in the program's group, which was killed: it is gone (or a zombie about to be reaped
        // by init, which no longer runs).
        pid_t child = std::stoi(test::ScratchFolder::read_file(scratch / "child"));
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        auto running = [&] {
            std::ifstream stat("/proc/" + std::to_string(child) + "/stat");
            std::string pid, name, state;
            return stat >> pid >> name >> state && state != "Z";
        };
        while (running() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_FALSE(running());
    }
}

// A program that prints without end is stopped at the limit, on either output, and its run fails with one
// sentence; exactly the limit is still a normal run.
TEST(RunProcess, OutputBeyondTheLimitStopsTheProgram) {
    const std::string stopped = "sh printed more than 16 MB of output, so Hollowmere stopped it.";
    struct Case {
        const char* script;
        bool stops;
    };
    for (Case each : {Case{"exec yes", true}, Case{"yes >&2", true}, Case{"yes & yes >&2; wait", true},
                      Case{"head -c 16777216 /dev/zero", false}}) {
        SCOPED_TRACE(each.script);
        auto outcome = run(each.script);
        EXPECT_EQ(outcome.stopped_for_output, each.stops);
        if (each.stops) {
            EXPECT_EQ(outcome.exit_status, std::nullopt);
            EXPECT_EQ(outcome.output, "");
            EXPECT_EQ(outcome.error_output, stopped);
        } else {
            EXPECT_TRUE(outcome.succeeded());
            EXPECT_EQ(outcome.output.size(), support::process_output_limit);
        }
    }
}

TEST(RunProcess, ProgramThatCannotStart) {
    support::ProcessRequest request;
    request.program = "hollowmere-no-such-program";
    auto outcome = support::run_process(request);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), "No such file or directory");
}

class QuietWatcher : public support::ProcessWatcher {
  public:
    void started(pid_t) override {}
    void line(std::string_view, bool) override {}
    void ended() override {}
};

// A process that is there and not a zombie waiting for a parent to collect it.
bool alive(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return false;
    size_t state = line.rfind(')');
    return state != std::string::npos && state + 2 < line.size() && line[state + 2] != 'Z';
}

pid_t pid_in(const std::filesystem::path& file) {
    std::ifstream in(file);
    pid_t pid = 0;
    in >> pid;
    return pid;
}

// A parent of ours that runs a tool is killed outright: the tool ends with it, and a watched tool (in its
// own process group) takes what it started along.
TEST(RunProcess, NoProgramOutlivesItsParent) {
    using namespace std::chrono_literals;
    struct Case {
        const char* name;
        bool watched;
        const char* script;
        bool grandchild;
    };
    for (Case each : {Case{"a watched tool and what it started", true,
                           "echo $$ > tool.pid; sleep 300 & echo $! > grandchild.pid; wait", true},
                      Case{"a plain tool", false, "echo $$ > tool.pid; exec sleep 300", false}}) {
        SCOPED_TRACE(each.name);
        test::ScratchFolder scratch;
        pid_t parent = ::fork();
        ASSERT_GE(parent, 0);
        if (parent == 0) {
            QuietWatcher watcher;
            std::optional<support::WatchProcesses> watch;
            if (each.watched)
                watch.emplace(watcher);
            support::ProcessRequest request;
            request.program = "sh";
            request.arguments = {"-c", each.script};
            request.working_folder = scratch.path();
            auto outcome = support::run_process(request);
            ::_exit(outcome ? 0 : 1);
        }
        auto deadline = std::chrono::steady_clock::now() + 60s;
        auto ready = [&] {
            return pid_in(scratch / "tool.pid") > 0 &&
                   (!each.grandchild || pid_in(scratch / "grandchild.pid") > 0);
        };
        while (!ready() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(20ms);
        ASSERT_TRUE(ready());
        std::vector<pid_t> started{pid_in(scratch / "tool.pid")};
        if (each.grandchild)
            started.push_back(pid_in(scratch / "grandchild.pid"));
        for (pid_t pid : started)
            ASSERT_TRUE(alive(pid)) << pid;

        ::kill(parent, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(parent, &status, 0), parent);
        auto any_alive = [&] {
            for (pid_t pid : started) {
                if (alive(pid))
                    return true;
            }
            return false;
        };
        deadline = std::chrono::steady_clock::now() + 60s;
        while (any_alive() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(20ms);
        EXPECT_FALSE(any_alive());
        // Nothing is left running whatever the outcome above.
        for (pid_t pid : started) {
            if (alive(pid))
                ::kill(pid, SIGKILL);
        }
    }
}

} // namespace
