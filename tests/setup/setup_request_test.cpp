// The setup request as the bridge reads it, and every field rule with its exact message.
#include "setup/setup_request.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using support::Json;

// Flattens a result into one string, so a table row can state a value or an error in the same
// column and one EXPECT_EQ compares both.
template <typename T> std::string outcome_text(const support::Result<T>& result) {
    // The error has to be returned first, because dereferencing a result that holds no value is
    // not valid.
    if (!result)
        return "error: " + result.error();
    // A number needs its own branch: adding an integer to the literal "value: " would move the
    // pointer instead of appending digits, and would still compile.
    if constexpr (std::is_same_v<T, std::uint16_t>)
        return "value: " + std::to_string(*result);
    else
        return "value: " + *result;
}

// A status carries no value to show, so success becomes the bare word "ok", which the credentials
// table expects.
std::string outcome_text(const support::Status& status) {
    return status ? "ok" : "error: " + status.error();
}

// The text starts with the label passed to the rule, so this constant fits only calls made with
// labels::server_user. An equals sign appears in this list, but "a=b" is refused with a different
// message.
const std::string env_message = "Home server user can only contain letters, numbers and ./:@%+=,~-";
// The comparison is exact, so the two spaces before each bracket and the double dash are part of
// what is checked.
const std::string host_message =
    "Home server address can only contain letters, numbers and _.:-  (no @, spaces, or user@host -- just the "
    "host or IP; the SSH user goes in its own field)";

// Trimming happens before the checks: outer spaces vanish from the accepted value, and a value of
// blanks only counts as missing rather than as bad characters. Inner spaces and tabs are refused.
TEST(SafeEnvValue, HoldsTheTrimmedValueToShellSafeCharacters) {
    struct Case {
        const char* name;
        std::string value;
        std::string expected;
    } cases[] = {
        {"plain user", "backup_user", "value: backup_user"},
        {"trimmed, every allowed mark", "  a_b.c/d:e@f%g+h,i~j-k  ", "value: a_b.c/d:e@f%g+h,i~j-k"},
        {"space inside", "back up", "error: " + env_message},
        {"equals sign is refused by safe_value", "a=b",
         "error: Home server user contains an unsupported character."},
        {"blank", " \t ", "error: Home server user is required."},
        {"quote", "o'brien", "error: " + env_message},
        {"non-ASCII letter", "jos\xC3\xA9", "error: " + env_message},
        {"tab inside", "a\tb", "error: " + env_message},
    };
    // EXPECT keeps the loop going after a mismatch, and the trace adds the row's name to the
    // failure, since all rows share one line number.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(outcome_text(setup::safe_env_value(c.value, setup::labels::server_user)), c.expected);
    }
}

