// config/site.env and secrets/dns_env as the guided setup writes them: every line of both kinds of setup,
// the field rules that abort before anything is written, owner-only permissions, and the refusal to set up
// a configured home-server folder again.
#include "setup/site_config.h"

#include "common/environment.h"
#include "common/file_checks.h"
#include "common/installation.h"
#include "common/scratch.h"
#include "setup/site_env_text.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

using test::permission_bits;

// A request whose server, domain, DNS and WireGuard fields are filled with values that a
// home-server setup would refuse or write out. Local-only tests expect success and the plain
// defaults, so a check or a write that wrongly reads one of these fields shows up at once. For
// example, wg_enabled is true here, yet the expected file says WG_ENABLED=0.
setup::SetupRequest local_only_request() {
    setup::SetupRequest request;
    // None of these is looked at in a local-only setup.
    request.server_host = "my server!";
    request.server_user = "";
    request.site_url = "not an address";
    request.domain = "bad domain";
    request.acme_mode = "ftp";
    request.dns_provider = "BAD";
    request.dns_env = "not a line";
    request.wg_enabled = true;
    request.wg_port = "letters";
    request.wg_endpoint = "x/y";
    // This field does count in a local-only setup. The outer blanks are trimmed, ~ becomes HOME
    // and the inner space stays, which gives <home>/Archivo Ordenado.
    request.archive_root = "  ~/Archivo Ordenado  ";
    request.local_only = true;
    return request;
}

// A valid request with untidy input: blanks around several values, a signed and zero-padded port,
// mixed line ends. Tests that need a fault or an empty field change a copy, so the rest must stay
// acceptable or they would fail for another reason.
setup::SetupRequest home_server_request() {
    setup::SetupRequest request;
    request.server_host = " 192.168.1.10 ";
    request.server_user = "pi";
    request.archive_root = "/srv/My Archive";
    request.domain = " archive.example.org ";
    request.acme_mode = "manual";
    request.dns_provider = " dns_cf ";
    // The leading line break and the closing "\r\n  " are trimmed and a single "\n" ends the file,
    // while the "\r" after abc123 lies inside the text and survives.
    request.dns_env = "\n# Cloudflare\n\nCF_Token=abc123\r\nCF_Account_ID=42\r\n  ";
    request.wg_enabled = false;
    // The port is read as a number and written back in plain form: "+0080" becomes WG_PORT=80.
    request.wg_port = "+0080";
    request.wg_endpoint = " 203.0.113.7:51820 ";
    request.local_only = false;
    return request;
}

// Gives each test a fresh installation below a scratch home. Members are initialised in the order
// they are declared, and home needs scratch, installation needs home, and environment needs home,
// so this order must be kept.
class SiteConfigTest : public ::testing::Test {
  protected:
    test::ScratchFolder scratch;
    fs::path home = scratch.make_folder("home");
    fs::path installation = test::make_installation(home / "Hollowmere");
    // HOME makes ~ and the paths derived from it predictable. USER has to equal the default
    // local_user of test::SiteEnv, since neither expected text sets that member.
    test::ScopedEnvironment environment{{{"HOME", home.string()}, {"USER", "tester"}}};

    fs::path site_env() const { return installation / "config" / "site.env"; }
    fs::path dns_env() const { return installation / "secrets" / "dns_env"; }
    std::string read(const fs::path& file) const { return test::ScratchFolder::read_file(file); }

    // Names just the three paths; every other value comes from the SiteEnv defaults, which proves
    // that nothing of the request's server fields got through.
    std::string expected_local_only() const {
        return test::site_env_text({.home = home.string(),
                                    .installation = installation.string(),
                                    .archive_root = (home / "Archivo Ordenado").string()});
    }

    // The values are those left after trimming. The two service addresses are built from the
    // trimmed host plus a fixed port, SERVER_HOME from the user (pi gives /home/pi), and SITE_URL
    // from the third argument of write_site_config, not from the request.
    std::string expected_home_server() const {
        return test::site_env_text({.home = home.string(),
                                    .installation = installation.string(),
                                    .archive_root = "/srv/My Archive",
                                    .local_mode = "0",
                                    .server_host = "192.168.1.10",
                                    .server_user = "pi",
                                    .immich_url = "http://192.168.1.10:2283",
                                    .webmail_url = "http://192.168.1.10:8888",
                                    .domain = "archive.example.org",
                                    .site_url = "http://192.168.1.10/",
                                    .server_home = "/home/pi",
                                    .server_portal = "/home/pi/hollowmere-private/www/portal",
                                    .acme_mode = "manual",
                                    .dns_provider = "dns_cf",
                                    .wg_enabled = "0",
                                    .wg_port = "80",
                                    .wg_endpoint = "203.0.113.7:51820"});
    }
};

