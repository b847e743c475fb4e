// git on an installation's checkout.
#include "update/installation_git.h"

#include "settings/tool_runner.h"
#include "support/text.h"

#include <atomic>
#include <cstdlib>
#include <map>
#include <memory>

namespace update {
namespace {

std::atomic<std::chrono::seconds::rep> stalled_seconds{NetworkDeadlines{}.stalled.count()};
std::atomic<std::chrono::seconds::rep> total_seconds{NetworkDeadlines{}.total.count()};

// The standard input is empty, but git asks for credentials on the terminal itself or through an askpass
// program (its own setting, or the desktop's SSH_ASKPASS, which ssh would start too), and pages long output
// through a program that waits for a key. GIT_ASKPASS names a program that fails at once.
const std::vector<std::string>& unattended() {
    static const std::vector<std::string> settings{"GIT_TERMINAL_PROMPT=0", "GIT_ASKPASS=/bin/false",
                                                   "SSH_ASKPASS",           "SSH_ASKPASS_REQUIRE=never",
                                                   "GIT_PAGER=cat",         "PAGER=cat"};
    return settings;
}

support::Result<std::string> run(const std::filesystem::path& checkout,
                                 const std::vector<std::string>& arguments, std::optional<std::string> input,
                                 std::optional<std::chrono::milliseconds> time_limit,
                                 const std::vector<std::string>& environment) {
    support::ProcessRequest request;
    request.program = "git";
    request.arguments = {"--no-pager", "--literal-pathspecs", "-C", checkout.string()};
    request.arguments.insert(request.arguments.end(), arguments.begin(), arguments.end());
    request.input = std::move(input);
    request.time_limit = time_limit;
    return settings::run_request_output(request, environment);
}

// The ssh command git would use, with batch mode and keep-alives after it, so the person's own command and
// ~/.ssh/config still apply and only asking and waiting for ever are ruled out.
std::string batch_ssh_command(const std::filesystem::path& checkout, std::chrono::seconds stalled) {
    std::string command = "ssh";
    if (const char* own = std::getenv("GIT_SSH_COMMAND"); own && *own) {
        command = own;
    } else if (auto configured = run(checkout, {"config", "--get", "core.sshCommand"}, std::nullopt,
                                     std::nullopt, unattended());
               configured && !support::trim(*configured).empty()) {
        command = std::string(support::trim(*configured));
    }
    auto keep_alive = std::max<std::chrono::seconds::rep>(1, stalled.count() / 2);
    return command + " -o BatchMode=yes -o ConnectTimeout=" + std::to_string(stalled.count()) +
           " -o ServerAliveInterval=" + std::to_string(keep_alive) + " -o ServerAliveCountMax=2";
}

} // namespace

support::Result<std::string> run_git(const std::filesystem::path& checkout,
                                     const std::vector<std::string>& arguments) {
    return run(checkout, arguments, std::nullopt, std::nullopt, unattended());
}

support::Result<std::string> run_git_with_input(const std::filesystem::path& checkout,
                                                const std::vector<std::string>& arguments,
                                                std::string input) {
    return run(checkout, arguments, std::move(input), std::nullopt, unattended());
}

void set_network_deadlines(NetworkDeadlines deadlines) {
    stalled_seconds = deadlines.stalled.count();
    total_seconds = deadlines.total.count();
}

support::Result<std::string> fetch_upstream(const std::filesystem::path& checkout) {
    std::chrono::seconds stalled(stalled_seconds.load());
    std::chrono::seconds total(total_seconds.load());
    std::vector<std::string> environment = unattended();
    environment.push_back("GIT_SSH_COMMAND=" + batch_ssh_command(checkout, stalled));
    return run(checkout,
               {"-c", "http.lowSpeedLimit=1", "-c", "http.lowSpeedTime=" + std::to_string(stalled.count()),
                "fetch", "--quiet"},
               std::nullopt, total, environment);
}

std::string first_line(std::string_view message) {
    std::string_view line = message.substr(0, message.find('\n'));
    return std::string(support::trim(line));
}

std::vector<std::string> nul_separated(std::string_view output) {
    std::vector<std::string> entries;
    while (!output.empty()) {
        size_t end = output.find('\0');
        if (end != 0)
            entries.emplace_back(output.substr(0, end));
        if (end == std::string_view::npos)
            break;
        output.remove_prefix(end + 1);
    }
    return entries;
}

std::unique_lock<std::mutex> installation_turn(const std::filesystem::path& root) {
    static std::mutex guard;
    static std::map<std::string, std::shared_ptr<std::mutex>> turns;
    std::shared_ptr<std::mutex> turn;
    {
        std::lock_guard lock(guard);
        auto& slot = turns[root.string()];
        if (!slot)
            slot = std::make_shared<std::mutex>();
        turn = slot;
    }
    // The map keeps every installation's mutex for the application's life, so the reference stays good.
    return std::unique_lock(*turn);
}

} // namespace update
