// The one way this application starts outside programs: an argument list, never a shell, the environment
// passed on unchanged. Either waited for with both outputs drained together, or started in the background
// and reaped when it ends.
#pragma once

#include "support/descriptor.h"
#include "support/result.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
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
    // Set: the program runs in a process group of its own (see run_process), and when it has not ended this
    // long after it started, the whole group is killed. For a program that talks to a network that may
    // never answer.
    std::optional<std::chrono::milliseconds> time_limit = std::nullopt;
};

// The most a program may print on either of its outputs before it is stopped: far more than any tool's
// answer, and little enough that a runaway program cannot take the application's memory with it.
inline constexpr size_t process_output_limit = size_t(16) << 20;

struct ProcessOutcome {
    // The exit status, or nullopt when a signal ended the program.
    std::optional<int> exit_status;
    std::string output;
    std::string error_output;
    // The program printed more than process_output_limit on one output and was stopped: both outputs are
    // dropped and the error output says so in one sentence.
    bool stopped_for_output = false;
    // The program ran past the request's time limit and was stopped, with its group: both outputs are
    // dropped and the error output says so in one sentence.
    bool stopped_for_time = false;
    // The system's error text when the input could not all be written because the program stopped reading
    // it (it closed its standard input or ended) before the last byte; unset when all of it went.
    std::optional<std::string> input_error;

    bool succeeded() const { return exit_status == 0; }
};

// Makes writes to a pipe whose reader has gone fail with EPIPE instead of ending the process. Every
// program of ours calls it once at start-up, before any thread exists, so that no behaviour depends on
// whether a tool has run yet; the programs we start get the default back.
void ignore_broken_pipes();

// Runs the program to its end. Standard output and standard error are read together as they arrive (and
// any input written meanwhile), so a chatty child can never block on a full pipe; one that prints more than
// the limit is killed (with its process group when it leads one). The failure is the system's error text
// for a program that could not be started. The program never outlives this process: should it die, even
// killed outright, the program is killed too, and a watched program's whole process group with it.
// `environment` holds "NAME=value" settings put over the inherited environment, only for settings that keep
// a tool from waiting on the user (a terminal prompt, a pager); a bare "NAME" leaves that variable out.
// Empty, the environment is passed on unchanged.
Result<ProcessOutcome> run_process(const ProcessRequest& request,
                                   const std::vector<std::string>& environment = {});

// Follows the programs that run_process runs on one thread while a WatchProcesses is in force there. A long
// task (the guided setup) sees what its tools print and can stop the one that runs, even when the tools are
// started several layers below it. Called on the thread that runs the program.
class ProcessWatcher {
  public:
    virtual ~ProcessWatcher() = default;
    // The program runs, as the leader of a process group of its own, `group`, so that stopping it stops
    // whatever it started too.
    virtual void started(pid_t group) = 0;
    // One line of either output as soon as it is complete, without its line feed. A line that ends in a
    // carriage return (a tool redrawing its progress in place) comes with `redrawn` set: the next line
    // takes its place. What is left unterminated at the end comes as a last line.
    virtual void line(std::string_view text, bool redrawn) = 0;
    // The program has ended and been waited for.
    virtual void ended() = 0;
};

// Puts `watcher` in force for the programs that run_process runs on this thread, for this object's life.
// Scopes do not nest: the inner one is in force until it ends, then none is.
class WatchProcesses {
  public:
    explicit WatchProcesses(ProcessWatcher& watcher);
    ~WatchProcesses();
    WatchProcesses(const WatchProcesses&) = delete;
    WatchProcesses& operator=(const WatchProcesses&) = delete;
};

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
// without one, they are discarded. A reaper waits for the child so it never lingers as a zombie. Such a
// program runs on its own (the import worker, the file manager) and may outlive this process.
Status start_background_process(const ProcessRequest& request, const AppendLog* log = nullptr);

} // namespace support