TEST_F(SiteConfigTest, LocalOnlyWritesTheLocalColumnWhateverTheServerFieldsHold) {
    auto written = setup::write_site_config(installation, local_only_request(), "");
    ASSERT_TRUE(written) << written.error();
    // The whole file is compared, so an extra, lost or reordered line fails as surely as a wrong
    // value.
    EXPECT_EQ(read(site_env()), expected_local_only());
    EXPECT_EQ(permission_bits(site_env()), 0600u);
    EXPECT_FALSE(fs::exists(installation / "secrets")) << "a local-only setup writes no DNS credentials";
}

TEST_F(SiteConfigTest, HomeServerWritesEveryServerValueAndTheDnsCredentials) {
    auto written = setup::write_site_config(installation, home_server_request(), "http://192.168.1.10/");
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(read(site_env()), expected_home_server());
    // Trimmed at both ends, otherwise as typed: comments, empty lines and inner carriage returns stay.
    EXPECT_EQ(read(dns_env()), "# Cloudflare\n\nCF_Token=abc123\r\nCF_Account_ID=42\n");
    EXPECT_EQ(permission_bits(site_env()), 0600u);
    EXPECT_EQ(permission_bits(dns_env()), 0600u);
}

TEST_F(SiteConfigTest, AnIpv6HostIsWrittenWithoutBrackets) {
    setup::SetupRequest request = home_server_request();
    request.server_host = "fe80::1";
    // Empty credentials are accepted, so the host is the one thing this test is about.
    request.dns_env = "";
    ASSERT_TRUE(setup::write_site_config(installation, request, "http://[fe80::1]/"));
    std::string text = read(site_env());
    // Each searched text starts with a line break, so a key matches only at the start of a line;
    // SERVER_HOST= could otherwise be found inside a longer key.
    EXPECT_NE(text.find("\nSERVER_HOST=fe80::1\nSERVER_USER=pi\nIMMICH_URL=http://fe80::1:2283\n"),
              std::string::npos);
    EXPECT_NE(text.find("\nWEBMAIL_URL=http://fe80::1:8888\n"), std::string::npos);
    // The site address is taken over as the caller passed it, brackets included.
    EXPECT_NE(text.find("\nSITE_URL=http://[fe80::1]/\n"), std::string::npos);
}

TEST_F(SiteConfigTest, MissingUserVariableGivesTheDefaultLocalUser) {
    // Takes away the USER that the fixture set. HOME stays, because the archive folder still needs
    // it for ~.
    test::ScopedEnvironment no_user({{"USER", std::nullopt}});
    ASSERT_TRUE(setup::write_site_config(installation, local_only_request(), ""));
    EXPECT_NE(read(site_env()).find("\nLOCAL_USER=user\n"), std::string::npos);
}

TEST_F(SiteConfigTest, FieldRulesAbortBeforeAnyFileIsWritten) {
    const std::string host_tail =
        " can only contain letters, numbers and _.:-  (no @, spaces, or user@host -- just "
        "the host or IP; the SSH user goes in its own field)";
    // Each case spoils one field of a valid request. The last two show that the WireGuard port and
    // endpoint are checked even though wg_enabled is false. A change is a plain function pointer,
    // so its lambda can't capture anything and works on the request it is given.
    struct Case {
        const char* name;
        void (*change)(setup::SetupRequest&);
        std::string expected;
    } cases[] = {
        {"server address", [](setup::SetupRequest& r) { r.server_host = "pi@nas"; },
         "Home server address" + host_tail},
        {"server user", [](setup::SetupRequest& r) { r.server_user = "back up"; },
         "Home server user can only contain letters, numbers and ./:@%+=,~-"},
        {"blank archive", [](setup::SetupRequest& r) { r.archive_root = "  "; },
         "Archive folder is required."},
        {"archive with an equals sign", [](setup::SetupRequest& r) { r.archive_root = "~/a=b"; },
         "Archive folder contains an unsupported character."},
        {"domain", [](setup::SetupRequest& r) { r.domain = "my domain"; }, "Domain" + host_tail},
        {"certificate mode", [](setup::SetupRequest& r) { r.acme_mode = "DNS"; },
         "Certificate mode must be dns, http or manual."},
        {"DNS provider", [](setup::SetupRequest& r) { r.dns_provider = "DNS_CF"; },
         "DNS provider must be an acme.sh hook name (lowercase letters, digits, _)."},
        {"port, with WireGuard off", [](setup::SetupRequest& r) { r.wg_port = "0"; },
         "The WireGuard port must be a number (1-65535)."},
        {"endpoint, with WireGuard off",
         [](setup::SetupRequest& r) { r.wg_endpoint = "203.0.113.7:51820/udp"; },
         "The WireGuard endpoint looks invalid (host-or-ip:port)."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new copy for each case, so no change carries over to the next one.
        setup::SetupRequest request = home_server_request();
        c.change(request);
        auto written = setup::write_site_config(installation, request, "http://192.168.1.10/");
        ASSERT_FALSE(written);
        EXPECT_EQ(written.error(), c.expected);
        // The cases share one installation folder. A home-server site.env left by one of them
        // would make the next be refused as already configured, with a different message.
        EXPECT_FALSE(fs::exists(site_env()));
        EXPECT_FALSE(fs::exists(installation / "secrets"));
    }
}

TEST_F(SiteConfigTest, BadDnsCredentialsLeaveTheNewSettingsOwnerOnly) {
    setup::SetupRequest request = home_server_request();
    // The first line is well formed; the blank in the second key is enough to reject the whole
    // text.
    request.dns_env = "CF_Token=abc\nCF Token=def";
    auto written = setup::write_site_config(installation, request, "http://192.168.1.10/");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), "DNS credentials must be KEY=value lines.");
    EXPECT_FALSE(fs::exists(dns_env()));
    // The settings file is already written, and it was owner-only from its creation on.
    EXPECT_EQ(read(site_env()), expected_home_server());
    EXPECT_EQ(permission_bits(site_env()), 0600u);
}

