// The runner behind setup, page generation and app installation: one program at a time, waited for, its
// error output turned into the sentence the user sees.
#include "settings/tool_runner.h"

#include "settings/toolkit.h"
#include "support/process.h"
#include "support/text.h"

namespace settings {

support::Status run_command(const std::string& program, const std::vector<std::string>& arguments) {
    // Standard output is the tool's own business; only its error output speaks to the user.
    if (auto ran = run_command_output(program, arguments); !ran)
        return std::move(ran).take_error();
    return {};
}

support::Result<std::string> run_command_output(const std::string& program,
                                                const std::vector<std::string>& arguments,
                                                const std::vector<std::string>& environment) {
    support::ProcessRequest request;
    request.program = program;
    request.arguments = arguments;
    return run_request_output(request, environment);
}

support::Result<std::string> run_request_output(const support::ProcessRequest& request,
                                                const std::vector<std::string>& environment) {
    const std::string& program = request.program;
    auto outcome = support::run_process(request, environment);
    if (!outcome)
        return support::fail("Could not start " + program + ": " + outcome.error());
    if (outcome->succeeded())
        return std::move(outcome->output);
    std::string message(support::trim(support::decode_lossy(outcome->error_output)));
    if (message.empty())
        return support::fail(program + " stopped before Hollowmere was ready.");
    return support::fail(std::move(message));
}

support::Status build_local_site(const std::filesystem::path& root) {
    std::filesystem::path tool = toolkit::command_line_tool(root);
    // The program is named by text in every message, so a path that is not UTF-8 cannot be named at all.
    if (!support::is_valid_utf8(tool.native()))
        return support::fail("Could not find this installation's command-line tool.");
    return run_command(tool.native(), {"build"});
}

} // namespace settings
