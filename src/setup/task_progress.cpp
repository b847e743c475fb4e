// The setup's progress and its cancellation. Stopping a tool means its whole process group: git, pip and the
// installation's scripts start programs of their own, and a cancelled setup must leave none of them running.
#include "setup/task_progress.h"

#include "support/text.h"

#include <algorithm>
#include <array>
#include <signal.h>
#include <thread>
#include <utility>

namespace setup {
namespace {

using namespace std::chrono_literals;

// How long a tool has to end after SIGTERM before it is killed.
constexpr auto stop_grace = 5s;
// A line longer than this shows its beginning only; the tail is for glancing at, not for reading logs.
constexpr size_t longest_shown_line = 400;
constexpr std::string_view password_key = "ADMIN_PASSWORD=";
constexpr std::string_view hidden = "(hidden)";

struct StepText {
    TaskStep step;
    std::string_view label;
};

// Searched by step, so the order of the rows does not matter. A TaskStep without a row here gets
// an empty label on the page.
constexpr std::array step_texts{
    StepText{TaskStep::download, "Downloading Hollowmere"},
    StepText{TaskStep::python_environment, "Creating the Python environment"},
    StepText{TaskStep::python_packages, "Installing Python packages"},
    StepText{TaskStep::private_folders, "Preparing private folders"},
    StepText{TaskStep::database, "Creating the database"},
    StepText{TaskStep::site_configuration, "Writing the site configuration"},
    StepText{TaskStep::portal_pages, "Building your portal pages"},
    StepText{TaskStep::home_server_check, "Checking the home server"},
    StepText{TaskStep::recommended_apps, "Installing recommended apps"},
    StepText{TaskStep::background_jobs, "Starting the background jobs"},
    StepText{TaskStep::portal_login, "Setting up the portal login"},
    StepText{TaskStep::remember_version, "Noting the current version"},
    StepText{TaskStep::fetch_update, "Fetching the new version"},
    StepText{TaskStep::update_packages, "Installing Python packages"},
    StepText{TaskStep::update_pages, "Building your portal pages"},
    StepText{TaskStep::restart_jobs, "Restarting the background jobs"},
    StepText{TaskStep::restore_version, "Returning to the version it had"},
    StepText{TaskStep::restore_packages, "Reinstalling its Python packages"},
    StepText{TaskStep::restore_pages, "Rebuilding its portal pages"},
};

std::int64_t milliseconds(std::chrono::steady_clock::duration duration) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
}

// True while any process of the group is left.
bool group_exists(pid_t group) {
    // Signal 0 delivers nothing and only checks that the target exists; the negative number
    // addresses the whole group instead of one process.
    return ::kill(-group, 0) == 0;
}

} // namespace

std::string_view step_label(TaskStep step) {
    for (const StepText& text : step_texts) {
        if (text.step == step)
            return text.label;
    }
    return {};
}

std::string_view state_name(StepState state) {
    switch (state) {
    case StepState::waiting:
        return "waiting";
    case StepState::running:
        return "running";
    case StepState::done:
        return "done";
    case StepState::skipped:
        return "skipped";
    case StepState::failed:
        return "failed";
    case StepState::cancelled:
        return "cancelled";
    }
    // Reached only by a value outside the enumeration, as every named state returns above.
    return "waiting";
}

support::Json to_json(const ProgressSnapshot& snapshot) {
    support::Json steps = support::Json::array();
    for (const ProgressStep& step : snapshot.steps)
        steps.push_back({{"label", step_label(step.step)}, {"state", state_name(step.state)}});
    return support::Json{
        {"running", snapshot.running},
        {"steps", std::move(steps)},
        {"stepElapsedMs", snapshot.step_elapsed_ms},
        {"totalElapsedMs", snapshot.total_elapsed_ms},
        {"output", snapshot.output},
        {"result", snapshot.result},
        {"error", snapshot.error ? support::Json(*snapshot.error) : support::Json(nullptr)},
        {"resultShown", snapshot.result_shown},
        {"task", snapshot.task == ProgressTask::update ? "update" : "setup"},
        {"instancePath", snapshot.instance_path},
    };
}

void TaskProgress::begin(std::vector<std::string> secrets) {
    std::lock_guard lock(m_mutex);
    m_begun = true;
    m_running = true;
    // A cancel kept while this task was only expected takes effect here, so its first run_step
    // already fails. The kept flag is left set; settle clears it.
    m_cancelled = m_cancel_kept;
    m_protected = false;
    m_task = ProgressTask::setup;
    m_instance_path.clear();
    m_steps.clear();
    m_secrets.clear();
    for (std::string& secret : secrets) {
        // An empty secret must not get in: without_secrets would find it at every position and
        // insert the replacement text without end.
        if (!secret.empty())
            m_secrets.push_back(std::move(secret));
    }
    m_output.clear();
    m_last_line_redrawn = false;
    m_group = 0;
    m_setup_started = m_step_started = Clock::now();
    m_setup_ended.reset();
    m_step_ended.reset();
    m_result = nullptr;
    m_error.reset();
    m_result_shown = false;
}

