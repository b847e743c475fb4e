// Reading the setup request and the field rules. Messages name the field by its label and never repeat the
// value, which may be a password.
#include "setup/setup_request.h"

#include "support/text.h"

#include <algorithm>

namespace setup {
namespace {

using support::fail;
using support::Json;
using support::Result;

constexpr std::string_view command_name = "complete_setup";
constexpr std::string_view argument_name = "request";

bool is_ascii_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_ascii_digit(char c) {
    return c >= '0' && c <= '9';
}

bool is_ascii_alphanumeric(char c) {
    return is_ascii_letter(c) || is_ascii_digit(c);
}

// True when every byte is an ASCII letter or digit or one of `extra`. Bytes of non-ASCII characters are
// never in `extra`, so such characters fail too.
bool only_alphanumeric_and(std::string_view text, std::string_view extra) {
    return std::all_of(text.begin(), text.end(), [extra](char c) {
        return is_ascii_alphanumeric(c) || extra.find(c) != std::string_view::npos;
    });
}

// Unicode characters, counted on valid UTF-8 (the JSON reader admits nothing else).
size_t character_count(std::string_view text) {
    return static_cast<size_t>(std::count_if(
        text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

} // namespace

Result<SetupRequest> read_setup_request(const Json& arguments) {
    Json object = TRY(support::object_argument(arguments, argument_name, command_name));
    support::ObjectArgument fields(object, argument_name, command_name);
    SetupRequest request;
    request.instance_path = TRY(fields.string("instancePath"));
    request.server_host = TRY(fields.string("serverHost"));
    request.server_user = TRY(fields.string("serverUser"));
    request.site_url = TRY(fields.string("siteUrl"));
    request.archive_root = TRY(fields.string("archiveRoot"));
    request.recommended_apps = TRY(fields.string_list("recommendedApps"));
    request.admin_user = TRY(fields.string("adminUser"));
    request.admin_email = TRY(fields.string("adminEmail"));
    request.admin_password = TRY(fields.optional_string("adminPassword"));
    request.domain = TRY(fields.optional_string("domain"));
    request.acme_mode = TRY(fields.optional_string("acmeMode"));
    request.dns_provider = TRY(fields.optional_string("dnsProvider"));
    request.dns_env = TRY(fields.optional_string("dnsEnv"));
    request.wg_enabled = TRY(fields.optional_boolean("wgEnabled", true));
    request.wg_port = TRY(fields.optional_string("wgPort"));
    request.wg_endpoint = TRY(fields.optional_string("wgEndpoint"));
    request.local_only = TRY(fields.optional_boolean("localOnly", false));
    return request;
}

Result<std::string> safe_env_value(std::string_view value, std::string_view label) {
    std::string checked = TRY(support::safe_value(value, label));
    // The equals sign never gets here: safe_value has refused it already.
    if (!only_alphanumeric_and(checked, "_./:@%+=,~-"))
        return fail(std::string(label) + " can only contain letters, numbers and ./:@%+=,~-");
    return checked;
}

Result<std::string> safe_host_value(std::string_view value, std::string_view label) {
    std::string checked = TRY(support::safe_value(value, label));
    if (!only_alphanumeric_and(checked, "_.:-"))
        return fail(
            std::string(label) +
            " can only contain letters, numbers and _.:-  (no @, spaces, or user@host -- just the host or "
            "IP; the SSH user goes in its own field)");
    return checked;
}

namespace {

Result<std::string> refuse_leading_dash(std::string value, std::string_view label) {
    if (value.starts_with('-'))
        return fail(std::string(label) + " can't start with -.");
    return value;
}

} // namespace

Result<std::string> server_host_value(std::string_view host) {
    return refuse_leading_dash(TRY(safe_host_value(host, labels::server_host)), labels::server_host);
}

Result<std::string> server_user_value(std::string_view user) {
    return refuse_leading_dash(TRY(safe_env_value(user, labels::server_user)), labels::server_user);
}

Result<std::string> domain_value(std::string_view domain) {
    std::string_view trimmed = support::trim(domain);
    if (trimmed.empty())
        return std::string();
    return safe_host_value(trimmed, labels::domain);
}

Result<std::string> certificate_mode(std::string_view acme_mode) {
    // Compared as sent: a mode with blanks around it is not one of the three.
    if (acme_mode.empty() || acme_mode == "dns")
        return std::string("dns");
    if (acme_mode == "http" || acme_mode == "manual")
        return std::string(acme_mode);
    return fail("Certificate mode must be dns, http or manual.");
}

Result<std::string> dns_provider_value(std::string_view provider) {
    std::string_view trimmed = support::trim(provider);
    bool hook_name = trimmed.size() <= 40 && std::all_of(trimmed.begin(), trimmed.end(), [](char c) {
                         return (c >= 'a' && c <= 'z') || is_ascii_digit(c) || c == '_';
                     });
    if (!hook_name)
        return fail("DNS provider must be an acme.sh hook name (lowercase letters, digits, _).");
    return std::string(trimmed);
}

Result<std::uint16_t> wireguard_port(std::string_view port) {
    std::string_view digits = support::trim(port);
    if (digits.empty())
        return std::uint16_t{51820};
    if (digits.front() == '+')
        digits.remove_prefix(1);
    std::uint32_t number = 0;
    bool valid = !digits.empty();
    for (char c : digits) {
        if (!is_ascii_digit(c)) {
            valid = false;
            break;
        }
        // Stop counting once the number is out of range, so a long run of digits cannot overflow.
        number = std::min<std::uint32_t>(number * 10 + static_cast<std::uint32_t>(c - '0'), 65536);
    }
    if (!valid || number < 1 || number > 65535)
        return fail("The WireGuard port must be a number (1-65535).");
    return static_cast<std::uint16_t>(number);
}

Result<std::string> wireguard_endpoint(std::string_view endpoint) {
    std::string_view trimmed = support::trim(endpoint);
    if (!only_alphanumeric_and(trimmed, ".:-"))
        return fail("The WireGuard endpoint looks invalid (host-or-ip:port).");
    return std::string(trimmed);
}

support::Status check_dns_credentials(std::string_view dns_env) {
    std::string_view text = support::trim(dns_env);
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        line = support::trim(line);
        if (line.empty() || line.front() == '#')
            continue;
        size_t equals = line.find('=');
        // The key is taken as typed up to the "=": a blank before the "=" belongs to the key and fails.
        std::string_view key = line.substr(0, equals);
        bool valid = equals != std::string_view::npos && !key.empty() &&
                     (is_ascii_letter(key.front()) || key.front() == '_') && only_alphanumeric_and(key, "_");
        if (!valid)
            return fail("DNS credentials must be KEY=value lines.");
    }
    return {};
}

Result<std::string> admin_password_value(std::string_view password) {
    if (password.empty())
        return std::string();
    // Counted before trimming: blanks the user typed count towards the length.
    if (character_count(password) < 10)
        return fail("The admin password must be at least 10 characters.");
    return safe_env_value(password, labels::admin_password);
}

} // namespace setup
