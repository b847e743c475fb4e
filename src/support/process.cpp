// Process start-up: no shell ever sees an argument, and a program that cannot be executed is reported with
// the system's error text. Background programs start with posix_spawn. The programs run_process waits for
// start with fork and exec instead, because they must not outlive the application, even when it is killed
// outright: between fork and exec the child asks the kernel for a signal when its parent dies
// (PR_SET_PDEATHSIG), which posix_spawn cannot do. The parent in question is the thread that forked, and
// run_process's thread waits for the child, so it lives as long as the child does.
//
// A program run in a process group of its own (a watched tool: git, pip, the installation's scripts; or one
// with a time limit: git asking the network) starts
// programs of its own, which that signal would not reach. So its group gets a leader of ours first, a copy
// of this process that does nothing but wait: it forks the program into its group, ends as the program ends
// (with the same status), and when the application dies it kills the whole group. Stopping the group with
// SIGTERM (a cancelled setup) leaves it waiting for the program, so the program's grace time is unchanged.
//
// After fork in a process with threads only async-signal-safe calls are allowed, so everything the children
// need is prepared before, and they allocate nothing. The leader is a copy of the application that touches
// almost none of its memory; what it costs is the pages the application writes while the tool runs, which
// the kernel then copies once.
#include "support/process.h"

#include "support/descriptor.h"
#include "support/files.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <span>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>

extern char** environ;

namespace support {
namespace {

struct Pipe {
    Descriptor read_end;
    Descriptor write_end;
};

// The watcher in force on this thread, if any (see WatchProcesses).
thread_local ProcessWatcher* current_watcher = nullptr;

// Cuts one output into lines for the watcher. A carriage return ends a line that the next one redraws,
// unless a line feed follows it (a CRLF line end). A line longer than any tool's sensible line is cut short
// rather than held in memory whole.
class LineSplitter {
  public:
    explicit LineSplitter(ProcessWatcher* watcher) : m_watcher(watcher) {}

    void feed(std::string_view bytes) {
        if (!m_watcher)
            return;
        for (char byte : bytes) {
            if (m_carriage_return) {
                m_carriage_return = false;
                if (byte == '\n') {
                    emit(false);
                    continue;
                }
                emit(true);
            }
            if (byte == '\r')
                m_carriage_return = true;
            else if (byte == '\n')
                emit(false);
            else if (m_partial.size() < longest_line)
                m_partial.push_back(byte);
        }
    }

    void finish() {
        if (m_watcher && (m_carriage_return || !m_partial.empty()))
            emit(false);
        m_carriage_return = false;
    }

  private:
    static constexpr size_t longest_line = 4096;

    void emit(bool redrawn) {
        m_watcher->line(m_partial, redrawn);
        m_partial.clear();
    }

    ProcessWatcher* m_watcher;
    std::string m_partial;
    bool m_carriage_return = false;
};

Result<Pipe*> open_pipe(Pipe& pipe) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return system_failure(errno);
    pipe.read_end.reset(ends[0]);
    pipe.write_end.reset(ends[1]);
    return &pipe;
}

// The program's name and its arguments as exec takes them, pointing into `request`, which must outlive them.
std::vector<char*> argument_list(const ProcessRequest& request) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(request.program.c_str()));
    for (const std::string& argument : request.arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    return argv;
}

// Owns what posix_spawn needs so that every early return frees it.
class SpawnSetup {
  public:
    SpawnSetup() { ::posix_spawn_file_actions_init(&m_actions); }
    ~SpawnSetup() { ::posix_spawn_file_actions_destroy(&m_actions); }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    posix_spawn_file_actions_t* actions() { return &m_actions; }

  private:
    posix_spawn_file_actions_t m_actions;
};