void TaskProgress::begin_update(std::string instance_path) {
    // begin takes the same non-recursive lock, so it must return before the lock is taken here. It
    // also resets the task kind and the path, so both are set after it.
    begin({});
    std::lock_guard lock(m_mutex);
    m_task = ProgressTask::update;
    m_instance_path = std::move(instance_path);
}

void TaskProgress::extend(const std::vector<TaskStep>& steps) {
    std::lock_guard lock(m_mutex);
    for (TaskStep step : steps)
        m_steps.push_back({step, StepState::waiting});
}

void TaskProgress::protect() {
    std::lock_guard lock(m_mutex);
    // Stays set until the next begin. Clearing the cancel as well lets run_step work again for the
    // steps of the way back.
    m_protected = true;
    m_cancelled = false;
}

void TaskProgress::plan(const std::vector<TaskStep>& steps) {
    std::lock_guard lock(m_mutex);
    m_steps.clear();
    for (TaskStep step : steps)
        m_steps.push_back({step, StepState::waiting});
}

// The caller must hold the lock. The pointer goes into m_steps, so it is good only until the list
// changes; a step that was not planned gives null.
ProgressStep* TaskProgress::find(TaskStep step) {
    for (ProgressStep& planned : m_steps) {
        if (planned.step == step)
            return &planned;
    }
    return nullptr;
}

void TaskProgress::start(TaskStep step) {
    std::lock_guard lock(m_mutex);
    if (ProgressStep* planned = find(step))
        planned->state = StepState::running;
    m_step_started = Clock::now();
    m_step_ended.reset();
    m_output.clear();
    m_last_line_redrawn = false;
}

void TaskProgress::finish(TaskStep step, StepState state) {
    std::lock_guard lock(m_mutex);
    if (ProgressStep* planned = find(step)) {
        // A skipped step never ran, so it leaves the recorded end time of the step before it
        // alone.
        if (planned->state == StepState::running)
            m_step_ended = Clock::now();
        planned->state = state;
    }
}

void TaskProgress::end() {
    std::lock_guard lock(m_mutex);
    m_running = false;
    Clock::time_point now = Clock::now();
    m_setup_ended = now;
    // A step that finished keeps its own end time; only one still open is closed together with the
    // task.
    if (!m_step_ended)
        m_step_ended = now;
}

void TaskProgress::conclude(support::Json result) {
    std::lock_guard lock(m_mutex);
    m_result = std::move(result);
    m_error.reset();
    m_result_shown = false;
}

void TaskProgress::conclude_failed(std::string message) {
    std::lock_guard lock(m_mutex);
    m_result = nullptr;
    m_error = std::move(message);
    m_result_shown = false;
}

void TaskProgress::mark_shown() {
    std::lock_guard lock(m_mutex);
    if (m_running)
        return;
    // Set after a failure too. The result is null then, so the checks below find no credentials to
    // wipe.
    m_result_shown = true;
    if (!m_result.is_object())
        return;
    auto credentials = m_result.find("adminCredentials");
    if (credentials == m_result.end() || !credentials->is_object())
        return;
    // Overwritten before it is let go, so the text does not linger in freed memory.
    if (auto password = credentials->find("password");
        password != credentials->end() && password->is_string()) {
        // A reference to the string stored in the result, not a copy, so the fill below overwrites
        // the real text.
        auto& text = password->get_ref<std::string&>();
        std::fill(text.begin(), text.end(), '\0');
    }
    *credentials = nullptr;
}

std::optional<ProgressSnapshot> TaskProgress::snapshot() const {
    std::lock_guard lock(m_mutex);
    if (!m_begun)
        return std::nullopt;
    Clock::time_point now = Clock::now();
    ProgressSnapshot snapshot;
    snapshot.running = m_running;
    snapshot.steps = m_steps;
    // Without an end time the clock runs to now; with one it stands still. A task started at 0 s
    // whose last step ran from 10 s to 14 s and which ended at 20 s reads 4000 and 20000 ms,
    // however late it is asked.
    snapshot.step_elapsed_ms = milliseconds(m_step_ended.value_or(now) - m_step_started);
    snapshot.total_elapsed_ms = milliseconds(m_setup_ended.value_or(now) - m_setup_started);
    snapshot.output.assign(m_output.begin(), m_output.end());
    snapshot.result = m_result;
    snapshot.error = m_error;
    snapshot.result_shown = m_result_shown;
    snapshot.task = m_task;
    snapshot.instance_path = m_instance_path;
    return snapshot;
}

void TaskProgress::expect() {
    std::lock_guard lock(m_mutex);
    ++m_expected;
}

