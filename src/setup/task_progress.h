// What a running task (a setup or an installation's update) is doing, for the page to show while it waits:
// its steps and their states, how long the current one has taken, and the last lines its tool printed. Also
// the way to stop it. The task's thread writes, any other thread reads a copy or cancels; everything is under
// one lock.
#pragma once

#include "support/json.h"
#include "support/process.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace setup {

// The steps of a setup, in the order they run, then those of an update and of its way back.
enum class TaskStep {
    download,
    python_environment,
    python_packages,
    private_folders,
    database,
    site_configuration,
    portal_pages,
    home_server_check,
    recommended_apps,
    background_jobs,
    portal_login,
    remember_version,
    fetch_update,
    update_packages,
    update_pages,
    restart_jobs,
    restore_version,
    restore_packages,
    restore_pages,
};

// What the progress follows: the guided setup or an installation's update. The page shows both on the same
// screen and tells them apart by this.
enum class ProgressTask { setup, update };

enum class StepState { waiting, running, done, skipped, failed, cancelled };

std::string_view step_label(TaskStep step);
std::string_view state_name(StepState state);

struct ProgressStep {
    TaskStep step;
    StepState state = StepState::waiting;
};

// A copy of the progress at one moment.
struct ProgressSnapshot {
    bool running = false;
    std::vector<ProgressStep> steps;
    // The running step's time so far; once the setup has ended, the time of the step that ended it.
    std::int64_t step_elapsed_ms = 0;
    // From the start of the setup until now, or until it ended.
    std::int64_t total_elapsed_ms = 0;
    // The last lines the current (or last) tool printed on either output, oldest first.
    std::vector<std::string> output;
    // How the setup ended, once it has answered: its result, or the message it failed with. A page that
    // was reloaded while it ran learns the end from here.
    support::Json result = nullptr;
    std::optional<std::string> error;
    // The page has shown that end; the result no longer holds the admin password.
    bool result_shown = false;
    ProgressTask task = ProgressTask::setup;
    // The installation an update works on; empty for a setup.
    std::string instance_path;
};

// {"running", "steps": [{"label", "state"}], "stepElapsedMs", "totalElapsedMs", "output", "result",
// "error", "resultShown", "task", "instancePath"}; "result" and "error" are null until the setup has answered
// with one of them; "task" is "setup" or "update".
support::Json to_json(const ProgressSnapshot& snapshot);

inline constexpr std::string_view cancelled_message =
    "Setup was cancelled. What was already done stays; setting up again continues from there.";
// Why an update that was cancelled did not finish, in the sentence that reports it.
inline constexpr std::string_view update_cancelled_reason = "it was cancelled";

// How many output lines a snapshot keeps.
inline constexpr size_t output_tail_lines = 12;

class TaskProgress : public support::ProcessWatcher {
  public:
    TaskProgress() = default;
    TaskProgress(const TaskProgress&) = delete;
    TaskProgress& operator=(const TaskProgress&) = delete;

    // A setup starts: no steps known yet, nothing cancelled. `secrets` are texts that never reach a
    // snapshot (the admin password); a line with "ADMIN_PASSWORD=" is cut after it in any case.
    void begin(std::vector<std::string> secrets);
    // An update of the installation at `instance_path` starts instead; it has no secrets.
    void begin_update(std::string instance_path);
    // Steps added after the planned ones, all waiting (the way back of an update that failed).
    void extend(const std::vector<TaskStep>& steps);
    // What is left to do is the way back to a whole installation, which a cancel must not interrupt: the
    // cancel that led here is forgotten and later ones change nothing.
    void protect();
    // The steps this setup will run, all waiting.
    void plan(const std::vector<TaskStep>& steps);
    void start(TaskStep step);
    void finish(TaskStep step, StepState state);
    // The setup has answered.
    void end();
    // How it answered: its result (as the command answers it, the generated admin password included) or
    // its failure. Kept in memory only, never written anywhere, until the page has shown it.
    void conclude(support::Json result);
    void conclude_failed(std::string message);
    // The page has shown how the last setup ended: the admin password is dropped for good. Does nothing
    // while a setup runs, so a late word about the one before cannot touch it.
    void mark_shown();

    // Nothing when no setup has begun since the application started.
    std::optional<ProgressSnapshot> snapshot() const;

    // A setup has been asked for and waits for its turn. A cancel from now on is kept for it, so one that
    // arrives before the setup begins still ends it.
    void expect();
    // The call that asked for that setup has answered, whether or not its setup ever began.
    void settle();

    // Stops a running setup: its running tool's process group gets SIGTERM, then SIGKILL when anything of
    // it is left after five seconds; no further step starts. Returns once the group is gone or killed. A
    // setup still on its way ends as soon as it begins. True when a setup was running or on its way; a
    // cancel while none is does nothing and answers false.
    bool cancel();
    bool cancelled() const;
    // What a step stopped by a cancel fails with: `cancelled_message` for a setup, `update_cancelled_reason`
    // for an update.
    std::string_view cancelled_reason() const;

    // support::ProcessWatcher: the tools the setup runs.
    void started(pid_t group) override;
    void line(std::string_view text, bool redrawn) override;
    void ended() override;

  private:
    using Clock = std::chrono::steady_clock;

    std::string without_secrets(std::string line) const;
    ProgressStep* find(TaskStep step);

    mutable std::mutex m_mutex;
    std::condition_variable m_tool_ended;
    bool m_begun = false;
    bool m_running = false;
    bool m_cancelled = false;
    bool m_protected = false;
    ProgressTask m_task = ProgressTask::setup;
    std::string m_instance_path;
    // Setups asked for that have not answered yet, and whether a cancel is kept for them.
    int m_expected = 0;
    bool m_cancel_kept = false;
    std::vector<ProgressStep> m_steps;
    std::vector<std::string> m_secrets;
    std::deque<std::string> m_output;
    bool m_last_line_redrawn = false;
    // The process group of the tool that runs now, or 0.
    pid_t m_group = 0;
    Clock::time_point m_setup_started;
    Clock::time_point m_step_started;
    std::optional<Clock::time_point> m_setup_ended;
    std::optional<Clock::time_point> m_step_ended;
    support::Json m_result = nullptr;
    std::optional<std::string> m_error;
    bool m_result_shown = false;
};

} // namespace setup
