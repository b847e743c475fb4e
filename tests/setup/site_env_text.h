// The expected text of config/site.env, written out key by key so a test states every value it expects.
// Defaults are those of a local-only setup.
#pragma once

#include <string>

namespace test {

// Every member has a default, so a test names only the values it expects to differ.
struct SiteEnv {
    // Feeds four lines: MAC_HOME as it is, and SMTP_PASS_FILE, IMMICH_BACKUP_DIR and
    // MAIL_LOCAL_DIR with a fixed ending, so /h gives MAIL_LOCAL_DIR=/h/Correo. Designated
    // initializers must follow the order of these members, so moving one breaks the tests that
    // name them.
    std::string home{};
    std::string installation{};
    std::string archive_root{};
    // Matches the USER value that the site configuration tests put in the environment.
    std::string local_user = "tester";
    // "1" is a local-only setup and "0" a home server. Flags and ports are strings because they
    // are compared as written text.
    std::string local_mode = "1";
    std::string server_host{};
    std::string server_user{};
    std::string immich_url{};
    std::string webmail_url{};
    std::string domain{};
    std::string site_url{};
    std::string server_home{};
    std::string server_portal{};
    std::string acme_mode = "dns";
    std::string dns_provider{};
    std::string wg_enabled = "0";
    std::string wg_port = "51820";
    std::string wg_endpoint{};
};

// Joins the values in the file's fixed key order without quoting or escaping, so a space in a path
// stays bare and an empty member leaves just "KEY=". Keys without a member, such as SMTP_PORT, are
// expected to be the same in both kinds of setup.
inline std::string site_env_text(const SiteEnv& v) {
    // Neighbouring literals merge before any + applies, so every + has a std::string on one side.
    // A missing "\n" would run two keys together.
    return "# Created by Hollowmere Desktop. You can update these values later in Settings.\n"
           "LOCAL_MODE=" +
           v.local_mode +
           "\n"
           "SERVER_HOST=" +
           v.server_host +
           "\n"
           "SERVER_USER=" +
           v.server_user +
           "\n"
           "IMMICH_URL=" +
           v.immich_url +
           "\n"
           "IMMICH_KEY=\n"
           "WEBMAIL_URL=" +
           v.webmail_url +
           "\n"
           "DOMAIN=" +
           v.domain +
           "\n"
           "EMAIL=\n"
           "MAIL_DOMAIN=\n"
           "MAIL_FROM=\n"
           "MAIL_SIGNATURE=Hollowmere\n"
           "SITE_URL=" +
           v.site_url +
           "\n"
           "WEBMAIL_PUBLIC_URL=\n"
           "MAC_API_URL=http://127.0.0.1:8055\n"
           "MAC_DAEMON_URL=http://127.0.0.1:8765\n"
           "MAC_DAEMON_TOKEN=\n"
           "SMTP_HOST=127.0.0.1\n"
           "SMTP_PORT=1025\n"
           "SMTP_USER=\n"
           "SMTP_PASS_FILE=" +
           v.home +
           "/.config/mbsync/proton.pass\n"
           "LOCAL_USER=" +
           v.local_user +
           "\n"
           "MAC_HOME=" +
           v.home +
           "\n"
           "HOLLOWMERE_HOME=" +
           v.installation +
           "\n"
           "ARCHIVE_ROOT=" +
           v.archive_root +
           "\n"
           "IMMICH_BACKUP_DIR=" +
           v.home +
           "/Immich_Backup\n"
           "MAIL_LOCAL_DIR=" +
           v.home +
           "/Correo\n"
           "SERVER_HOME=" +
           v.server_home +
           "\n"
           "SERVER_PORTAL=" +
           v.server_portal +
           "\n"
           "ACME_MODE=" +
           v.acme_mode +
           "\n"
           "DNS_PROVIDER=" +
           v.dns_provider +
           "\n"
           "WG_ENABLED=" +
           v.wg_enabled +
           "\n"
           "WG_PORT=" +
           v.wg_port +
           "\n"
           "WG_ENDPOINT=" +
           v.wg_endpoint +
           "\n"
           "WG_SUBNET=10.8.0.0/24\n";
}

} // namespace test
