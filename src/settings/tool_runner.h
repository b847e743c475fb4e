// Runs an installation's tools one at a time and turns a failure into the one sentence the user sees.
#pragma once

#include "support/process.h"
#include "support/result.h"

#include <filesystem>
#include <string>
#include <vector>

namespace settings {

// Starts `program` with exactly `arguments` (no shell, environment unchanged, empty standard input) and
// waits. Exit 0 is success; otherwise the trimmed standard error, or "{program} stopped before Hollowmere was
// ready."; a program that cannot start gives "Could not start {program}: {error}".
support::Status run_command(const std::string& program, const std::vector<std::string>& arguments);

// The same runner for a tool whose answer is its standard output (git's), given back untrimmed. `environment`
// holds "NAME=value" settings put over the inherited environment.
support::Result<std::string> run_command_output(const std::string& program,
                                                const std::vector<std::string>& arguments,
                                                const std::vector<std::string>& environment = {});

// The same for a full request: its input, and its time limit, whose end is told like any other failure.
support::Result<std::string> run_request_output(const support::ProcessRequest& request,
                                                const std::vector<std::string>& environment = {});

// Runs the installation's bin/hollowmere build, which generates the portal pages into build/site.
support::Status build_local_site(const std::filesystem::path& root);

} // namespace settings
