// The one way this application starts outside programs: an argument list, never a shell, the environment
// passed on unchanged. Either waited for with both outputs drained together, or started in the background
// and reaped when it ends.
#pragma once

#include "support/descriptor.h"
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

// Makes writes to a pipe whose reader has gone fail with EPIPE instead of ending the process. Every
// program of ours calls it once at start-up, before any thread exists, so that no behaviour depends on
// whether a tool has run yet; the programs we start get the default back.
void ignore_broken_pipes();

// Runs the program to its end. Standard output and standard error are read together as they arrive (and
// any input written meanwhile), so a chatty child can never block on a full pipe. The failure is the
// system's error text for a program that could not be started.
Result<ProcessOutcome> run_process(const ProcessRequest& request);

// A file that a background program's standard output and standard error both append to. It is opened
// before the program starts, so a log that cannot be opened is told apart from a program that cannot start.
class AppendLog {
  public:
    // Opens `path` for appending, creating it (0666 less the umask) when missing, and duplicates it so the
    // two outputs each get a descriptor. The failure is the system's error text.
    static Result<AppendLog> open(const std::filesystem::path& path);

    const Descriptor& output() const { return m_output; }
    const Descriptor& error_output() const { return m_error_output; }

  private:
    AppendLog(Descriptor output, Descriptor error_output)
        : m_output(std::move(output)), m_error_output(std::move(error_output)) {}

    Descriptor m_output;
    Descriptor m_error_output;
};

// Starts the program and returns at once, with empty standard input. Both outputs are appended to `log`;
// without one, they are discarded. A reaper waits for the child so it never lingers as a zombie.
Status start_background_process(const ProcessRequest& request, const AppendLog* log = nullptr);

} // namespace support
