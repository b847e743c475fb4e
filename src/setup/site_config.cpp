// Writes the site configuration. Both files hold secrets or point at them, so they are owner-only from the
// moment they exist; the final permission steps stay as a second guard for files that existed before.
#include "setup/site_config.h"

#include "settings/desktop_settings.h"
#include "settings/home.h"
#include "settings/installations.h"
#include "settings/toolkit.h"
#include "support/files.h"
#include "support/text.h"

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace setup {
namespace {

namespace fs = std::filesystem;
using support::fail;
using support::Result;
using support::Status;

// The values of a home-server setup that a local-only setup leaves empty or at their defaults.
struct ServerSettings {
    // The initial values are the local-only setup's answers. write_site_config default-constructs
    // this struct and replaces it with server_settings' result only for a home server, so changing
    // a default here changes what a local-only file says. Flags are kept as the text "1" or "0"
    // because they go into the file unchanged.
    std::string local_mode = "1";
    std::string host;
    std::string user;
    std::string immich_url;
    std::string webmail_url;
    std::string domain;
    std::string site_url;
    std::string server_home;
    std::string server_portal;
    // Matches what certificate_mode answers for an empty field, just as 51820 below matches
    // wireguard_port's answer for a blank one. Keep each pair equal, or a local-only file and a
    // home-server file with untouched fields would disagree.
    std::string acme_mode = "dns";
    std::string dns_provider;
    std::string wg_enabled = "0";
    std::string wg_port = "51820";
    std::string wg_endpoint;
};

// The values that come from this computer and are the same for both kinds of setup.
struct LocalSettings {
    std::string home;
    std::string local_user;
    std::string installation;
    // The resolved form of the request's archive folder, not the text as typed.
    std::string archive_root;
};

std::string local_user_name() {
    const char* user = std::getenv("USER");
    // The null test has to come first: with USER unset, getenv returns null, which can't be turned
    // into a string.
    if (!user || !support::is_valid_utf8(user))
        return "user";
    return user;
}

// Refuses when url_from_file gets an answer from the site configuration; the mere existence of the
// file isn't tested here.
Status check_not_configured(const fs::path& installation) {
    if (settings::url_from_file(settings::toolkit::site_config(installation)))
        return fail(
            "This folder already has a Hollowmere configuration. Pick it from the list above instead of "
            "setting it up again, or choose a different, empty folder.");
    return {};
}

Status create_config_folder(const fs::path& installation) {
    fs::path file = settings::toolkit::site_config(installation);
    // A bare file name has an empty parent path, which would leave no folder to create.
    if (!file.has_parent_path())
        return fail("Could not create the instance configuration.");
    if (auto created = support::create_folders(file.parent_path()); !created)
        return fail("Could not create the instance configuration: " + created.error());
    return {};
}

// The network fields in the order their rules run; the host and user are those already validated.
Result<ServerSettings> server_settings(const SetupRequest& request, std::string host, std::string user,
                                       std::string_view site_address) {
    ServerSettings server;
    // Whole strings moved in: GCC 12 at -O3 warns (-Wrestrict) about assigning a literal here, wrongly.
    server.local_mode = std::string("0");
    // Each TRY returns at the first field that breaks its rule, so the user gets one message at a
    // time, in this order.
    server.domain = TRY(domain_value(request.domain));
    server.acme_mode = TRY(certificate_mode(request.acme_mode));
    server.dns_provider = TRY(dns_provider_value(request.dns_provider));
    server.wg_enabled = std::string(request.wg_enabled ? "1" : "0");
    // Going through the number normalises what was typed: "+0443" loses its sign, is read as 443
    // and is written as "443".
    server.wg_port = std::to_string(TRY(wireguard_port(request.wg_port)));
    server.wg_endpoint = TRY(wireguard_endpoint(request.wg_endpoint));
    // An IPv6 host goes in as validated, without brackets: the installation's scripts expect it so.
    server.immich_url = "http://" + host + ":2283";
    server.webmail_url = "http://" + host + ":8888";
    // Derived from the user name alone: "media" gives "/home/media", and the portal folder below
    // it follows the same pattern.
    server.server_home = "/home/" + user;
    server.server_portal = "/home/" + user + "/hollowmere-private/www/portal";
    server.site_url = std::string(site_address);
    // The moves come last because the addresses and folders above are built from host and user; a
    // moved-from string no longer has a dependable value.
    server.host = std::move(host);
    server.user = std::move(user);
    return server;
}

// Values are written raw, with no quoting or escaping, so each must already fit on one line: a
// newline inside one would start a new entry. An empty value still gets its line, such as
// "DOMAIN=".
std::string site_config_text(const ServerSettings& server, const LocalSettings& local) {
    // Owned values: several are built right here.
    const std::vector<std::pair<std::string_view, std::string>> lines{
        {"LOCAL_MODE", server.local_mode},
        {"SERVER_HOST", server.host},
        {"SERVER_USER", server.user},
        {"IMMICH_URL", server.immich_url},
        {"IMMICH_KEY", ""},
        {"WEBMAIL_URL", server.webmail_url},
        {"DOMAIN", server.domain},
        {"EMAIL", ""},
        {"MAIL_DOMAIN", ""},
        {"MAIL_FROM", ""},
        {"MAIL_SIGNATURE", "Hollowmere"},
        {"SITE_URL", server.site_url},
        {"WEBMAIL_PUBLIC_URL", ""},
        {"MAC_API_URL", "http://127.0.0.1:8055"},
        {"MAC_DAEMON_URL", "http://127.0.0.1:8765"},
        {"MAC_DAEMON_TOKEN", ""},
        {"SMTP_HOST", "127.0.0.1"},
        {"SMTP_PORT", "1025"},
        {"SMTP_USER", ""},
        {"SMTP_PASS_FILE", local.home + "/.config/mbsync/proton.pass"},
        {"LOCAL_USER", local.local_user},
        {"MAC_HOME", local.home},
        {"HOLLOWMERE_HOME", local.installation},
        {"ARCHIVE_ROOT", local.archive_root},
        {"IMMICH_BACKUP_DIR", local.home + "/Immich_Backup"},
        {"MAIL_LOCAL_DIR", local.home + "/Correo"},
        {"SERVER_HOME", server.server_home},
        {"SERVER_PORTAL", server.server_portal},
        {"ACME_MODE", server.acme_mode},
        {"DNS_PROVIDER", server.dns_provider},
        {"WG_ENABLED", server.wg_enabled},
        {"WG_PORT", server.wg_port},
        {"WG_ENDPOINT", server.wg_endpoint},
        {"WG_SUBNET", "10.8.0.0/24"},
    };
    std::string text = "# Created by Hollowmere Desktop. You can update these values later in Settings.\n";
    for (const auto& [key, value] : lines) {
        text += key;
        text += '=';
        text += value;
        text += '\n';
    }
    return text;
}

// Replaces the whole mode instead of adding to it, so group, other and execute bits an existing
// file had are dropped. The error_code overload reports failure as a Status instead of throwing.
Status make_owner_only(const fs::path& file) {
    std::error_code error;
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace, error);
    if (error)
        return support::system_failure(error.value());
    return {};
}

Status write_dns_credentials(const fs::path& installation, std::string_view dns_env) {
    // Checked before the folder or file is touched, so malformed text leaves earlier credentials
    // as they were.
    TRY_STATUS(check_dns_credentials(dns_env));
    fs::path file = settings::toolkit::dns_secrets(installation);
    if (auto created = support::create_folders(file.parent_path()); !created)
        return fail("Could not create the secrets folder: " + created.error());
    // Only the ends are trimmed. Comments and blank lines between the entries are kept as typed,
    // since the check accepts them without rewriting anything.
    std::string content = std::string(support::trim(dns_env)) + "\n";
    if (auto written = support::write_file(file, content, support::FileAccess::Private); !written)
        return fail("Could not save the DNS credentials: " + written.error());
    if (auto protected_file = make_owner_only(file); !protected_file)
        return fail("Could not protect the DNS credentials: " + protected_file.error());
    return {};
}

} // namespace