// Starts a background program, in this process's group.
Result<pid_t> spawn(const ProcessRequest& request, SpawnSetup& setup) {
    if (request.working_folder)
        ::posix_spawn_file_actions_addchdir_np(setup.actions(), request.working_folder->c_str());

    std::vector<char*> argv = argument_list(request);

    // The child starts with default signal handling, whatever this process ignores.
    posix_spawnattr_t attributes;
    ::posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    ::posix_spawnattr_setsigdefault(&attributes, &defaults);
    sigset_t no_signals;
    sigemptyset(&no_signals);
    ::posix_spawnattr_setsigmask(&attributes, &no_signals);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    pid_t pid = 0;
    int error_number =
        ::posix_spawnp(&pid, request.program.c_str(), setup.actions(), &attributes, argv.data(), environ);
    ::posix_spawnattr_destroy(&attributes);
    if (error_number != 0)
        return system_failure(error_number);
    return pid;
}

// What a child of run_process needs, prepared before fork: descriptors for its standard input and outputs,
// the argument list, and where it works.
struct ChildPlan {
    const char* program;
    char* const* argv;
    char* const* envp;          // the environment the program gets
    const char* working_folder; // nullptr: the application's own
    int input;                  // descriptors to become 0, 1 and 2
    int output;
    int error_output;
    int failure; // close-on-exec pipe end that carries errno when exec fails
};