// Colons pass, which lets an IPv6 address such as fe80::1 through, while @ and / do not. An inner
// line feed is refused with another message than an inner space, so the two rows can't share an
// expected text.
TEST(SafeHostValue, AcceptsHostNamesAndAddressesOnly) {
    struct Case {
        const char* name;
        std::string value;
        std::string expected;
    } cases[] = {
        {"IPv4", "192.168.1.10", "value: 192.168.1.10"},
        {"host name, trimmed", "  nas-01.home_lan  ", "value: nas-01.home_lan"},
        {"IPv6", "fe80::1", "value: fe80::1"},
        {"user and host", "pi@192.168.1.10", "error: " + host_message},
        {"space inside", "my server", "error: " + host_message},
        {"slash", "host/path", "error: " + host_message},
        {"line feed inside", "a\nb", "error: Home server address contains an unsupported character."},
        {"empty", "", "error: Home server address is required."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(outcome_text(setup::safe_host_value(c.value, setup::labels::server_host)), c.expected);
    }
}

// The rows store finished outcome strings instead of inputs, which lets five different rules share
// one table. All the calls therefore run while the table is being built, before any trace is set.
TEST(NetworkRules, GiveTheValueToWriteOrTheFieldMessage) {
    // The wording is that of the host rule under another label. Unlike the host, though, a blank
    // domain is accepted and gives an empty value.
    const std::string domain =
        "Domain can only contain letters, numbers and _.:-  (no @, spaces, or user@host -- "
        "just the host or IP; the SSH user goes in its own field)";
    // The mode must match exactly, with no trimming or case folding; only the empty string is
    // replaced, by dns.
    const std::string mode = "error: Certificate mode must be dns, http or manual.";
    // The same message also covers length, which its text doesn't mention: 40 bytes pass and 41
    // are refused.
    const std::string provider =
        "error: DNS provider must be an acme.sh hook name (lowercase letters, digits, _).";
    // A blank port falls back to 51820, and one leading plus and leading zeros are dropped, so
    // "+0080" gives 80. The range must be checked before narrowing to 16 bits, where 65536 would
    // wrap to 0. The long run of nines exceeds even a 64-bit integer and must still end in this
    // message.
    const std::string port = "error: The WireGuard port must be a number (1-65535).";
    // A blank endpoint is accepted as empty. The host part is stricter than the home server
    // address, which may contain an underscore.
    const std::string endpoint = "error: The WireGuard endpoint looks invalid (host-or-ip:port).";
    struct Case {
        const char* name;
        std::string actual;
        std::string expected;
    } cases[] = {
        {"blank domain", outcome_text(setup::domain_value("   ")), "value: "},
        {"domain trimmed", outcome_text(setup::domain_value(" archive.example.org ")),
         "value: archive.example.org"},
        {"domain with a space", outcome_text(setup::domain_value("my domain")), "error: " + domain},
        {"empty mode is dns", outcome_text(setup::certificate_mode("")), "value: dns"},
        {"dns", outcome_text(setup::certificate_mode("dns")), "value: dns"},
        {"http", outcome_text(setup::certificate_mode("http")), "value: http"},
        {"manual", outcome_text(setup::certificate_mode("manual")), "value: manual"},
        {"mode is not trimmed", outcome_text(setup::certificate_mode(" dns")), mode},
        {"mode is case-sensitive", outcome_text(setup::certificate_mode("DNS")), mode},
        {"blank provider", outcome_text(setup::dns_provider_value("  ")), "value: "},
        {"provider trimmed", outcome_text(setup::dns_provider_value(" dns_cf ")), "value: dns_cf"},
        {"upper-case provider", outcome_text(setup::dns_provider_value("DNS_CF")), provider},
        {"provider of 40 bytes", outcome_text(setup::dns_provider_value(std::string(40, 'a'))),
         "value: " + std::string(40, 'a')},
        {"provider of 41 bytes", outcome_text(setup::dns_provider_value(std::string(41, 'a'))), provider},
        {"provider with a dash", outcome_text(setup::dns_provider_value("dns-cf")), provider},
        {"blank port", outcome_text(setup::wireguard_port(" ")), "value: 51820"},
        {"port", outcome_text(setup::wireguard_port("51820")), "value: 51820"},
        {"plus sign", outcome_text(setup::wireguard_port("+51820")), "value: 51820"},
        {"plus and zeros", outcome_text(setup::wireguard_port("+0080")), "value: 80"},
        {"trimmed port", outcome_text(setup::wireguard_port(" 1 ")), "value: 1"},
        {"highest port", outcome_text(setup::wireguard_port("65535")), "value: 65535"},
        {"zero", outcome_text(setup::wireguard_port("0")), port},
        {"too high", outcome_text(setup::wireguard_port("65536")), port},
        {"far too high", outcome_text(setup::wireguard_port("99999999999999999999999")), port},
        {"trailing letter", outcome_text(setup::wireguard_port("51820a")), port},
        {"plus alone", outcome_text(setup::wireguard_port("+")), port},
        {"minus sign", outcome_text(setup::wireguard_port("-1")), port},
        {"two plus signs", outcome_text(setup::wireguard_port("++1")), port},
        {"blank endpoint", outcome_text(setup::wireguard_endpoint("")), "value: "},
        {"endpoint", outcome_text(setup::wireguard_endpoint(" 203.0.113.7:51820 ")),
         "value: 203.0.113.7:51820"},
        {"endpoint with a protocol", outcome_text(setup::wireguard_endpoint("203.0.113.7:51820/udp")),
         endpoint},
        {"endpoint with an underscore", outcome_text(setup::wireguard_endpoint("my_host:1")), endpoint},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.actual, c.expected);
    }
}