// For a local-only setup the host, user, network fields and site_address are all ignored. Both
// callers register the installation only after this succeeds, so a failure here leaves the
// instance pointer unwritten.
Status write_site_config(const fs::path& installation, const SetupRequest& request,
                         std::string_view site_address) {
    std::string host, user;
    if (!request.local_only) {
        // The home-server caller has validated these too; checking again means this function
        // doesn't depend on that, and server_settings can rely on it.
        host = TRY(server_host_value(request.server_host));
        user = TRY(server_user_value(request.server_user));
    }
    // Only the verdict is used here; the value that gets written is resolved further down.
    TRY_STATUS(support::safe_value(request.archive_root, labels::archive_folder));
    fs::path home = TRY(settings::home_dir());
    LocalSettings local{.home = support::path_text(home),
                        .local_user = local_user_name(),
                        .installation = support::path_text(installation),
                        .archive_root = {}};
    // Must precede create_config_folder, so that a refused installation is left untouched.
    TRY_STATUS(check_not_configured(installation));
    TRY_STATUS(create_config_folder(installation));
    local.archive_root =
        support::path_text(TRY(settings::resolve_path_value(request.archive_root, labels::archive_folder)));

    ServerSettings server;
    // host and user are given away here and must not be read afterwards.
    if (!request.local_only)
        server = TRY(server_settings(request, std::move(host), std::move(user), site_address));

    fs::path file = settings::toolkit::site_config(installation);
    // The text is built only once every value in it has been accepted, so a bad field above
    // returns before the configuration file is opened.
    if (auto written =
            support::write_file(file, site_config_text(server, local), support::FileAccess::Private);
        !written)
        return fail("Could not save the setup: " + written.error());

    // Text that is blank after trimming counts as no credentials, and a credentials file already
    // on disk is then neither rewritten nor removed.
    if (!request.local_only && !support::trim(request.dns_env).empty())
        TRY_STATUS(write_dns_credentials(installation, request.dns_env));

    if (auto protected_file = make_owner_only(file); !protected_file)
        return fail("Could not protect the setup: " + protected_file.error());
    return {};
}

} // namespace setup
