// The start-up trial of WebKit's sandbox and the decision drawn from it.
#include "shell/web_sandbox.h"

#include "support/text.h"

#include <cstdlib>
#include <string>

namespace shell {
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

} // namespace

SandboxTrial try_web_sandbox() {
    SandboxTrial trial;
    const char* webkit_switch = std::getenv(std::string(webkit_sandbox_switch).c_str());
    if (webkit_switch && std::string_view(webkit_switch) != "0") {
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

} // namespace shell