// In the child: standard descriptors in place, default signals, then the program. Never returns.
[[noreturn]] void become_program(const ChildPlan& plan) {
    // dup2 onto the same number keeps close-on-exec set, so each end is first moved above the standard ones.
    int ends[3] = {::fcntl(plan.input, F_DUPFD, 3), ::fcntl(plan.output, F_DUPFD, 3),
                   ::fcntl(plan.error_output, F_DUPFD, 3)};
    for (int target = 0; target < 3; ++target) {
        if (ends[target] >= 0)
            ::dup2(ends[target], target);
    }
    for (int end : ends) {
        if (end > 2)
            ::close(end);
    }
    int error_number = 0;
    if (plan.working_folder && ::chdir(plan.working_folder) != 0)
        error_number = errno;
    if (error_number == 0) {
        ::signal(SIGPIPE, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execvpe(plan.program, plan.argv, plan.envp);
        error_number = errno;
    }
    ssize_t written = ::write(plan.failure, &error_number, sizeof error_number);
    (void)written;
    ::_exit(127);
}

// In the group's leader: waits for the program and ends as it ended; kills the group when the application
// dies. Never returns.
[[noreturn]] void lead_group(const ChildPlan& plan, pid_t application) {
    // Blocked, so sigwaitinfo takes them in turn: the application's death, the program's end. SIGTERM and
    // the other stop signals sent to the group are for the program; this leader waits for it to act on them.
    sigset_t waited;
    sigemptyset(&waited);
    for (int signal_number : {SIGUSR1, SIGCHLD, SIGTERM, SIGINT, SIGHUP, SIGQUIT})
        sigaddset(&waited, signal_number);
    ::sigprocmask(SIG_BLOCK, &waited, nullptr);
    // Ignored, the program's end would not be reported and it would be reaped by the kernel.
    ::signal(SIGCHLD, SIG_DFL);
    ::prctl(PR_SET_PDEATHSIG, SIGUSR1);
    // The application may have died before the request was made.
    if (::getppid() != application)
        ::kill(0, SIGKILL);
    pid_t program = ::fork();
    if (program < 0) {
        int error_number = errno;
        ssize_t written = ::write(plan.failure, &error_number, sizeof error_number);
        (void)written;
        ::_exit(127);
    }
    if (program == 0)
        become_program(plan);
    ::close(plan.failure);
    for (;;) {
        siginfo_t info;
        int signal_number = ::sigwaitinfo(&waited, &info);
        if (signal_number == SIGUSR1)
            ::kill(0, SIGKILL);
        if (signal_number != SIGCHLD)
            continue;
        int status = 0;
        pid_t ended = ::waitpid(program, &status, WNOHANG);
        if (ended != program)
            continue;
        if (WIFEXITED(status))
            ::_exit(WEXITSTATUS(status));
        // Ended by a signal: so does the leader, for the application to see the same end.
        int by = WTERMSIG(status);
        ::signal(by, SIG_DFL);
        sigset_t only;
        sigemptyset(&only);
        sigaddset(&only, by);
        ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
        ::kill(::getpid(), by);
        ::_exit(128 + by);
    }
}

// Starts the program of `request` with the given standard descriptors (-1: /dev/null). With `own_group`,
// a leader of ours heads the new group (see the top of this file).
Result<pid_t> fork_program(const ProcessRequest& request, const std::vector<std::string>& environment,
                           int input, int output, int error_output, bool own_group) {
    Descriptor null_device(::open("/dev/null", O_RDWR | O_CLOEXEC));
    if (!null_device.valid())
        return system_failure(errno);
    Pipe failure;
    TRY(open_pipe(failure));
    std::vector<char*> argv = argument_list(request);
    // Built before fork, as the child may not allocate: the inherited entries a setting replaces are left
    // out.
    std::vector<char*> envp;
    if (!environment.empty()) {
        // A bare name (no "=") removes the variable: it is matched with an "=" after it and not added.
        std::vector<std::string> names;
        for (const std::string& setting : environment)
            names.push_back(setting.substr(0, setting.find('=')) + "=");
        for (char** entry = environ; *entry; ++entry) {
            std::string_view inherited(*entry);
            bool replaced = false;
            for (const std::string& name : names)
                replaced = replaced || inherited.starts_with(name);
            if (!replaced)
                envp.push_back(*entry);
        }
        for (const std::string& setting : environment) {
            if (setting.find('=') != std::string::npos)
                envp.push_back(const_cast<char*>(setting.c_str()));
        }
        envp.push_back(nullptr);
    }
    ChildPlan plan{
        .program = request.program.c_str(),
        .argv = argv.data(),
        .envp = envp.empty() ? environ : envp.data(),
        .working_folder = request.working_folder ? request.working_folder->c_str() : nullptr,
        .input = input >= 0 ? input : null_device.get(),
        .output = output >= 0 ? output : null_device.get(),
        .error_output = error_output >= 0 ? error_output : null_device.get(),
        .failure = failure.write_end.get(),
    };
    pid_t application = ::getpid();
    pid_t pid = ::fork();
    if (pid < 0)
        return system_failure(errno);
    if (pid == 0) {
        if (!own_group) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != application)
                ::_exit(127);
            become_program(plan);
        }
        ::setpgid(0, 0);
        // The leader does not exec, so it would keep every descriptor of the application open, the pipes
        // of other threads' programs among them (their end of file would wait for this program). It keeps
        // only what the program needs.
        // First out of the way (7 and up), then onto 3 to 6, then everything above goes.
        constexpr int first_kept = 3;
        int keep[4] = {plan.input, plan.output, plan.error_output, plan.failure};
        for (int& descriptor : keep)
            descriptor = ::fcntl(descriptor, F_DUPFD, first_kept + 4);
        for (int index = 0; index < 4; ++index) {
            ::dup2(keep[index], first_kept + index);
            ::fcntl(first_kept + index, F_SETFD, FD_CLOEXEC);
        }
        ::close_range(first_kept + 4, ~0U, 0);
        ChildPlan kept = plan;
        kept.input = first_kept;
        kept.output = first_kept + 1;
        kept.error_output = first_kept + 2;
        kept.failure = first_kept + 3;
        lead_group(kept, application);
    }
    // Also set from here, so the group exists before anyone signals it, whichever runs first.
    if (own_group)
        ::setpgid(pid, pid);
    failure.write_end.reset();
    int error_number = 0;
    ssize_t got;
    do {
        got = ::read(failure.read_end.get(), &error_number, sizeof error_number);
    } while (got < 0 && errno == EINTR);
    if (got == sizeof error_number) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return system_failure(error_number);
    }
    return pid;
}

std::optional<int> wait_for(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return std::nullopt;
    }
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    return std::nullopt;
}

