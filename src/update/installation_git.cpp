// git on an installation's checkout.
#include "update/installation_git.h"

#include "settings/tool_runner.h"
#include "support/text.h"

namespace update {

support::Result<std::string> run_git(const std::filesystem::path& checkout,
                                     const std::vector<std::string>& arguments) {
    // The standard input is empty, but git asks for credentials on the terminal itself and pages long output
    // through a program that waits for a key.
    static const std::vector<std::string> unattended{"GIT_TERMINAL_PROMPT=0", "GIT_PAGER=cat", "PAGER=cat"};
    std::vector<std::string> all{"--no-pager", "-C", checkout.string()};
    all.insert(all.end(), arguments.begin(), arguments.end());
    return settings::run_command_output("git", all, unattended);
}

std::string first_line(std::string_view message) {
    std::string_view line = message.substr(0, message.find('\n'));
    return std::string(support::trim(line));
}

} // namespace update