// The second request has two reasons to fail, a configured folder and malformed credentials. The
// message shows which check comes first.
TEST_F(SiteConfigTest, AConfiguredHomeServerFolderIsRefusedBeforeTheDnsRules) {
    ASSERT_TRUE(setup::write_site_config(installation, home_server_request(), "http://192.168.1.10/"));
    setup::SetupRequest again = home_server_request();
    again.dns_env = "not a key value line";
    auto written = setup::write_site_config(installation, again, "http://192.168.1.10/");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), "This folder already has a Hollowmere configuration. Pick it from the list "
                               "above instead of setting it "
                               "up again, or choose a different, empty folder.");
    EXPECT_EQ(read(site_env()), expected_home_server());
    // A local-only setup of the same folder is refused too.
    EXPECT_FALSE(setup::write_site_config(installation, local_only_request(), ""));
}

TEST_F(SiteConfigTest, ALocalOnlyConfigurationIsReplacedAndNarrowedToOwnerOnly) {
    // LOCAL_MODE=1 marks the folder as local-only, which may be set up again, unlike a home-server
    // one. The file is replaced and not merged: the EXTRA line is absent from the expected text.
    test::ScratchFolder::write_file(site_env(), "LOCAL_MODE=1\nSITE_URL=\nEXTRA=kept?\n");
    // Starts from 0644, so the 0600 checked below must come from the setup and not from the
    // earlier file.
    fs::permissions(site_env(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                    fs::perms::others_read);
    // An earlier DNS file stays untouched when the new request has none.
    test::ScratchFolder::write_file(dns_env(), "OLD=1\n");
    setup::SetupRequest request = home_server_request();
    // Only blanks and a line break: trimmed, nothing is left, which counts as no credentials, not
    // as a malformed line.
    request.dns_env = "  \n ";
    ASSERT_TRUE(setup::write_site_config(installation, request, "http://192.168.1.10/"));
    EXPECT_EQ(read(site_env()), expected_home_server());
    EXPECT_EQ(permission_bits(site_env()), 0600u);
    EXPECT_EQ(read(dns_env()), "OLD=1\n");
}

TEST_F(SiteConfigTest, AFileWhereTheConfigFolderBelongsIsReported) {
    // With a plain file at this path the config folder can't be created, and the system's own
    // reason ends the message.
    test::ScratchFolder::write_file(installation / "config", "not a folder");
    auto written = setup::write_site_config(installation, local_only_request(), "");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), "Could not create the instance configuration: Not a directory");
}

TEST_F(SiteConfigTest, AnUnwritableSecretsFolderIsReportedAfterTheSettingsAreWritten) {
    if (::geteuid() == 0) {
        // Permission bits do not stop root, so the fault is made with a file where the folder belongs.
        test::ScratchFolder::write_file(installation / "secrets", "not a folder");
    } else {
        // With read and search permission only (0500) the folder exists and can be entered, but no
        // file can be created in it. The failure therefore comes when the credentials are saved,
        // not when the folder is made.
        fs::create_directories(installation / "secrets");
        fs::permissions(installation / "secrets", fs::perms::owner_read | fs::perms::owner_exec);
    }
    auto written = setup::write_site_config(installation, home_server_request(), "http://192.168.1.10/");
    ASSERT_FALSE(written);
    // The two ways of causing the fault fail at different steps, so the expected message follows
    // the same root test as above.
    EXPECT_EQ(written.error(), ::geteuid() == 0 ? "Could not create the secrets folder: Not a directory"
                                                : "Could not save the DNS credentials: Permission denied");
    EXPECT_EQ(permission_bits(site_env()), 0600u);
}

} // namespace