// poll passes over a negative descriptor, so an end that has been closed is simply not watched.
pollfd watch(const Descriptor& descriptor, short events) {
    return pollfd{descriptor.valid() ? descriptor.get() : -1, events, 0};
}

// Reads what one of the child's outputs has ready, at most one buffer, and closes it at end of file or on
// an error other than an interrupted read.
void drain(Descriptor& descriptor, short revents, std::span<char> buffer, std::string& into,
           LineSplitter& lines) {
    if (!(revents & (POLLIN | POLLHUP | POLLERR)))
        return;
    ssize_t got = ::read(descriptor.get(), buffer.data(), buffer.size());
    if (got > 0) {
        std::string_view bytes(buffer.data(), static_cast<size_t>(got));
        into.append(bytes);
        lines.feed(bytes);
    } else if (got == 0 || errno != EINTR) {
        descriptor.reset();
        lines.finish();
    }
}

// Writes as much of the pending input as the pipe takes without blocking, and closes the child's input once
// it is all written or the child can no longer take it; then `input_error` says why the rest stayed unsent.
void write_pending_input(Descriptor& write_end, short revents, std::string_view& pending_input,
                         std::optional<std::string>& input_error) {
    if (!write_end.valid() || !revents)
        return;
    // Without POLLOUT the child has closed its end; errno would still hold an older call's error (an
    // interrupted poll, say), and keeping the descriptor would spin on the same event.
    ssize_t sent = -1;
    int error_number = EPIPE;
    if (revents & POLLOUT) {
        sent = ::write(write_end.get(), pending_input.data(), pending_input.size());
        error_number = sent < 0 ? errno : 0;
    }
    if (sent > 0)
        pending_input.remove_prefix(static_cast<size_t>(sent));
    // A child that stops reading its input early is its own business; the rest is dropped, and the caller
    // decides whether that matters.
    bool stopped = sent < 0 && error_number != EINTR && error_number != EAGAIN;
    if (stopped && !pending_input.empty())
        input_error = system_error_text(error_number);
    if (pending_input.empty() || stopped)
        write_end.reset();
}

enum class Exchanged { whole, too_much_output, too_long };

