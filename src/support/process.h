// The one way this application starts outside programs: an argument list, never a shell, the environment
// passed on unchanged. Either waited for with both outputs drained together, or started in the background
// and reaped when it ends.
#pragma once

#include "support/result.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace support {

struct ProcessRequest {
    // A bare name is looked up on the search path; anything with a slash is used as it stands.
    std::string program;
    std::vector<std::string> arguments;
    // Unset: the child works in the application's own working folder.
    std::optional<std::filesystem::path> working_folder;
    // Unset: standard input is empty. Set: written to the child's standard input, which is then closed.
    std::optional<std::string> input;
};

struct ProcessOutcome {
    // The exit status, or nullopt when a signal ended the program.
    std::optional<int> exit_status;
    std::string output;
    std::string error_output;

    bool succeeded() const { return exit_status == 0; }
};

// Runs the program to its end. Standard output and standard error are read together as they arrive (and
// any input written meanwhile), so a chatty child can never block on a full pipe. The failure is the
// system's error text for a program that could not be started.
Result<ProcessOutcome> run_process(const ProcessRequest& request);

// Starts the program and returns at once. Both outputs are appended to `log_file` (created when missing);
// unset, they are discarded. A reaper waits for the child so it never lingers as a zombie.
Status start_background_process(const ProcessRequest& request,
                                const std::optional<std::filesystem::path>& log_file = std::nullopt);

} // namespace support
