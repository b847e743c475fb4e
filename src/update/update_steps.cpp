// The update's steps and its way back. Only what git tracks, the Python environment and the generated pages
// change: the archive, the private folder, config/site.env and secrets/ are untracked and stay untouched, as
// git's fast-forward and reset leave untracked files alone.
#include "update/update_steps.h"

#include "settings/installations.h"
#include "settings/tool_runner.h"
#include "settings/toolkit.h"
#include "setup/setup_steps.h"
#include "support/files.h"
#include "support/text.h"
#include "update/installation_git.h"
#include "update/update_check.h"

#include <algorithm>
#include <functional>
#include <set>

namespace update {
namespace {

namespace fs = std::filesystem;
namespace toolkit = settings::toolkit;
using setup::SetupProgress;
using setup::SetupStep;
using setup::StepState;
using support::fail;
using support::Result;
using support::Status;

constexpr std::string_view cancelled_words = "it was cancelled";

// What the update found before it changed anything, to come back to.
struct Remembered {
    std::string commit;
    // The environment's packages as `pip freeze` lists them, by normalised name.
    std::set<std::string> packages;
};

// Runs one step with its progress shown. A cancelled update stops at the step it interrupted, whatever the
// stopped tool said.
Status run_step(SetupProgress& progress, SetupStep step, const std::function<Status()>& work) {
    if (progress.cancelled()) {
        progress.finish(step, StepState::cancelled);
        return fail(std::string(cancelled_words));
    }
    progress.start(step);
    Status status = work();
    if (progress.cancelled()) {
        progress.finish(step, StepState::cancelled);
        return fail(std::string(cancelled_words));
    }
    progress.finish(step, status ? StepState::done : StepState::failed);
    return status;
}

Result<std::string> interpreter_program(const fs::path& root) {
    fs::path interpreter = toolkit::interpreter(root);
    if (!support::is_regular_file(interpreter) || !support::is_valid_utf8(interpreter.native()))
        return fail("Hollowmere's local Python environment is missing.");
    return interpreter.string();
}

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

Status install_requirements(const std::string& python, const fs::path& root) {
    return settings::run_command(python,
                                 {"-m", "pip", "install", "-q", "-r", toolkit::requirements(root).string()});
}

// The old requirements are installed again, and whatever the new ones brought that was not there before goes.
Status restore_packages(const std::string& python, const fs::path& root, const Remembered& remembered) {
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
std::string checkout_state(const fs::path& root, const Remembered& remembered) {
    auto head = run_git(root, {"rev-parse", "HEAD"});
    if (!head)
        return "Its checkout could not be read: " + first_line(head.error()) + ".";
    std::string commit(support::trim(*head));
    std::string where = commit == remembered.commit
                            ? "Its checkout is at the version it had (" + commit.substr(0, 12) + ")"
                            : "Its checkout is at commit " + commit.substr(0, 12) +
                                  ", not at the version it had (" + remembered.commit.substr(0, 12) + ")";
    auto status = run_git(root, {"status", "--porcelain", "--untracked-files=no"});
    if (status && !support::trim(*status).empty())
        where += ", with files that differ from it";
    return where + ".";
}

// Back to the remembered commit, its packages and its pages. Nothing may interrupt this, a cancel included.
Status come_back(const fs::path& root, const Remembered& remembered, const std::string& python,
                 SetupProgress& progress, std::string_view failure) {
    progress.protect();
    progress.extend({SetupStep::restore_version, SetupStep::restore_packages, SetupStep::restore_pages});
    struct Back {
        SetupStep step;
        std::function<Status()> work;
    };
    const Back steps[] = {
        {SetupStep::restore_version,
         [&]() -> Status {
             // --hard keeps untracked files; every tracked one returns to the remembered commit.
             if (auto reset = run_git(root, {"reset", "--hard", "--quiet", remembered.commit, "--"}); !reset)
                 return std::move(reset).take_error();
             return {};
         }},
        {SetupStep::restore_packages, [&] { return restore_packages(python, root, remembered); }},
        {SetupStep::restore_pages, [&] { return settings::build_local_site(root); }},
    };
    for (const Back& back : steps) {
        progress.start(back.step);
        Status status = back.work();
        progress.finish(back.step, status ? StepState::done : StepState::failed);
        if (!status)
            return fail("The update did not finish: " + without_full_stop(std::string(failure)) +
                        ". Going back to the version it had failed too, at \"" +
                        std::string(setup::step_label(back.step)) +
                        "\": " + without_full_stop(status.error()) + ". " + checkout_state(root, remembered));
    }
    return fail("The update did not finish: " + without_full_stop(std::string(failure)) +
                ". Your installation is back at the version it had.");
}

Status update_checkout(const fs::path& root, SetupProgress& progress) {
    if (auto refusal = checkout_refusal(root))
        return fail(std::move(*refusal));
    std::string python = TRY(interpreter_program(root));

    Remembered remembered;
    Status noted = run_step(progress, SetupStep::remember_version, [&]() -> Status {
        remembered.commit = std::string(support::trim(TRY(run_git(root, {"rev-parse", "HEAD"}))));
        remembered.packages = TRY(installed_packages(python));
        return {};
    });
    // Nothing has changed yet, so the installation is where it was.
    if (!noted)
        return fail("The update did not finish: " + without_full_stop(noted.error()) +
                    ". Your installation is back at the version it had.");

    // From here on a failure, and a cancel, lead back to the remembered version.
    Status forward = [&]() -> Status {
        TRY_STATUS(run_step(progress, SetupStep::fetch_update, [&]() -> Status {
            TRY(run_git(root, {"fetch", "--quiet"}));
            // Only a fast-forward: the installation's history is never merged or rebased.
            TRY(run_git(root, {"merge", "--ff-only", "--quiet", "@{upstream}"}));
            return {};
        }));
        TRY_STATUS(run_step(progress, SetupStep::update_packages,
                            [&] { return install_requirements(python, root); }));
        TRY_STATUS(
            run_step(progress, SetupStep::update_pages, [&] { return settings::build_local_site(root); }));
        TRY_STATUS(
            run_step(progress, SetupStep::restart_jobs, [&] { return setup::install_launch_agents(root); }));
        return {};
    }();
    if (forward)
        return {};
    return come_back(root, remembered, python, progress, forward.error());
}

// Ends the progress however the update answers.
struct EndOfUpdate {
    SetupProgress& progress;
    ~EndOfUpdate() { progress.end(); }
};

} // namespace

Status update_installation(std::string_view instance_path, SetupProgress& progress) {
    progress.begin_update(std::string(instance_path));
    EndOfUpdate ending{progress};
    // Every tool of the update reports to the progress and can be stopped.
    support::WatchProcesses watch(progress);
    fs::path root = TRY(settings::installed_instance(instance_path));
    progress.plan({SetupStep::remember_version, SetupStep::fetch_update, SetupStep::update_packages,
                   SetupStep::update_pages, SetupStep::restart_jobs});
    return update_checkout(root, progress);
}

} // namespace update
