// ssh conversations with the home server. "BatchMode=yes" makes the client fail instead of asking for a
// password, a passphrase or the confirmation of an unknown host key; host-key checking itself is left to the
// client and the user's own ssh configuration, and nothing here weakens it.
#include "setup/server_login.h"

#include "settings/toolkit.h"
#include "setup/setup_request.h"
#include "support/files.h"
#include "support/process.h"
#include "support/text.h"

#include <vector>

namespace setup {
namespace {

using support::fail;
using support::Result;

constexpr std::string_view already_configured_marker = "ALREADY_CONFIGURED";

std::string ssh_target(std::string_view host, std::string_view user) {
    return std::string(user) + "@" + std::string(host);
}

// One word for the remote bash, whatever it holds: single quotes, with each quote inside closed, escaped and
// reopened.
std::string shell_quoted(std::string_view value) {
    std::string quoted = "'";
    for (char c : value) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

std::string unreachable_warning(std::string_view host, const std::string& target) {
    return "Could not reach " + target + " over SSH. Make sure the server is on, " + std::string(host) +
           " is still its real address, and your key is authorized (from a terminal: ssh-copy-id " + target +
           "). You can finish setup anyway and fix this later -- it won't stop the install, but the portal "
           "won't "
           "be reachable until it's resolved.";
}

// The value of the first line that begins exactly with `prefix`; lines end at line feeds, and a carriage
// return before a line feed is not part of the line.
std::optional<std::string> line_value(std::string_view output, std::string_view prefix) {
    while (!output.empty()) {
        size_t end = output.find('\n');
        std::string_view line = output.substr(0, end);
        if (end != std::string_view::npos) {
            if (!line.empty() && line.back() == '\r')
                line.remove_suffix(1);
            output.remove_prefix(end + 1);
        } else {
            output = {};
        }
        if (line.starts_with(prefix))
            return std::string(line.substr(prefix.size()));
    }
    return std::nullopt;
}

struct LoginValues {
    std::string admin_name;
    std::string admin_email;
    std::string portal_address;
    std::string password;
};

Result<LoginValues> checked_login_values(std::string_view admin_name, std::string_view admin_email,
                                         std::string_view portal_address, std::string_view admin_password) {
    LoginValues values;
    values.admin_name = TRY(safe_env_value(admin_name, labels::admin_user));
    values.admin_email = TRY(safe_env_value(admin_email, labels::admin_email));
    values.portal_address = TRY(safe_env_value(portal_address, labels::site_url));
    values.password = TRY(admin_password_value(admin_password));
    return values;
}

// The script's four positional values as the first line it reads. Arguments of ssh would show in the process
// list of both machines, and ssh joins the remote words into one line that the server's shell parses again
// ("~root" would become a home folder, an empty password no word at all).
std::string positional_values_line(const LoginValues& values) {
    return "set -- " + shell_quoted(values.admin_name) + " " + shell_quoted(values.admin_email) + " " +
           shell_quoted(values.portal_address) + " " + shell_quoted(values.password) + "\n";
}

// ssh's own failures (a connection that broke) end it with status 255, which the login script never uses;
// a signal ends the conversation before the server could answer at all. Output cut off for its size is
// reported as such instead.
constexpr int ssh_failure_status = 255;

bool broke_off(const support::ProcessOutcome& outcome) {
    if (outcome.stopped_for_output)
        return false;
    return !outcome.exit_status || *outcome.exit_status == ssh_failure_status;
}

std::string reason_for(const support::ProcessOutcome& outcome) {
    std::string reason(support::trim(support::decode_lossy(outcome.error_output)));
    return reason.empty() ? "the connection ended before the server answered" : reason;
}

Result<std::optional<AdminCredentials>> read_login(std::string_view output, bool password_given) {
    if (output.find(already_configured_marker) != std::string_view::npos)
        return std::optional<AdminCredentials>();
    auto user = line_value(output, "ADMIN_USER=");
    auto password = line_value(output, "ADMIN_PASSWORD=");
    if (user && password)
        return std::optional<AdminCredentials>(AdminCredentials{*user, *password});
    // The user already knows the password they typed; it is never echoed back.
    if (user && password_given)
        return std::optional<AdminCredentials>(AdminCredentials{*user, "(the password you chose)"});
    return fail("The server didn't report a new login the way this was expecting -- check it by hand: docker "
                "logs hollowmere_authelia");
}

} // namespace

support::Json to_json(const AdminCredentials& credentials) {
    return support::Json{{"username", credentials.username}, {"password", credentials.password}};
}

std::optional<std::string> test_server_connection(std::string_view host, std::string_view user) {
    std::string target = ssh_target(host, user);
    support::ProcessRequest request{
        .program = "ssh",
        .arguments = {"-o", "BatchMode=yes", "-o", "ConnectTimeout=5", "--", target, "true"},
        .working_folder = std::nullopt,
        .input = std::nullopt,
    };
    auto outcome = support::run_process(request);
    if (!outcome)
        return "Could not run ssh: " + outcome.error();
    if (!outcome->succeeded())
        return unreachable_warning(host, target);
    return std::nullopt;
}

support::Status check_server_connection(std::string_view server_host, std::string_view server_user) {
    std::string host = TRY(server_host_value(server_host));
    std::string user = TRY(server_user_value(server_user));
    if (auto warning = test_server_connection(host, user))
        return fail(std::move(*warning));
    return {};
}

Result<std::optional<AdminCredentials>>
run_authelia_setup(const std::filesystem::path& installation, std::string_view host, std::string_view user,
                   std::string_view admin_name, std::string_view admin_email, std::string_view portal_address,
                   std::string_view admin_password) {
    LoginValues values = TRY(checked_login_values(admin_name, admin_email, portal_address, admin_password));

    auto script =
        support::read_file(settings::toolkit::authelia_script(installation), support::text_file_size_limit);
    if (!script)
        return fail("Could not read setup_authelia.sh: " + script.error());
    if (!support::is_valid_utf8(*script))
        return fail("Could not read setup_authelia.sh: stream did not contain valid UTF-8");

    // The remote bash runs the script while it is still arriving and may fill its output pipes before the
    // last line is sent, so the process layer writes the script and drains both outputs at the same time.
    support::ProcessRequest request{
        .program = "ssh",
        .arguments = {"-o", "BatchMode=yes", "-o", "ConnectTimeout=10", "--", ssh_target(host, user), "bash",
                      "-s"},
        .working_folder = std::nullopt,
        .input = positional_values_line(values) + *script,
    };
    auto outcome = support::run_process(request);
    if (!outcome)
        return fail("Could not run ssh: " + outcome.error());
    // A script that ended well may leave the rest of its input unread; only a conversation that failed was
    // cut short by it.
    if (!outcome->succeeded() && outcome->input_error)
        return fail("Could not send the setup script over SSH: " + *outcome->input_error);
    if (broke_off(*outcome))
        return fail("Could not finish talking to the server: " + reason_for(*outcome));
    if (!outcome->succeeded()) {
        std::string reason(support::trim(support::decode_lossy(outcome->error_output)));
        return fail(reason.empty() ? "Could not set up the login on the server." : reason);
    }
    return read_login(support::decode_lossy(outcome->output), !values.password.empty());
}

} // namespace setup
