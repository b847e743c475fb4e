// The command runner on real threads: sequential calls one at a time in arrival order on one worker that is
// not the caller's thread, immediate calls on the caller's thread unless sequential work is ahead of them, a
// concurrent call running beside a long sequential one, and a runner that goes away while a call still runs.
#include "commands/command_runner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using commands::CommandMode;
using commands::CommandRunner;
using support::Json;
using namespace std::chrono_literals;

// What the calls did, in the order they did it.
struct Journal {
    std::mutex mutex;
    std::condition_variable noted;
    std::vector<std::string> events;
    std::vector<std::thread::id> threads;

    void note(std::string event) {
        std::lock_guard lock(mutex);
        events.push_back(std::move(event));
        threads.push_back(std::this_thread::get_id());
        noted.notify_all();
    }
    std::thread::id thread_of(const std::string& event) {
        std::lock_guard lock(mutex);
        auto found = std::find(events.begin(), events.end(), event);
        return found == events.end() ? std::thread::id() : threads[size_t(found - events.begin())];
    }
    std::vector<std::string> snapshot() {
        std::lock_guard lock(mutex);
        return events;
    }
    void wait_for(const std::string& event) {
        std::unique_lock lock(mutex);
        EXPECT_TRUE(noted.wait_for(
            lock, 10s, [&] { return std::find(events.begin(), events.end(), event) != events.end(); }))
            << event << " never happened";
    }
};

// Calls named "slow" wait until `release` is set; "portal" is concurrent; every call notes its start and end.
// `let_go` settles once the runner's worker, and every call, has let go of its copy of the run function.
struct Fixture {
    Journal journal;
    std::promise<void> release_promise;
    std::shared_future<void> release = release_promise.get_future().share();
    std::shared_ptr<std::promise<void>> let_go_promise = std::make_shared<std::promise<void>>();
    std::shared_future<void> let_go = let_go_promise->get_future().share();

    std::unique_ptr<CommandRunner> runner() {
        // Owned by each copy of the run function; the last one gone settles `let_go`.
        std::shared_ptr<void> witness(nullptr, [promise = let_go_promise](void*) { promise->set_value(); });
        auto created = CommandRunner::create(
            [this, witness](std::string_view name, const Json& arguments) -> support::Result<Json> {
                std::string label = std::string(name) + ":" + arguments.value("n", std::string());
                journal.note("start " + label);
                if (name == "slow")
                    release.wait();
                journal.note("end " + label);
                if (name == "failing")
                    return support::fail("It failed.");
                return Json(label);
            },
            [](std::string_view name) {
                if (name == "portal")
                    return CommandMode::Concurrent;
                return name == "setting" ? CommandMode::Immediate : CommandMode::Sequential;
            });
        EXPECT_TRUE(created) << created.error();
        return std::move(*created);
    }
};

// Collects replies; wait_for(n) blocks until n have come.
struct Replies {
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<std::string> texts;

    CommandRunner::Reply collect() {
        return [this](support::Result<Json> outcome) {
            std::lock_guard lock(mutex);
            if (!outcome)
                texts.push_back("error " + outcome.error());
            else
                texts.push_back(outcome->is_string() ? outcome->get<std::string>() : outcome->dump());
            arrived.notify_all();
        };
    }
    std::vector<std::string> wait_for(size_t count) {
        std::unique_lock lock(mutex);
        EXPECT_TRUE(arrived.wait_for(lock, 10s, [&] { return texts.size() >= count; })) << "replies missing";
        return texts;
    }
};

TEST(CommandRunner, RunsSequentialCallsOneAtATimeInArrivalOrderOnOneWorker) {
    Fixture fixture;
    Replies replies;
    auto runner = fixture.runner();
    runner->submit("slow", {{"n", "1"}}, replies.collect());
    runner->submit("quick", {{"n", "2"}}, replies.collect());
    runner->submit("failing", {{"n", "3"}}, replies.collect());
    fixture.journal.wait_for("start slow:1");
    // A concurrent call submitted after the queued ones: once it has answered, the runner has taken up
    // everything submitted before it.
    runner->submit("portal", {{"n", "4"}}, replies.collect());
    EXPECT_EQ(replies.wait_for(1), std::vector<std::string>{"portal:4"});
    EXPECT_EQ(fixture.journal.snapshot(),
              (std::vector<std::string>{"start slow:1", "start portal:4", "end portal:4"}))
        << "a call started before the one ahead of it ended";
    fixture.release_promise.set_value();

    EXPECT_EQ(replies.wait_for(4),
              (std::vector<std::string>{"portal:4", "slow:1", "quick:2", "error It failed."}));
    EXPECT_EQ(fixture.journal.snapshot(),
              (std::vector<std::string>{"start slow:1", "start portal:4", "end portal:4", "end slow:1",
                                        "start quick:2", "end quick:2", "start failing:3", "end failing:3"}));
    for (const char* event :
         {"start slow:1", "end slow:1", "start quick:2", "end quick:2", "start failing:3", "end failing:3"}) {
        EXPECT_EQ(fixture.journal.thread_of(event), fixture.journal.thread_of("start slow:1")) << event;
        EXPECT_NE(fixture.journal.thread_of(event), std::this_thread::get_id()) << event;
    }
}

