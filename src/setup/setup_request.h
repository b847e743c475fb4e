// The guided setup's request as the wizard sends it, the two value checkers, and the rule each field of the
// request is held to. The rules live here, worded once; the setup steps apply them at their own moments.
#pragma once

#include "support/json.h"
#include "support/result.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace setup {

// Everything the wizard collected. The back end relies on no check made by the page.
struct SetupRequest {
    std::string instance_path;
    std::string server_host;
    std::string server_user;
    std::string site_url;
    std::string archive_root;
    std::vector<std::string> recommended_apps;
    std::string admin_user;
    std::string admin_email;
    std::string admin_password;
    std::string domain;
    std::string acme_mode;
    std::string dns_provider;
    std::string dns_env;
    bool wg_enabled = true;
    std::string wg_port;
    std::string wg_endpoint;
    bool local_only = false;
};

// The field names as the user sees them; every field message starts with one.
namespace labels {
inline constexpr std::string_view installation_folder = "Installation folder";
inline constexpr std::string_view server_host = "Home server address";
inline constexpr std::string_view server_user = "Home server user";
inline constexpr std::string_view archive_folder = "Archive folder";
inline constexpr std::string_view domain = "Domain";
inline constexpr std::string_view site_url = "Site URL";
inline constexpr std::string_view admin_user = "Admin username";
inline constexpr std::string_view admin_email = "Admin email";
inline constexpr std::string_view admin_password = "Admin password";
} // namespace labels

// Reads the `request` argument of complete_setup. A missing required key (the first in the request's own
// order) or a value of the wrong JSON type refuses the whole request with the bridge's "invalid args"
// message.
support::Result<SetupRequest> read_setup_request(const support::Json& arguments);

// safe_value, then only characters that stay one word in a shell and in a KEY=value line.
support::Result<std::string> safe_env_value(std::string_view value, std::string_view label);

// safe_value, then only what a host name or an IP address is made of.
support::Result<std::string> safe_host_value(std::string_view value, std::string_view label);

// The home server's address and its ssh user: the field's checker, then no "-" in front, which ssh would read
// as the start of an option wherever the value stands.
support::Result<std::string> server_host_value(std::string_view host);
support::Result<std::string> server_user_value(std::string_view user);

// The network fields of a home-server setup. Each answers the value to write, or the field's message.
support::Result<std::string> domain_value(std::string_view domain);         // blank: no domain
support::Result<std::string> certificate_mode(std::string_view acme_mode);  // "dns", "http" or "manual"
support::Result<std::string> dns_provider_value(std::string_view provider); // blank allowed
support::Result<std::uint16_t> wireguard_port(std::string_view port);       // blank: 51820
support::Result<std::string> wireguard_endpoint(std::string_view endpoint); // blank allowed

// Holds every line of the DNS credentials text to the KEY=value form.
support::Status check_dns_credentials(std::string_view dns_env);

// The admin password: empty stays empty (the server chooses one); anything else must be long enough and
// pass safe_env_value, and the trimmed text is the password.
support::Result<std::string> admin_password_value(std::string_view password);

} // namespace setup
