// The process watcher: every line of both outputs as it completes, the program in a process group of its
// own, and nothing changed in what run_process answers.
#include "support/process.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Turns the three callbacks into one list of strings, so a test checks order and content with a
// single comparison. The redrawn flag becomes a prefix: the text " 10%" with the flag set is
// stored as "redrawn:  10%", with two spaces because the text keeps its own leading blank.
struct Recorder : support::ProcessWatcher {
    std::vector<std::string> events;

    // A process leads its group exactly when its group number equals its own pid, which is what
    // the comparison asks. A failed getpgid gives -1 and so lands in the second text, which no
    // test expects.
    void started(pid_t group) override {
        // Asked while the program still runs: it leads its own group.
        events.push_back(::getpgid(group) == group ? "started in its own group" : "started in our group");
    }
    void line(std::string_view text, bool redrawn) override {
        // The text is copied because it arrives as a view, while the events are read only after
        // the run is over.
        events.push_back((redrawn ? "redrawn: " : "line: ") + std::string(text));
    }
    void ended() override { events.push_back("ended"); }
};

support::ProcessOutcome run_watched(Recorder& recorder, const std::string& script) {
    // The watch is in force from here until this function returns, which is why run_process is
    // given no watcher. The recorder belongs to the caller and so outlives the watch.
    support::WatchProcesses watch(recorder);
    auto outcome = support::run_process({.program = "sh",
                                         .arguments = {"-c", script},
                                         .working_folder = std::nullopt,
                                         .input = std::nullopt});
    EXPECT_TRUE(outcome) << outcome.error();
    // A failed run is already recorded by the check above; the default outcome lets the caller go
    // on without reading a value that is not there.
    return outcome ? *outcome : support::ProcessOutcome{};
}

TEST(WatchProcesses, HandsOverEveryLineOfBothOutputs) {
    struct Case {
        std::string name;
        std::string script;
        std::vector<std::string> events;
    };
    // These scripts write to standard output only, so the order of their lines is fixed and whole
    // lists can be compared.
    const std::vector<Case> cases = {
        {"lines in order",
         "echo one; echo two; echo three",
         {"started in its own group", "line: one", "line: two", "line: three", "ended"}},
        {"a CRLF line end is one line end",
         "printf 'first\\r\\nsecond\\r\\n'",
         {"started in its own group", "line: first", "line: second", "ended"}},
        {"progress redrawn in place",
         "printf ' 10%%\\r 50%%\\r100%%, done.\\n'",
         {"started in its own group", "redrawn:  10%", "redrawn:  50%", "line: 100%, done.", "ended"}},
        {"an unterminated last line",
         "printf 'no line feed'",
         {"started in its own group", "line: no line feed", "ended"}},
        {"an empty line stays a line",
         "printf 'a\\n\\nb\\n'",
         {"started in its own group", "line: a", "line: ", "line: b", "ended"}},
    };
    for (const Case& test : cases) {
        // Events are only ever appended, so each row needs a fresh recorder.
        Recorder recorder;
        run_watched(recorder, test.script);
        EXPECT_EQ(recorder.events, test.events) << test.name;
    }
}

TEST(WatchProcesses, OutputsAreCapturedAsWithoutAWatcher) {
    // About 1.5 MB on each output, so both pipes fill while the lines are handed over.
    const std::string script =
        "yes 'line of output' | head -n 100000; yes 'line of errors' | head -n 100000 >&2; echo end";
    Recorder recorder;
    auto watched = run_watched(recorder, script);
    auto plain = support::run_process({.program = "sh",
                                       .arguments = {"-c", script},
                                       .working_folder = std::nullopt,
                                       .input = std::nullopt});
    ASSERT_TRUE(plain);
    EXPECT_EQ(watched.output, plain->output);
    EXPECT_EQ(watched.error_output, plain->error_output);
    // The shell answers with the status of its last command, the echo, however the two pipelines
    // before it ended.
    EXPECT_EQ(watched.exit_status, 0);
    // The two outputs arrive side by side, so only the count of each kind of line is certain.
    std::map<std::string, size_t> counts;
    for (const std::string& event : recorder.events)
        ++counts[event];
    // Comparing the whole map also catches events nobody expected: a line handed over in two parts
    // would add keys of its own and lower the count of the whole line.
    EXPECT_EQ(counts, (std::map<std::string, size_t>{{"started in its own group", 1},
                                                     {"line: line of output", 100000},
                                                     {"line: line of errors", 100000},
                                                     {"line: end", 1},
                                                     {"ended", 1}}));
}

TEST(WatchProcesses, OnlyWhileInForceOnThisThread) {
    // The watch below is created and destroyed before the program runs. The output must still be
    // captured, but the recorder must hear nothing, not even the start or the end.
    Recorder recorder;
    { support::WatchProcesses watch(recorder); }
    auto outcome = support::run_process({.program = "sh",
                                         .arguments = {"-c", "echo unseen"},
                                         .working_folder = std::nullopt,
                                         .input = std::nullopt});
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->output, "unseen\n");
    EXPECT_TRUE(recorder.events.empty());
}

} // namespace
