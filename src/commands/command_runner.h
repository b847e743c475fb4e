// Where the page's calls run. Sequential commands run one at a time, in arrival order, each to completion
// before the next, on one worker thread of their own: a setup that waits minutes for git and pip then never
// stalls the window's event loop. A concurrent command (open_portal) runs on a thread of its own, because it
// waits for window operations that the event loop carries out. An immediate command (reading a setting)
// runs at once on the caller's thread when nothing sequential is queued or running, so it never waits for a
// thread hand-off in either direction.
#pragma once

#include "commands/command_context.h"
#include "commands/dispatch.h"
#include "support/json.h"
#include "support/result.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace commands {

class CommandRunner {
  public:
    // Receives the outcome of one call, on the thread that ran it; the window shell posts it back to its
    // event loop.
    using Reply = std::function<void(support::Result<support::Json>)>;
    using Run = std::function<support::Result<support::Json>(std::string_view name, const support::Json&)>;
    using ModeOf = std::function<CommandMode(std::string_view name)>;
    using Arrived = std::function<void(std::string_view name)>;

    // Runs the command table through the dispatcher, with `context` for every call. The context is shared
    // with the threads, as a running command may outlive the runner. Fails when the worker cannot start.
    static support::Result<std::unique_ptr<CommandRunner>> create(std::shared_ptr<CommandContext> context);
    // Runs calls through `run`; `mode_of` says how each name is scheduled, `arrived` (when set) hears of each
    // call as it is submitted.
    static support::Result<std::unique_ptr<CommandRunner>> create(Run run, ModeOf mode_of,
                                                                  Arrived arrived = {});
    // Queued calls that have not started are dropped; one that is running finishes on its own thread, whose
    // reply is then still delivered. Nothing waits for it: closing the application never waits for a setup.
    ~CommandRunner();

    CommandRunner(const CommandRunner&) = delete;
    CommandRunner& operator=(const CommandRunner&) = delete;

    // Called from one thread, the event loop's; an immediate call may reply before this returns.
    void submit(std::string name, support::Json arguments, Reply reply);

    struct Queue;

  private:
    CommandRunner(std::shared_ptr<Queue> queue, Run run, ModeOf mode_of, Arrived arrived);

    void run_concurrently(std::string name, support::Json arguments, Reply reply);

    std::shared_ptr<Queue> m_queue;
    Run m_run;
    ModeOf m_mode_of;
    Arrived m_arrived;
};

} // namespace commands