// How long poll may wait: forever without a deadline, otherwise until it (rounded up, so the wait does not
// wake just short of it).
int poll_timeout(std::optional<std::chrono::steady_clock::time_point> deadline) {
    if (!deadline)
        return -1;
    auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
    return static_cast<int>(std::clamp<long long>(left.count(), 0, 60'000));
}

// Moves bytes between this process and the child until both outputs are closed, the child prints more than
// the limit or the deadline passes; the exchange stops there.
Exchanged exchange(Pipe& input, std::string_view pending_input, Pipe& output, Pipe& error_output,
                   std::optional<std::chrono::steady_clock::time_point> deadline, ProcessOutcome& outcome) {
    std::array<char, 65536> buffer;
    LineSplitter output_lines(current_watcher);
    LineSplitter error_lines(current_watcher);
    while (output.read_end.valid() || error_output.read_end.valid()) {
        if (deadline && std::chrono::steady_clock::now() >= *deadline)
            return Exchanged::too_long;
        pollfd watched[] = {watch(output.read_end, POLLIN), watch(error_output.read_end, POLLIN),
                            watch(input.write_end, POLLOUT)};
        int ready = ::poll(watched, std::size(watched), poll_timeout(deadline));
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (ready == 0)
            continue;
        drain(output.read_end, watched[0].revents, buffer, outcome.output, output_lines);
        drain(error_output.read_end, watched[1].revents, buffer, outcome.error_output, error_lines);
        write_pending_input(input.write_end, watched[2].revents, pending_input, outcome.input_error);
        if (outcome.output.size() > process_output_limit ||
            outcome.error_output.size() > process_output_limit)
            return Exchanged::too_much_output;
    }
    return Exchanged::whole;
}

std::string program_name(const std::string& program) {
    std::string name = std::filesystem::path(program).filename().string();
    return name.empty() ? program : name;
}

} // namespace

Result<ProcessOutcome> run_process(const ProcessRequest& request,
                                   const std::vector<std::string>& environment) {
    Pipe input, output, error_output;
    TRY(open_pipe(output));
    TRY(open_pipe(error_output));
    if (request.input) {
        TRY(open_pipe(input));
        // Writing must never block the loop that also drains the child's outputs.
        ::fcntl(input.write_end.get(), F_SETFL, O_NONBLOCK);
    }

    ProcessWatcher* watcher = current_watcher;
    // A program with a time limit may have started others (git its transport helpers and ssh), which go
    // with it when it is stopped, and with the application.
    bool own_group = watcher != nullptr || request.time_limit.has_value();
    std::optional<std::chrono::steady_clock::time_point> deadline;
    if (request.time_limit)
        deadline = std::chrono::steady_clock::now() + *request.time_limit;
    pid_t pid = TRY(fork_program(request, environment, request.input ? input.read_end.get() : -1,
                                 output.write_end.get(), error_output.write_end.get(), own_group));
    if (watcher)
        watcher->started(pid);
    // Only the child keeps these ends, so end of file arrives when it exits.
    input.read_end.reset();
    output.write_end.reset();
    error_output.write_end.reset();

    ProcessOutcome outcome;
    Exchanged exchanged =
        exchange(input, request.input ? std::string_view(*request.input) : std::string_view(), output,
                 error_output, deadline, outcome);
    input.write_end.reset();
    if (exchanged != Exchanged::whole) {
        ::kill(own_group ? -pid : pid, SIGKILL);
        // What the child (or anything it started) writes from now on meets a closed pipe.
        output.read_end.reset();
        error_output.read_end.reset();
        outcome.output.clear();
        outcome.output.shrink_to_fit();
        if (exchanged == Exchanged::too_much_output) {
            outcome.error_output = program_name(request.program) +
                                   " printed more than 16 MB of output, so Hollowmere stopped it.";
            outcome.stopped_for_output = true;
        } else {
            auto seconds = std::chrono::ceil<std::chrono::seconds>(*request.time_limit).count();
            outcome.error_output = program_name(request.program) + " did not finish within " +
                                   std::to_string(seconds) + (seconds == 1 ? " second" : " seconds") +
                                   ", so Hollowmere stopped it.";
            outcome.stopped_for_time = true;
        }
    }
    outcome.exit_status = wait_for(pid);
    if (watcher)
        watcher->ended();
    return outcome;
}

void ignore_broken_pipes() {
    ::signal(SIGPIPE, SIG_IGN);
}

WatchProcesses::WatchProcesses(ProcessWatcher& watcher) {
    current_watcher = &watcher;
}

WatchProcesses::~WatchProcesses() {
    current_watcher = nullptr;
}

Result<AppendLog> AppendLog::open(const std::filesystem::path& path) {
    // A FIFO in the log's place must not hold up the command that starts the worker.
    Descriptor output = TRY(open_regular_file(path, O_WRONLY | O_CREAT | O_APPEND, 0666));
    Descriptor error_output(::fcntl(output.get(), F_DUPFD_CLOEXEC, 0));
    if (!error_output.valid())
        return system_failure(errno);
    return AppendLog(std::move(output), std::move(error_output));
}

Status start_background_process(const ProcessRequest& request, const AppendLog* log) {
    SpawnSetup setup;
    ::posix_spawn_file_actions_addopen(setup.actions(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (log) {
        ::posix_spawn_file_actions_adddup2(setup.actions(), log->output().get(), STDOUT_FILENO);
        ::posix_spawn_file_actions_adddup2(setup.actions(), log->error_output().get(), STDERR_FILENO);
    } else {
        ::posix_spawn_file_actions_addopen(setup.actions(), STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        ::posix_spawn_file_actions_addopen(setup.actions(), STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    }
    pid_t pid = TRY(spawn(request, setup));
    std::thread([pid] { wait_for(pid); }).detach();
    return {};
}

} // namespace support
