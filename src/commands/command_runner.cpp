// The worker thread and its queue. The queue is shared with the worker, not owned by the runner alone, so
// that the runner can go away while a long command is still running without either side touching freed
// memory.
#include "commands/command_runner.h"

#include "support/barrier.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

namespace commands {

struct CommandRunner::Queue {
    struct Call {
        std::string name;
        support::Json arguments;
        Reply reply;
    };

    std::mutex mutex;
    std::condition_variable ready;
    std::deque<Call> calls;
    // A sequential call is running on the worker.
    bool busy = false;
    bool closed = false;
};

namespace {

constexpr std::string_view start_failure_message =
    "Hollowmere could not start this command. Please try again.";

void serve_in_order(const std::shared_ptr<CommandRunner::Queue>& queue, const CommandRunner::Run& run);

// Runs one call and hands its outcome on. Neither the command nor the hand-off may throw into the thread that
// runs them (the event loop, or a worker whose escaped exception would end the process): an exception in the
// command becomes its answer, and one in the hand-off is dropped, as nothing is left to tell.
void answer(const CommandRunner::Run& run, const std::string& name, const support::Json& arguments,
            const CommandRunner::Reply& reply) {
    auto outcome = support::shielded([&] { return run(name, arguments); });
    (void)support::shielded([&] { reply(std::move(outcome)); });
}

} // namespace

support::Result<std::unique_ptr<CommandRunner>>
CommandRunner::create(std::shared_ptr<CommandContext> context) {
    return create([context](std::string_view name,
                            const support::Json& arguments) { return dispatch(*context, name, arguments); },
                  [](std::string_view name) {
                      const Command* command = find_command(name);
                      // An unknown name is answered by the dispatcher, in turn like any sequential call.
                      return command ? command->mode : CommandMode::Sequential;
                  },
                  [context](std::string_view name) {
                      const Command* command = find_command(name);
                      if (command && command->arrived)
                          command->arrived(*context);
                  });
}

support::Result<std::unique_ptr<CommandRunner>> CommandRunner::create(Run run, ModeOf mode_of,
                                                                      Arrived arrived) {
    auto queue = std::make_shared<Queue>();
    try {
        std::thread([queue, run] { (void)support::shielded([&] { serve_in_order(queue, run); }); }).detach();
    } catch (const std::exception& error) {
        return support::fail(std::string("Could not start the command thread: ") + error.what());
    }
    return std::unique_ptr<CommandRunner>(
        new CommandRunner(std::move(queue), std::move(run), std::move(mode_of), std::move(arrived)));
}

CommandRunner::CommandRunner(std::shared_ptr<Queue> queue, Run run, ModeOf mode_of, Arrived arrived)
    : m_queue(std::move(queue)), m_run(std::move(run)), m_mode_of(std::move(mode_of)),
      m_arrived(std::move(arrived)) {}

CommandRunner::~CommandRunner() {
    {
        std::lock_guard lock(m_queue->mutex);
        m_queue->closed = true;
        m_queue->calls.clear();
    }
    m_queue->ready.notify_all();
}

void CommandRunner::submit(std::string name, support::Json arguments, Reply reply) {
    if (m_arrived)
        (void)support::shielded([&] { m_arrived(name); });
    CommandMode mode = m_mode_of(name);
    if (mode == CommandMode::Concurrent) {
        run_concurrently(std::move(name), std::move(arguments), std::move(reply));
        return;
    }
    {
        std::lock_guard lock(m_queue->mutex);
        // Calls are submitted from one thread, so nothing can be queued between this check and the call's
        // end.
        bool its_turn = m_queue->calls.empty() && !m_queue->busy;
        if (!(mode == CommandMode::Immediate && its_turn)) {
            m_queue->calls.push_back({std::move(name), std::move(arguments), std::move(reply)});
            m_queue->ready.notify_one();
            return;
        }
    }
    answer(m_run, name, arguments, reply);
}

void CommandRunner::run_concurrently(std::string name, support::Json arguments, Reply reply) {
    auto call =
        std::make_shared<Queue::Call>(Queue::Call{std::move(name), std::move(arguments), std::move(reply)});
    try {
        std::thread([call, run = m_run] { answer(run, call->name, call->arguments, call->reply); }).detach();
    } catch (const std::exception&) {
        call->reply(support::fail(std::string(start_failure_message)));
    }
}

namespace {

void serve_in_order(const std::shared_ptr<CommandRunner::Queue>& queue, const CommandRunner::Run& run) {
    for (;;) {
        std::unique_lock lock(queue->mutex);
        queue->ready.wait(lock, [&] { return queue->closed || !queue->calls.empty(); });
        if (queue->closed)
            return;
        auto call = std::move(queue->calls.front());
        queue->calls.pop_front();
        queue->busy = true;
        lock.unlock();
        // The reply is handed on before the worker counts as idle, so an immediate call that follows is
        // answered after it.
        answer(run, call.name, call.arguments, call.reply);
        lock.lock();
        queue->busy = false;
    }
}

} // namespace

} // namespace commands
