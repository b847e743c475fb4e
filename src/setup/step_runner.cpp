// One way to run a step of a setup or an update, so that both show and stop their steps alike.
#include "setup/step_runner.h"

#include "settings/tool_runner.h"
#include "settings/toolkit.h"
#include "support/files.h"
#include "support/text.h"

namespace setup {

support::Status run_step(TaskProgress& progress, TaskStep step, const std::function<support::Status()>& work,
                         bool already_done) {
    // A cancel is checked before already_done, so a cancelled task fails here even when the step
    // needs no work, and the step keeps its waiting state.
    if (progress.cancelled())
        return support::fail(std::string(progress.cancelled_reason()));
    if (already_done) {
        progress.finish(step, StepState::skipped);
        return {};
    }
    progress.start(step);
    support::Status status = work();
    // Asked again because a cancel that kills the tool makes the work return an ordinary failure,
    // which must not be reported as one. It also outranks success: if the cancel arrives while the
    // work ends well, the step is still marked cancelled and the caller gets a failure, so it goes
    // no further.
    if (progress.cancelled()) {
        progress.finish(step, StepState::cancelled);
        return support::fail(std::string(progress.cancelled_reason()));
    }
    progress.finish(step, status ? StepState::done : StepState::failed);
    return status;
}

support::Result<std::string> interpreter_program(const std::filesystem::path& installation) {
    std::filesystem::path interpreter = settings::toolkit::interpreter(installation);
    if (!support::is_regular_file(interpreter) || !support::is_valid_utf8(interpreter.native()))
        return support::fail("Hollowmere's local Python environment is missing.");
    return interpreter.string();
}

support::Status install_requirements(const std::string& python, const std::filesystem::path& installation) {
    return settings::run_command(
        python, {"-m", "pip", "install", "-q", "-r", settings::toolkit::requirements(installation).string()});
}

} // namespace setup
