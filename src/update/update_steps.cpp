// The update's steps and its way back. Only what git tracks, the Python environment and the generated pages
// change: before the fast-forward the update makes sure no new commit touches an untracked or ignored file
// or the installation's own state (update_guard), the fast-forward itself never overwrites an ignored file,
// and the way back switches only the tracked files that changed (checkout_back). While it runs, a record in
// the installation says where it came from, so an update that was cut off is finished or undone later.
#include "update/update_steps.h"

#include "settings/installations.h"
#include "settings/tool_runner.h"
#include "settings/toolkit.h"
#include "setup/setup_steps.h"
#include "setup/step_runner.h"
#include "support/files.h"
#include "support/text.h"
#include "update/checkout_back.h"
#include "update/installation_git.h"
#include "update/update_check.h"
#include "update/update_guard.h"
#include "update/update_record.h"

#include <algorithm>
#include <functional>
#include <set>

namespace update {
namespace {

namespace fs = std::filesystem;
namespace toolkit = settings::toolkit;
using setup::install_requirements;
using setup::interpreter_program;
using setup::run_step;
using setup::StepState;
using setup::TaskProgress;
using setup::TaskStep;
using support::fail;
using support::Result;
using support::Status;

// pip's names compare without case, with "-", "_" and "." alike.
std::string normalised_package(std::string_view name) {
    std::string normal;
    for (char c : name) {
        if (c == '_' || c == '.')
            c = '-';
        normal.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    }
    return normal;
}

// The names of the installed packages, from lines such as "name==1.0" and "name @ file:///...".
Result<std::set<std::string>> installed_packages(const std::string& python) {
    std::string listing = TRY(settings::run_command_output(python, {"-m", "pip", "freeze", "--all"}));
    std::set<std::string> names;
    std::string_view rest = listing;
    while (!rest.empty()) {
        size_t end = rest.find('\n');
        std::string_view line = support::trim(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (line.empty() || line.starts_with('#') || line.starts_with('-'))
            continue;
        size_t name_end = line.find_first_of(" =<>!~@;[");
        names.insert(normalised_package(line.substr(0, name_end)));
    }
    return names;
}

// The old requirements are installed again, and whatever the new ones brought that was not there before goes.
Status restore_packages(const std::string& python, const fs::path& root, const UpdateRecord& remembered) {
    std::set<std::string> now = TRY(installed_packages(python));
    std::vector<std::string> added;
    std::ranges::set_difference(now, remembered.packages, std::back_inserter(added));
    if (!added.empty()) {
        std::vector<std::string> arguments{"-m", "pip", "uninstall", "-y", "-q"};
        arguments.insert(arguments.end(), added.begin(), added.end());
        TRY_STATUS(settings::run_command(python, arguments));
    }
    return install_requirements(python, root);
}

// A tool's message ends the sentence it is put into, which brings its own full stop.
std::string without_full_stop(std::string message) {
    while (!message.empty() && (message.back() == '.' || message.back() == ' '))
        message.pop_back();
    return message;
}

// Where the checkout stands, for a message that has to say so: its commit and whether files differ from it.
std::string checkout_state(const fs::path& root, const UpdateRecord& remembered) {
    auto head = run_git(root, {"rev-parse", "HEAD"});
    if (!head)
        return "Its checkout could not be read: " + first_line(head.error()) + ".";
    std::string commit(support::trim(*head));
    std::string where = commit == remembered.old_commit
                            ? "Its checkout is at the version it had (" + commit.substr(0, 12) + ")"
                            : "Its checkout is at commit " + commit.substr(0, 12) +
                                  ", not at the version it had (" + remembered.old_commit.substr(0, 12) + ")";
    auto status = run_git(root, {"status", "--porcelain", "--untracked-files=no"});
    if (status && !support::trim(*status).empty())
        where += ", with files that differ from it";
    return where + ".";
}

// The record says how far the update got; one that cannot be written stops the update at that point.
Status note(const fs::path& root, UpdateRecord& record, std::string step) {
    record.step = std::move(step);
    if (auto written = write_update_record(root, record); !written)
        return fail("Could not note the update's progress in the installation: " + written.error());
    return {};
}

// What the way back did not bring back, checked rather than assumed: the commit and the tracked files, then
// the packages.
std::optional<std::string> not_back(const fs::path& root, const UpdateRecord& remembered,
                                    const std::string& python) {
    std::vector<std::string> missing;
    if (auto checkout = checkout_difference(root, remembered.old_commit))
        missing.push_back(*checkout);
    if (auto packages = installed_packages(python); !packages)
        missing.push_back("its Python packages could not be listed: " + first_line(packages.error()));
    else if (*packages != remembered.packages)
        missing.push_back("its Python packages differ from the ones it had");
    if (missing.empty())
        return std::nullopt;
    std::string words = missing.front();
    for (size_t index = 1; index < missing.size(); ++index)
        words += "; " + missing[index];
    return words;
}

// Back to the remembered commit, its packages and its pages. Nothing may interrupt this, a cancel included.
// Gives nothing when all is back (the record then goes), otherwise the sentences that say what is not; with
// `too`, they say the way back failed as well as what came before.
Status go_back(const fs::path& root, UpdateRecord& remembered, const std::string& python,
               TaskProgress& progress, bool too) {
    (void)note(root, remembered, "way back");
    struct Back {
        TaskStep step;
        std::function<Status()> work;
    };
    const Back steps[] = {
        {TaskStep::restore_version, [&] { return return_checkout(root, remembered.old_commit); }},
        {TaskStep::restore_packages, [&] { return restore_packages(python, root, remembered); }},
        {TaskStep::restore_pages, [&] { return settings::build_local_site(root); }},
    };
    for (const Back& back : steps) {
        progress.start(back.step);
        Status status = back.work();
        progress.finish(back.step, status ? StepState::done : StepState::failed);
        if (!status)
            return fail(std::string("Going back to the version it had failed") + (too ? " too" : "") +
                        ", at \"" + std::string(setup::step_label(back.step)) +
                        "\": " + without_full_stop(status.error()) + ". " + checkout_state(root, remembered));
    }
    if (auto missing = not_back(root, remembered, python))
        return fail("Going back to the version it had did not bring everything back: " + *missing + ".");
    (void)remove_update_record(root);
    return {};
}

Status come_back(const fs::path& root, UpdateRecord& remembered, const std::string& python,
                 TaskProgress& progress, std::string_view failure) {
    progress.protect();
    progress.extend({TaskStep::restore_version, TaskStep::restore_packages, TaskStep::restore_pages});
    std::string ended = "The update did not finish: " + without_full_stop(std::string(failure)) + ". ";
    if (auto back = go_back(root, remembered, python, progress, true); !back)
        return fail(ended + back.error());
    return fail(ended + std::string(back_whole_words));
}

// The fast-forward to the record's new commit, when the checkout is not there yet: only after the guard has
// passed it, and never over an ignored file.
Status fast_forward(const fs::path& root, UpdateRecord& record) {
    std::string head(support::trim(TRY(run_git(root, {"rev-parse", "--verify", "HEAD^{commit}"}))));
    if (head == record.new_commit)
        return {};
    TRY_STATUS(data_refusal(root, head, record.new_commit));
    TRY_STATUS(note(root, record, "fast-forward"));
    // Only a fast-forward: the installation's history is never merged or rebased.
    TRY(run_git(root, {"merge", "--ff-only", "--no-overwrite-ignore", "--quiet", record.new_commit}));
    return {};
}

// The steps after the fast-forward, each noted in the record before it runs; the record goes at the end.
Status after_fast_forward(const fs::path& root, UpdateRecord& record, const std::string& python,
                          TaskProgress& progress) {
    TRY_STATUS(run_step(progress, TaskStep::update_packages, [&]() -> Status {
        TRY_STATUS(note(root, record, "packages"));
        return install_requirements(python, root);
    }));
    TRY_STATUS(run_step(progress, TaskStep::update_pages, [&]() -> Status {
        TRY_STATUS(note(root, record, "pages"));
        return settings::build_local_site(root);
    }));
    TRY_STATUS(run_step(progress, TaskStep::restart_jobs, [&]() -> Status {
        TRY_STATUS(note(root, record, "jobs"));
        return setup::install_launch_agents(root);
    }));
    // Left behind, the record would only make the next check offer to finish an update that did finish.
    (void)remove_update_record(root);
    return {};
}

Status update_checkout(const fs::path& root, TaskProgress& progress) {
    if (auto refusal = checkout_refusal(root))
        return fail(std::move(*refusal));
    std::string python = TRY(interpreter_program(root));

    UpdateRecord remembered;
    Status noted = run_step(progress, TaskStep::remember_version, [&]() -> Status {
        remembered.old_commit = std::string(support::trim(TRY(run_git(root, {"rev-parse", "HEAD"}))));
        remembered.packages = TRY(installed_packages(python));
        return {};
    });
    // Nothing has changed yet, so the installation is where it was.
    if (!noted)
        return fail("The update did not finish: " + without_full_stop(noted.error()) + ". " +
                    std::string(back_whole_words));

    // A refusal of the guard comes before anything changed, and is the whole answer.
    std::optional<std::string> refused;
    // From here on a failure, and a cancel, lead back to the remembered version.
    Status forward = [&]() -> Status {
        TRY_STATUS(run_step(progress, TaskStep::fetch_update, [&]() -> Status {
            TRY(fetch_upstream(root));
            remembered.new_commit = std::string(
                support::trim(TRY(run_git(root, {"rev-parse", "--verify", "@{upstream}^{commit}"}))));
            if (auto guarded = data_refusal(root, remembered.old_commit, remembered.new_commit); !guarded) {
                refused = guarded.error();
                return guarded;
            }
            return fast_forward(root, remembered);
        }));
        return after_fast_forward(root, remembered, python, progress);
    }();
    if (forward)
        return {};
    if (refused && !progress.cancelled())
        return fail(std::move(*refused));
    return come_back(root, remembered, python, progress, forward.error());
}

// The record an update left, whole enough to act on.
Result<UpdateRecord> unfinished_update(const fs::path& root) {
    auto record = read_update_record(root);
    if (!record)
        return fail("This installation has no unfinished update.");
    if (record->old_commit.empty() || record->new_commit.empty())
        return fail("The note the last update left in this installation cannot be read, so Hollowmere cannot "
                    "tell which versions it was between.");
    // A git killed with the update leaves its locks behind (the index's, the branch's), and every later git
    // would stop at them. No git of ours runs on this installation now: its turn is held.
    std::vector<std::string> locked{"index", "HEAD"};
    if (auto branch = run_git(root, {"symbolic-ref", "-q", "HEAD"}))
        locked.emplace_back(support::trim(*branch));
    for (const std::string& name : locked) {
        if (auto lock = run_git(root, {"rev-parse", "--git-path", name + ".lock"})) {
            fs::path file(std::string(support::trim(*lock)));
            std::error_code ignored;
            fs::remove(file.is_absolute() ? file : root / file, ignored);
        }
    }
    return *record;
}

Status finish_checkout(const fs::path& root, TaskProgress& progress) {
    UpdateRecord record = TRY(unfinished_update(root));
    std::string python = TRY(interpreter_program(root));
    Status forward = [&]() -> Status {
        TRY_STATUS(run_step(progress, TaskStep::fetch_update, [&]() -> Status {
            // A fast-forward cut off half way is first put back to where the branch stands.
            std::string head(support::trim(TRY(run_git(root, {"rev-parse", "--verify", "HEAD^{commit}"}))));
            TRY_STATUS(return_checkout(root, head));
            return fast_forward(root, record);
        }));
        return after_fast_forward(root, record, python, progress);
    }();
    if (forward)
        return {};
    return come_back(root, record, python, progress, forward.error());
}

Status undo_checkout(const fs::path& root, TaskProgress& progress) {
    UpdateRecord record = TRY(unfinished_update(root));
    std::string python = TRY(interpreter_program(root));
    progress.protect();
    return go_back(root, record, python, progress, false);
}

// Ends the progress however the update answers.
struct EndOfUpdate {
    TaskProgress& progress;
    ~EndOfUpdate() { progress.end(); }
};

Status update_checkout_when_whole(const fs::path& root, TaskProgress& progress) {
    if (read_update_record(root))
        return fail(std::string(unfinished_reason) + " Finish it or go back before updating again.");
    return update_checkout(root, progress);
}

// One of the three tasks on the installation the page names, with its steps planned: every tool of it
// reports to the progress and can be stopped, and no check or other update of the installation runs
// meanwhile.
Status on_installation(std::string_view instance_path, TaskProgress& progress,
                       const std::vector<TaskStep>& plan, Status (*task)(const fs::path&, TaskProgress&)) {
    progress.begin_update(std::string(instance_path));
    EndOfUpdate ending{progress};
    support::WatchProcesses watch(progress);
    fs::path root = TRY(settings::installed_instance(instance_path));
    auto turn = installation_turn(root);
    progress.plan(plan);
    return task(root, progress);
}

} // namespace

Status update_installation(std::string_view instance_path, TaskProgress& progress) {
    return on_installation(instance_path, progress,
                           {TaskStep::remember_version, TaskStep::fetch_update, TaskStep::update_packages,
                            TaskStep::update_pages, TaskStep::restart_jobs},
                           update_checkout_when_whole);
}

Status finish_installation_update(std::string_view instance_path, TaskProgress& progress) {
    return on_installation(
        instance_path, progress,
        {TaskStep::fetch_update, TaskStep::update_packages, TaskStep::update_pages, TaskStep::restart_jobs},
        finish_checkout);
}

Status undo_installation_update(std::string_view instance_path, TaskProgress& progress) {
    return on_installation(instance_path, progress,
                           {TaskStep::restore_version, TaskStep::restore_packages, TaskStep::restore_pages},
                           undo_checkout);
}

} // namespace update
