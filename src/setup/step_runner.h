// What the guided setup and an installation's update share to run their steps: one step with its progress
// shown and its cancel honoured, and the installation's own Python: as a program to start, and its packages.
#pragma once

#include "setup/task_progress.h"
#include "support/result.h"

#include <filesystem>
#include <functional>
#include <string>

namespace setup {

// Runs one step with its progress shown; a step whose work is `already_done` is marked skipped instead. A
// cancelled task runs no further step (those it never started stay waiting), and the step it stopped fails
// with the cancellation's own words (`cancelled_reason` of the task) rather than with whatever the stopped
// tool said.
support::Status run_step(TaskProgress& progress, TaskStep step, const std::function<support::Status()>& work,
                         bool already_done = false);

// The installation's Python environment's interpreter, as text: its path is passed on as a program and in
// program arguments. Fails when the interpreter is missing or its path is not text.
support::Result<std::string> interpreter_program(const std::filesystem::path& installation);

// Installs the installation's Python requirements with its interpreter `python`.
support::Status install_requirements(const std::string& python, const std::filesystem::path& installation);

} // namespace setup
