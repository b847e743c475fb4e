// The start-up trial of WebKit's sandbox and the decision drawn from it.
#include "desktop/web_sandbox.h"

#include "desktop/identity.h"
#include "support/files.h"
#include "support/text.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <string>

namespace desktop {
namespace {

// bwrap says why it failed in one line of its own; anything after a stray multi-line message would break
// the notice's single line, so the last line that says something is the one kept.
std::string last_line(std::string_view text) {
    std::string decoded = support::decode_lossy(text);
    std::string_view rest(decoded);
    while (!rest.empty()) {
        size_t start = rest.find_last_of('\n');
        std::string_view line = start == std::string_view::npos ? rest : rest.substr(start + 1);
        line = support::trim(line);
        if (!line.empty())
            return std::string(line);
        rest = start == std::string_view::npos ? std::string_view() : rest.substr(0, start);
    }
    return {};
}

// bwrap, found on the search path, with the kinds of namespace and mounts WebKit gives a web process,
// starting xdg-dbus-proxy inside (which only prints its version). --ro-bind / / keeps the trial independent
// of how this system lays out its folders.
support::ProcessRequest sandbox_trial_request() {
    support::ProcessRequest request;
    request.program = "bwrap";
    request.arguments = {"--unshare-pid", "--unshare-net", "--unshare-uts", "--die-with-parent"};
    request.arguments.insert(request.arguments.end(),
                             {"--ro-bind", "/", "/", "--proc", "/proc", "--dev", "/dev"});
    request.arguments.insert(request.arguments.end(), {"--", "xdg-dbus-proxy", "--version"});
    return request;
}

// The programs the trial starts, as they are found on the search path.
constexpr std::array<const char*, 2> sandbox_programs = {"bwrap", "xdg-dbus-proxy"};
// The switches with which a system turns user namespaces off for unprivileged programs, where it has them.
constexpr std::array<const char*, 3> namespace_switches = {
    "/proc/sys/kernel/unprivileged_userns_clone", "/proc/sys/user/max_user_namespaces",
    "/proc/sys/kernel/apparmor_restrict_unprivileged_userns"};
constexpr size_t small_file_limit = 4096;

// The first executable of that name on the search path, as exec would find it.
std::optional<std::filesystem::path> find_on_search_path(std::string_view name) {
    const char* search = std::getenv("PATH");
    std::string_view rest = search ? search : "";
    while (true) {
        size_t end = rest.find(':');
        std::string_view folder = rest.substr(0, end);
        if (!folder.empty()) {
            std::filesystem::path candidate = std::filesystem::path(folder) / name;
            if (::access(candidate.c_str(), X_OK) == 0 && support::is_regular_file(candidate))
                return candidate;
        }
        if (end == std::string_view::npos)
            return std::nullopt;
        rest.remove_prefix(end + 1);
    }
}

// Which file a program is: replaced or updated, it has another inode, size or time of change.
std::string file_identity(const std::filesystem::path& path) {
    struct stat metadata;
    if (::stat(path.c_str(), &metadata) != 0)
        return "-";
    return std::to_string(metadata.st_dev) + ":" + std::to_string(metadata.st_ino) + " " +
           std::to_string(metadata.st_size) + " " + std::to_string(metadata.st_ctim.tv_sec) + "." +
           std::to_string(metadata.st_ctim.tv_nsec);
}

std::string first_line_of(const std::filesystem::path& path) {
    auto text = support::read_file(path, small_file_limit);
    if (!text)
        return "-";
    return std::string(support::trim(std::string_view(*text).substr(0, text->find('\n'))));
}

// Everything a passed trial rests on, one fact a line; empty when this boot cannot be told from another.
std::string sandbox_conditions() {
    std::string boot = first_line_of("/proc/sys/kernel/random/boot_id");
    if (boot == "-" || boot.empty())
        return {};
    std::string conditions = "boot " + boot + "\n";
    for (const char* program : sandbox_programs) {
        auto found = find_on_search_path(program);
        conditions += std::string(program) + " " +
                      (found ? support::path_text(*found) + " " + file_identity(*found) : "-") + "\n";
    }
    for (const char* name : namespace_switches)
        conditions += std::string(name) + " " + first_line_of(name) + "\n";
    return conditions;
}

bool webkit_switch_is_set() {
    const char* webkit_switch = std::getenv(std::string(webkit_sandbox_switch).c_str());
    return webkit_switch && std::string_view(webkit_switch) != "0";
}

} // namespace

SandboxTrial try_web_sandbox_once_per_boot(const std::optional<std::filesystem::path>& note) {
    if (!note || webkit_switch_is_set())
        return try_web_sandbox();
    std::string conditions = sandbox_conditions();
    if (!conditions.empty()) {
        auto noted = support::read_file(*note, small_file_limit, support::Links::Refuse);
        if (noted && *noted == conditions) {
            SandboxTrial passed;
            support::ProcessOutcome outcome;
            outcome.exit_status = 0;
            passed.run = outcome;
            return passed;
        }
    }
    SandboxTrial trial = try_web_sandbox();
    if (!conditions.empty() && trial.run && trial.run->succeeded())
        // Without the note the next start only runs the trial again.
        (void)support::write_file(*note, conditions, support::FileAccess::Private);
    return trial;
}

std::optional<std::filesystem::path> sandbox_trial_note() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !support::is_private_folder(runtime))
        return std::nullopt;
    return std::filesystem::path(runtime) / (std::string(identity::application_id) + "-sandbox-trial");
}

SandboxTrial try_web_sandbox() {
    SandboxTrial trial;
    if (webkit_switch_is_set()) {
        trial.switched_off = true;
        return trial;
    }
    trial.run = support::run_process(sandbox_trial_request());
    return trial;
}

std::optional<std::string> sandbox_obstacle(const SandboxTrial& trial) {
    if (trial.switched_off)
        return std::string(webkit_sandbox_switch) + " is set";
    if (!trial.run)
        return "bwrap could not be started: " + trial.run.error();
    const support::ProcessOutcome& outcome = *trial.run;
    if (outcome.succeeded())
        return std::nullopt;
    if (!outcome.exit_status)
        return std::string("bwrap could not make a sandbox (it was ended by a signal)");
    std::string said = last_line(outcome.error_output);
    if (said.empty())
        return "bwrap could not make a sandbox (exit status " + std::to_string(*outcome.exit_status) + ")";
    return "bwrap could not make a sandbox: " + said;
}

std::string unsandboxed_notice(std::string_view reason) {
    return "Web content runs without WebKit's sandbox: " + std::string(reason);
}

} // namespace desktop