// The text is judged line by line and a single bad line refuses all of it. Empty lines, #
// comments, leading blanks and a carriage return at the line end are tolerated. The key ends at
// the first equals sign, so TOKEN=a=b=c has the value a=b=c, and a space before that sign spoils
// the key.
TEST(DnsCredentials, AcceptOnlyKeyValueLines) {
    // One message serves each refusal, without telling which line failed.
    const std::string refused = "error: DNS credentials must be KEY=value lines.";
    struct Case {
        const char* name;
        std::string text;
        std::string expected;
    } cases[] = {
        {"comment, empty line, CRLF line", "# Cloudflare\n\nCF_Token=abc\r\n", "ok"},
        {"several lines, indented", "  A=1\n\t_B2=two words\n", "ok"},
        {"empty value", "CF_Token=", "ok"},
        {"value holding equals signs", "TOKEN=a=b=c", "ok"},
        {"space before the equals sign", "CF_Token =abc", refused},
        {"key starting with a digit", "1KEY=abc", refused},
        {"no equals sign", "CF_Token", refused},
        {"empty key", "=abc", refused},
        {"dash in the key", "CF-TOKEN=abc", refused},
        {"good line, then a bad one", "A=1\nnot a line\n", refused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(outcome_text(setup::check_dns_credentials(c.text)), c.expected);
    }
}

// An empty password is let through as empty. Otherwise the length is checked first, on the
// untrimmed text: two spaces and eight letters make ten and pass, yet the value returned has only
// eight. Ten spaces pass the length check too, then trim to nothing and are reported as missing.
TEST(AdminPassword, EmptyLetsTheServerChooseOtherwiseLongAndSafe) {
    // Length is counted in characters, not bytes. Five accented letters take ten bytes in UTF-8,
    // so a byte count would let them past this check and another message would appear.
    const std::string too_short = "error: The admin password must be at least 10 characters.";
    struct Case {
        const char* name;
        std::string password;
        std::string expected;
    } cases[] = {
        {"empty", "", "value: "},
        {"ten characters", "abcdefghij", "value: abcdefghij"},
        {"nine characters", "abcdefghi", too_short},
        {"five characters", "abcde", too_short},
        {"blanks count before trimming, then trimmed", "  abcdefgh", "value: abcdefgh"},
        {"spaces only", "          ", "error: Admin password is required."},
        {"nine spaces", "         ", too_short},
        {"non-ASCII counted as characters", "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", too_short},
        {"long enough with an equals sign",
         "abcdefghij=", "error: Admin password contains an unsupported character."},
        {"long enough with a space inside", "abcde fghij",
         "error: Admin password can only contain letters, numbers and ./:@%+=,~-"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(outcome_text(setup::admin_password_value(c.password)), c.expected);
    }
}

// Each call builds a new object, so a test can erase or replace keys without affecting the others.
// wgEnabled and localOnly hold the opposite of their defaults, which exposes a reader that ignores
// those keys.
Json full_request() {
    return Json{{"instancePath", "~/Hollowmere"},
                {"serverHost", "192.168.1.10"},
                {"serverUser", "pi"},
                {"siteUrl", ""},
                {"archiveRoot", "~/Archive"},
                {"recommendedApps", Json::array({"whatsapp", "takeout", "whatsapp"})},
                {"adminUser", "admin"},
                {"adminEmail", "admin@example.org"},
                {"adminPassword", "correct-horse"},
                {"domain", "example.org"},
                {"acmeMode", "http"},
                {"dnsProvider", "dns_cf"},
                {"dnsEnv", "CF_Token=abc"},
                {"wgEnabled", false},
                {"wgPort", "51821"},
                {"wgEndpoint", "203.0.113.7:51821"},
                {"localOnly", true},
                {"somethingElse", 42}};
}

// Reading doesn't apply the field rules: the port stays text, and the empty siteUrl is kept even
// though its key is required.
TEST(ReadSetupRequest, ReadsEveryFieldAndIgnoresUnknownKeys) {
    auto request = setup::read_setup_request(Json{{"request", full_request()}});
    // ASSERT leaves the test here on failure, before the lines below dereference a request that
    // isn't there.
    ASSERT_TRUE(request) << request.error();
    EXPECT_EQ(request->instance_path, "~/Hollowmere");
    EXPECT_EQ(request->server_host, "192.168.1.10");
    EXPECT_EQ(request->server_user, "pi");
    EXPECT_EQ(request->site_url, "");
    EXPECT_EQ(request->archive_root, "~/Archive");
    // The repeated app is kept, in its original order; the reader doesn't remove duplicates.
    EXPECT_EQ(request->recommended_apps, (std::vector<std::string>{"whatsapp", "takeout", "whatsapp"}));
    EXPECT_EQ(request->admin_user, "admin");
    EXPECT_EQ(request->admin_email, "admin@example.org");
    EXPECT_EQ(request->admin_password, "correct-horse");
    EXPECT_EQ(request->domain, "example.org");
    EXPECT_EQ(request->acme_mode, "http");
    EXPECT_EQ(request->dns_provider, "dns_cf");
    EXPECT_EQ(request->dns_env, "CF_Token=abc");
    EXPECT_FALSE(request->wg_enabled);
    EXPECT_EQ(request->wg_port, "51821");
    EXPECT_EQ(request->wg_endpoint, "203.0.113.7:51821");
    EXPECT_TRUE(request->local_only);
}

// Only absence brings in a default. The nine keys erased here are the optional ones.
TEST(ReadSetupRequest, OptionalKeysTakeTheirDefaults) {
    Json request = full_request();
    for (const char* key : {"adminPassword", "domain", "acmeMode", "dnsProvider", "dnsEnv", "wgEnabled",
                            "wgPort", "wgEndpoint", "localOnly"})
        request.erase(key);
    auto read = setup::read_setup_request(Json{{"request", request}});
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->admin_password, "");
    EXPECT_EQ(read->domain, "");
    // The reader leaves the mode empty; it is certificate_mode that turns an empty mode into dns.
    // Likewise, wireguard_port supplies the number for a blank port.
    EXPECT_EQ(read->acme_mode, "");
    EXPECT_EQ(read->dns_provider, "");
    EXPECT_EQ(read->dns_env, "");
    EXPECT_TRUE(read->wg_enabled) << "WireGuard is on when the key is absent";
    EXPECT_EQ(read->wg_port, "");
    EXPECT_EQ(read->wg_endpoint, "");
    EXPECT_FALSE(read->local_only) << "a request without localOnly is a home-server setup";
}

// A key set to null is not treated as absent: adminPassword may be left out, but null is refused
// as a wrong type. With several keys missing, the reader's own order decides which one is named:
// siteUrl is reported although adminEmail is erased as well and comes first alphabetically.
TEST(ReadSetupRequest, RefusesMissingKeysAndWrongTypesWithTheBridgeMessage) {
    const std::string prefix = "invalid args `request` for command `complete_setup`: ";
    // Both helpers start from a complete, valid request, so the change made here is the only
    // possible cause of the error.
    auto without = [](std::initializer_list<const char*> keys) {
        Json request = full_request();
        for (const char* key : keys)
            request.erase(key);
        return Json{{"request", request}};
    };
    // Passing nullptr as the value stores a JSON null under the key, which keeps the key present.
    auto with = [](const char* key, Json value) {
        Json request = full_request();
        request[key] = std::move(value);
        return Json{{"request", request}};
    };
    // The camel-case key is removed before the snake-case one is added; with both present, the
    // read would succeed and prove nothing about the spelling.
    Json snake_case = without({"instancePath"});
    snake_case["request"]["instance_path"] = "~/Hollowmere";
    struct Case {
        const char* name;
        Json arguments;
        std::string expected;
    } cases[] = {
        {"no request", Json::object(), prefix + "missing required key request"},
        {"request is not an object", Json{{"request", "~/Hollowmere"}},
         prefix + "invalid type: a string, expected an object"},
        {"missing instancePath", without({"instancePath"}), prefix + "missing required key instancePath"},
        {"first missing key in table order is named", without({"adminEmail", "siteUrl", "recommendedApps"}),
         prefix + "missing required key siteUrl"},
        {"missing adminUser", without({"adminUser"}), prefix + "missing required key adminUser"},
        {"null where a string belongs", with("serverHost", nullptr),
         prefix + "invalid type for key serverHost: null, expected a string"},
        {"number for the port", with("wgPort", 51820),
         prefix + "invalid type for key wgPort: a number, expected a string"},
        {"null for a field with a default", with("adminPassword", nullptr),
         prefix + "invalid type for key adminPassword: null, expected a string"},
        {"string for a boolean", with("localOnly", "true"),
         prefix + "invalid type for key localOnly: a string, expected a boolean"},
        {"number in the app list", with("recommendedApps", Json::array({"whatsapp", 1})),
         prefix + "invalid type for key recommendedApps: a number, expected a string in the array"},
        {"app list is a string", with("recommendedApps", "whatsapp"),
         prefix + "invalid type for key recommendedApps: a string, expected an array of strings"},
        {"snake-case key is not read", snake_case, prefix + "missing required key instancePath"},
    };
    // Here a row that is wrongly accepted ends the whole test, because error() may only be read
    // from a failed result. A wrong message merely fails its own row.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto read = setup::read_setup_request(c.arguments);
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error(), c.expected);
    }
}

} // namespace
