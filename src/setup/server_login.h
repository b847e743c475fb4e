// The two conversations with the home server, both through the system's ssh client with key login and no
// prompts: the reachability probe, and the portal login installed by the installation's own script.
#pragma once

#include "support/json.h"
#include "support/result.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace setup {

// The portal login the server-side script reported. It lives only in the one setup result.
struct AdminCredentials {
    std::string username;
    std::string password;
};

// {"username", "password"} in that order.
support::Json to_json(const AdminCredentials& credentials);

// Asks ssh to run `true` on "{user}@{host}". Nothing when the server answered, otherwise the warning that
// tells the user what to check. Host and user must already have passed server_host_value and
// server_user_value.
std::optional<std::string> test_server_connection(std::string_view host, std::string_view user);

// The page's own probe: checks both fields, then turns the probe's warning into the failure.
support::Status check_server_connection(std::string_view server_host, std::string_view server_user);

// Streams scripts/setup_authelia.sh into "bash -s" on the server and reads back the login it created.
// Nothing when the server already had a login. The four values travel on standard input, ahead of the script,
// never on a command line; the password (empty: the server picks one) comes back only in the credentials,
// never in a message.
support::Result<std::optional<AdminCredentials>>
run_authelia_setup(const std::filesystem::path& installation, std::string_view host, std::string_view user,
                   std::string_view admin_name, std::string_view admin_email, std::string_view portal_address,
                   std::string_view admin_password);

} // namespace setup