void TaskProgress::settle() {
    std::lock_guard lock(m_mutex);
    if (m_expected > 0)
        --m_expected;
    // The kept cancel lasts until the last outstanding call has answered. With two expected, the
    // first settle leaves the count at 1 and the flag set; the second clears it.
    if (m_expected == 0)
        m_cancel_kept = false;
}

bool TaskProgress::cancel() {
    std::unique_lock lock(m_mutex);
    // Noted even while a task runs, because another may be waiting its turn behind it.
    if (m_expected > 0)
        m_cancel_kept = true;
    if (m_running && m_protected)
        return true;
    // A repeated cancel sends no second signal; it only answers whether there is something being
    // stopped.
    if (!m_running || m_cancelled)
        return m_cancel_kept || (m_running && m_cancelled);
    m_cancelled = true;
    pid_t group = m_group;
    // No tool runs at this moment, so the flag is enough: run_step stops at its next check, and
    // started kills a tool that still comes.
    if (group == 0)
        return true;
    // One deadline covers both waits below. If the tool ends after 2 s but a program it started
    // lingers, that program has the remaining 3 s before SIGKILL.
    auto deadline = Clock::now() + stop_grace;
    ::kill(-group, SIGTERM);
    // The setup's thread waits for the tool and says when it has ended; what the tool started may outlive
    // it by a moment, or ignore the signal.
    m_tool_ended.wait_until(lock, deadline, [&] { return m_group != group; });
    // Polling must not hold the lock, or the task's thread could not report and the page could not
    // read a snapshot for up to five seconds.
    lock.unlock();
    while (group_exists(group) && Clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    if (group_exists(group))
        ::kill(-group, SIGKILL);
    return true;
}

bool TaskProgress::cancelled() const {
    std::lock_guard lock(m_mutex);
    return m_cancelled;
}

std::string_view TaskProgress::cancelled_reason() const {
    std::lock_guard lock(m_mutex);
    // Both texts are constants, so the view stays valid after the lock is released.
    return m_task == ProgressTask::update ? update_cancelled_reason : cancelled_message;
}

void TaskProgress::started(pid_t group) {
    std::lock_guard lock(m_mutex);
    // Stored under the same lock that cancel takes, so no tool slips between them: either cancel
    // finds this group, or the check below finds the cancel.
    m_group = group;
    m_output.clear();
    m_last_line_redrawn = false;
    // A tool that starts after the cancel has nothing worth ending gracefully.
    if (m_cancelled)
        ::kill(-group, SIGKILL);
}

void TaskProgress::line(std::string_view text, bool redrawn) {
    std::lock_guard lock(m_mutex);
    std::string shown = without_secrets(support::decode_lossy(text));
    std::string_view trimmed = support::trim(shown);
    // The previous line's flag decides, not this one's. After "10%" redrawn, "20%" redrawn
    // replaces it, a plain "done" replaces that, and the line after "done" is appended. A blank
    // line is not shown but still updates the flag, so a plain blank one keeps the last progress
    // text from being replaced.
    bool replaces = m_last_line_redrawn && !m_output.empty();
    m_last_line_redrawn = redrawn;
    if (trimmed.empty())
        return;
    if (replaces)
        m_output.back() = std::move(shown);
    else
        m_output.push_back(std::move(shown));
    while (m_output.size() > output_tail_lines)
        m_output.pop_front();
}

void TaskProgress::ended() {
    {
        std::lock_guard lock(m_mutex);
        // Changed under the lock, since cancel waits for exactly this change; the lock is released
        // before the notice so the woken thread can take it at once.
        m_group = 0;
    }
    m_tool_ended.notify_all();
}

std::string TaskProgress::without_secrets(std::string line) const {
    // The rest of the line goes with the value, whatever follows it. The caller must hold the
    // lock, as m_secrets is read below.
    if (size_t at = line.find(password_key); at != std::string::npos)
        line = line.substr(0, at + password_key.size()) + std::string(hidden);
    for (const std::string& secret : m_secrets) {
        // The search resumes behind the inserted text, so a secret that is itself part of
        // "(hidden)", such as "hid", is not replaced over and over.
        for (size_t at = line.find(secret); at != std::string::npos;
             at = line.find(secret, at + hidden.size()))
            line.replace(at, secret.size(), hidden);
    }
    // Shortening comes after hiding; the other way round, a secret lying across the cut would
    // leave a beginning that no longer matches.
    if (line.size() > longest_shown_line) {
        // Cut at a character boundary, never inside one.
        size_t cut = longest_shown_line;
        // Bytes of the form 10xxxxxx continue a UTF-8 character. If a three-byte character fills
        // bytes 399 to 401, byte 400 is such a byte, so the cut moves back to 399 and the whole
        // character is dropped.
        while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80)
            --cut;
        line = line.substr(0, cut) + "…";
    }
    return line;
}

} // namespace setup