TEST(CommandRunner, AnswersAnImmediateCallAtOnceOnlyWhenNoSequentialWorkIsAheadOfIt) {
    Fixture fixture;
    Replies replies;
    auto runner = fixture.runner();

    runner->submit("setting", {{"n", "1"}}, replies.collect());
    EXPECT_EQ(replies.wait_for(0), std::vector<std::string>{"setting:1"})
        << "not answered before submit returned";
    EXPECT_EQ(fixture.journal.thread_of("start setting:1"), std::this_thread::get_id());

    // Behind a running call and a queued one, it takes its turn on the worker.
    runner->submit("slow", {{"n", "2"}}, replies.collect());
    fixture.journal.wait_for("start slow:2");
    runner->submit("quick", {{"n", "3"}}, replies.collect());
    runner->submit("setting", {{"n", "4"}}, replies.collect());
    EXPECT_EQ(replies.wait_for(0), std::vector<std::string>{"setting:1"})
        << "it overtook the sequential calls";
    fixture.release_promise.set_value();
    EXPECT_EQ(replies.wait_for(4), (std::vector<std::string>{"setting:1", "slow:2", "quick:3", "setting:4"}));
    EXPECT_EQ(fixture.journal.thread_of("start setting:4"), fixture.journal.thread_of("start slow:2"));
}

TEST(CommandRunner, RunsAConcurrentCallBesideALongSequentialOne) {
    Fixture fixture;
    Replies replies;
    auto runner = fixture.runner();
    runner->submit("slow", {{"n", "1"}}, replies.collect());
    runner->submit("portal", {{"n", "2"}}, replies.collect());

    EXPECT_EQ(replies.wait_for(1), std::vector<std::string>{"portal:2"});
    fixture.release_promise.set_value();
    EXPECT_EQ(replies.wait_for(2), (std::vector<std::string>{"portal:2", "slow:1"}));
}

TEST(CommandRunner, ARunningCallOutlivesItsRunnerAndQueuedOnesAreDropped) {
    Fixture fixture;
    Replies replies;
    auto runner = fixture.runner();
    runner->submit("slow", {{"n", "1"}}, replies.collect());
    runner->submit("quick", {{"n", "2"}}, replies.collect());
    fixture.journal.wait_for("start slow:1");
    runner.reset();
    fixture.release_promise.set_value();

    EXPECT_EQ(replies.wait_for(1), std::vector<std::string>{"slow:1"});
    // The worker lets go of the run function only as it ends: after that, nothing more can run.
    ASSERT_EQ(fixture.let_go.wait_for(10s), std::future_status::ready) << "the worker never ended";
    EXPECT_EQ(replies.wait_for(1), std::vector<std::string>{"slow:1"}) << "a queued call ran after the end";
    EXPECT_EQ(fixture.journal.snapshot(), (std::vector<std::string>{"start slow:1", "end slow:1"}));
}

TEST(CommandRunner, ServesTheCommandTableThroughTheDispatcher) {
    auto runner = CommandRunner::create(std::make_shared<commands::CommandContext>());
    ASSERT_TRUE(runner) << runner.error();
    // The sequential worker and the concurrent open_portal thread both reply, so replies are collected under
    // the collector's lock.
    Replies replies;
    (*runner)->submit("host_os", Json::object(), replies.collect());
    (*runner)->submit("no_such_command", Json::object(), replies.collect());
    (*runner)->submit("open_portal", {{"url", "https://portal.example/"}}, replies.collect());
    auto results = replies.wait_for(3);
    std::vector<std::string> expected{HOLLOWMERE_HOST_OS, "error There is no window to open the portal in.",
                                      "error unknown command `no_such_command`"};
    std::sort(results.begin(), results.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(results, expected);
}

// A command that throws, on any of the three threads a call can run on, is answered with the one generic
// sentence, and the runner (and the process) go on serving the next call.
TEST(CommandRunner, AnswersACommandThatThrowsWithTheGenericSentenceAndLives) {
    struct Row {
        const char* name;
        const char* command;
    };
    const Row rows[] = {
        {"sequential, on the worker", "throws"},
        {"immediate, on the caller's thread", "setting"},
        {"concurrent, on a thread of its own", "portal"},
        {"its arrival hook throws first", "arrival"},
    };
    auto created = CommandRunner::create(
        [](std::string_view name, const Json& arguments) -> support::Result<Json> {
            if (arguments.value("throw", false))
                throw std::runtime_error("unexpected");
            return Json(std::string(name) + " answered");
        },
        [](std::string_view name) {
            if (name == "portal")
                return CommandMode::Concurrent;
            return name == "setting" ? CommandMode::Immediate : CommandMode::Sequential;
        },
        [](std::string_view name) {
            if (name == "arrival")
                throw std::logic_error("arrival");
        });
    ASSERT_TRUE(created) << created.error();
    auto& runner = *created;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Replies replies;
        bool throws = std::string_view(row.command) != "arrival";
        runner->submit(row.command, {{"throw", throws}}, replies.collect());
        auto answered = replies.wait_for(1);
        // A later call on the sequential worker proves that the worker outlived the exception.
        runner->submit("sentinel", Json::object(), replies.collect());
        answered = replies.wait_for(2);
        std::string first = throws ? "error Hollowmere ran into an unexpected problem. Please try again."
                                   : "arrival answered";
        EXPECT_EQ(answered, (std::vector<std::string>{first, "sentinel answered"}));
    }
}

} // namespace
