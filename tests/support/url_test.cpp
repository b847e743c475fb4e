// The URL parser against the web-platform-tests URL data (urltestdata.json and IdnaTestV2.json, copied into
// data/url), and its cost on hostile input.
#include "support/files.h"
#include "support/json.h"
#include "support/url.h"

#include <gtest/gtest.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace {

using support::Json;
using support::url::parse_url;

const std::filesystem::path data_folder =
    std::filesystem::path(HOLLOWMERE_TEST_DATA) / "support" / "data" / "url";

bool is_hex_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The surrogate half a "\uXXXX" escape at `position` names: 1 for a high half, 2 for a low half, else 0.
int surrogate_half_at(std::string_view text, size_t position) {
    if (position + 6 > text.size() || text[position] != '\\' || text[position + 1] != 'u')
        return 0;
    for (size_t index = position + 2; index < position + 6; ++index) {
        if (!is_hex_digit(text[index]))
            return 0;
    }
    unsigned value = std::stoul(std::string(text.substr(position + 2, 4)), nullptr, 16);
    if (value >= 0xD800 && value <= 0xDBFF)
        return 1;
    if (value >= 0xDC00 && value <= 0xDFFF)
        return 2;
    return 0;
}

// The data is written for JavaScript, where a string may hold a lone surrogate; the URL class turns it into
// U+FFFD before parsing. The JSON reader refuses such escapes, so they are rewritten to \ufffd, which gives
// the parser exactly the input a browser's parser sees.
std::string replace_lone_surrogate_escapes(std::string_view text) {
    std::string output;
    output.reserve(text.size());
    for (size_t position = 0; position < text.size();) {
        if (text[position] != '\\') {
            output += text[position++];
            continue;
        }
        int half = surrogate_half_at(text, position);
        if (half == 1 && surrogate_half_at(text, position + 6) == 2) {
            output.append(text.substr(position, 12));
            position += 12;
        } else if (half != 0) {
            output += "\\ufffd";
            position += 6;
        } else {
            output.append(text.substr(position, 2));
            position += 2;
        }
    }
    return output;
}

Json load_data(const std::string& name) {
    auto text = support::read_file(data_folder / name, support::text_file_size_limit);
    if (!text) {
        ADD_FAILURE() << "cannot read " << name << ": " << text.error();
        return Json::array();
    }
    auto data = support::parse_json(replace_lone_surrogate_escapes(*text));
    if (!data || !data->is_array()) {
        ADD_FAILURE() << name << " is not a JSON array";
        return Json::array();
    }
    return *data;
}

bool is_special_scheme(std::string_view scheme) {
    return scheme == "ftp" || scheme == "file" || scheme == "http" || scheme == "https" || scheme == "ws" ||
           scheme == "wss";
}

// The scheme the parser reads at the start of `input` (lower case), or "" when the input does not start with
// one. Leading and trailing controls and spaces and every tab or line break are ignored, as the parser does.
std::string leading_scheme(std::string_view input) {
    std::string text;
    for (char c : input) {
        if (c != '\t' && c != '\n' && c != '\r')
            text += c;
    }
    size_t start = text.find_first_not_of(
        std::string("\0\x01\x02\x03\x04\x05\x06\x07\x08\x0b\x0c\x0e\x0f"
                    "\x10\x11\x12\x13\x14\x15\x16\x17\x18\x19\x1a\x1b\x1c\x1d\x1e\x1f ",
                    30));
    if (start == std::string::npos)
        return "";
    std::string scheme;
    for (size_t index = start; index < text.size(); ++index) {
        char c = text[index];
        bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        bool allowed_later = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
        if (c == ':')
            return scheme;
        if (!alpha && (scheme.empty() || !allowed_later))
            return "";
        scheme += static_cast<char>(alpha ? (c | 0x20) : c);
    }
    return "";
}

// Entries with a base URL test resolution, which this parser does not do. The base plays no part, though,
// when the input starts with a scheme that either is not special or differs from the base's scheme: the
// parser then never consults the base (a file input only looks at a base whose scheme is file as well).
// Such an entry must have the same outcome without the base, so it is checked too.
bool outcome_ignores_base(std::string_view input, std::string_view base) {
    std::string scheme = leading_scheme(input);
    if (scheme.empty())
        return false;
    return !is_special_scheme(scheme) || scheme != leading_scheme(base);
}

TEST(UrlParser, WebPlatformUrlTestData) {
    Json data = load_data("urltestdata.json");
    int without_base = 0;
    int with_base_but_absolute = 0;
    int relative_skipped = 0;
    for (const Json& entry : data) {
        if (entry.is_string())
            continue;
        std::string input = entry["input"].get<std::string>();
        if (!entry["base"].is_null()) {
            if (!outcome_ignores_base(input, entry["base"].get<std::string>())) {
                ++relative_skipped;
                continue;
            }
            ++with_base_but_absolute;
        } else {
            ++without_base;
        }
        SCOPED_TRACE("input: " + input);
        auto parsed = parse_url(input);
        if (entry.contains("failure")) {
            EXPECT_FALSE(parsed.has_value()) << "parsed as " << parsed->href;
            continue;
        }
        if (!parsed) {
            ADD_FAILURE() << "refused";
            continue;
        }
        EXPECT_EQ(parsed->href, entry["href"].get<std::string>());
        EXPECT_EQ(parsed->scheme + ":", entry["protocol"].get<std::string>());
        EXPECT_EQ(parsed->host.value_or(""), entry["hostname"].get<std::string>());
    }
    std::printf("urltestdata.json: %d entries without a base and %d absolute entries with a base checked; "
                "%d relative entries skipped\n",
                without_base, with_base_but_absolute, relative_skipped);
    EXPECT_GT(without_base + with_base_but_absolute, 500);
}

// Writes the characters that would end the host in an address as percent escapes, so the whole input reaches
// the host parser, as the web-platform-tests harness for IdnaTestV2.json does.
std::string encode_host_ending_code_points(std::string_view input) {
    std::string output;
    for (char c : input) {
        switch (c) {
        case ':':
            output += "%3A";
            break;
        case '/':
            output += "%2F";
            break;
        case '?':
            output += "%3F";
            break;
        case '#':
            output += "%23";
            break;
        case '\\':
            output += "%5C";
            break;
        default:
            output += c;
        }
    }
    return output;
}

// Code points whose IDNA treatment changed after Unicode 15.0, the version of ICU 72 that Debian ships. The
// test file follows newer Unicode data, so an entry that expects success for a name holding one of them
// gets ICU 72's answer instead. Only these code points are excused, and each excused entry is checked to
// still get ICU 72's answer, so an ICU upgrade shows at once which rows to remove.
enum class Icu72Answer {
    Refuses,       // ICU 72 calls the code point disallowed
    MapsToDoubleS, // ICU 72 maps it to "ss"
};

struct KnownDifference {
    char32_t first;
    char32_t last;
    Icu72Answer answer;
    std::string_view reason;
};

constexpr std::string_view cjk_compatibility_reason =
    "this CJK compatibility ideograph is disallowed in Unicode 15.0 and mapped in newer IDNA data";

const KnownDifference known_idna_differences[] = {
    {0x1E9E, 0x1E9E, Icu72Answer::MapsToDoubleS,
     "LATIN CAPITAL LETTER SHARP S maps to \"ss\" in Unicode 15.0 and to U+00DF in newer IDNA data"},
    {0x04C0, 0x04C0, Icu72Answer::Refuses,
     "CYRILLIC LETTER PALOCHKA is disallowed in Unicode 15.0 and maps to its small letter in newer IDNA "
     "data"},
    {0x10A0, 0x10C5, Icu72Answer::Refuses,
     "Georgian capital letters are disallowed in Unicode 15.0 and map to their small letters in newer IDNA "
     "data"},
    {0x2132, 0x2132, Icu72Answer::Refuses,
     "TURNED CAPITAL F is disallowed in Unicode 15.0 and maps to its small letter in newer IDNA data"},
    {0x2183, 0x2183, Icu72Answer::Refuses,
     "ROMAN NUMERAL REVERSED ONE HUNDRED is disallowed in Unicode 15.0 and maps to its small letter in newer "
     "IDNA data"},
    {0x115F, 0x1160, Icu72Answer::Refuses,
     "the Hangul choseong and jungseong fillers are disallowed in Unicode 15.0 and ignored in newer IDNA "
     "data"},
    {0xFFA0, 0xFFA0, Icu72Answer::Refuses,
     "HALFWIDTH HANGUL FILLER is disallowed in Unicode 15.0 and ignored in newer IDNA data"},
    {0x17B4, 0x17B4, Icu72Answer::Refuses,
     "KHMER VOWEL INHERENT AQ is disallowed in Unicode 15.0 and ignored in newer IDNA data"},
    {0x1D175, 0x1D175, Icu72Answer::Refuses,
     "MUSICAL SYMBOL BEGIN TIE is disallowed in Unicode 15.0 and ignored in newer IDNA data"},
    {0x2F868, 0x2F868, Icu72Answer::Refuses, cjk_compatibility_reason},
    {0x2F874, 0x2F874, Icu72Answer::Refuses, cjk_compatibility_reason},
    {0x2F91F, 0x2F91F, Icu72Answer::Refuses, cjk_compatibility_reason},
    {0x2F95F, 0x2F95F, Icu72Answer::Refuses, cjk_compatibility_reason},
    {0x2F9BF, 0x2F9BF, Icu72Answer::Refuses, cjk_compatibility_reason},
    {0x323B0, 0x3347F, Icu72Answer::Refuses,
     "CJK Unified Ideographs Extension J is unassigned in Unicode 15.0, so ICU 72 cannot allow it"},
};

// Every row whose code points occur in `input`.
std::vector<const KnownDifference*> known_differences_in(std::string_view input) {
    std::vector<const KnownDifference*> found;
    int32_t position = 0;
    auto length = static_cast<int32_t>(input.size());
    while (position < length) {
        UChar32 code_point = 0;
        U8_NEXT(input.data(), position, length, code_point);
        for (const KnownDifference& difference : known_idna_differences) {
            if (code_point >= static_cast<UChar32>(difference.first) &&
                code_point <= static_cast<UChar32>(difference.last))
                found.push_back(&difference);
        }
    }
    return found;
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    for (size_t position = text.find(from); position != std::string::npos;
         position = text.find(from, position + to.size()))
        text.replace(position, from.size(), to);
    return text;
}

std::optional<support::url::Url> parse_as_host(std::string_view input) {
    return parse_url("https://" + encode_host_ending_code_points(input) + "/x");
}

TEST(UrlParser, IdnaTestV2) {
    Json data = load_data("IdnaTestV2.json");
    int checked = 0;
    int known = 0;
    std::set<const KnownDifference*> rows_used;
    for (const Json& entry : data) {
        if (entry.is_string())
            continue;
        std::string input = entry["input"].get<std::string>();
        // An empty host is refused by https for reasons of its own, so it says nothing about domain names.
        if (input.empty())
            continue;
        SCOPED_TRACE("input: " + input);
        auto parsed = parse_as_host(input);
        std::optional<std::string> expected;
        if (!entry["output"].is_null())
            expected = entry["output"].get<std::string>();

        std::vector<const KnownDifference*> differences;
        if (expected)
            differences = known_differences_in(input);
        if (!differences.empty()) {
            ++known;
            rows_used.insert(differences.begin(), differences.end());
            bool refused =
                std::any_of(differences.begin(), differences.end(),
                            [](const KnownDifference* row) { return row->answer == Icu72Answer::Refuses; });
            SCOPED_TRACE(differences.front()->reason);
            if (refused) {
                EXPECT_FALSE(parsed.has_value())
                    << "ICU now accepts it as " << parsed->href << "; remove the row";
                continue;
            }
            auto with_double_s = parse_as_host(replace_all(input, "\u1E9E", "ss"));
            ASSERT_TRUE(with_double_s.has_value());
            ASSERT_TRUE(parsed.has_value());
            EXPECT_EQ(parsed->href, with_double_s->href);
            EXPECT_NE(parsed->host, expected) << "no longer differs; remove the row";
            continue;
        }
        ++checked;
        if (!expected) {
            EXPECT_FALSE(parsed.has_value()) << "parsed as " << parsed->href;
            continue;
        }
        if (!parsed) {
            ADD_FAILURE() << "refused";
            continue;
        }
        EXPECT_EQ(parsed->host, expected);
        EXPECT_EQ(parsed->href, "https://" + *expected + "/x");
    }
    // A row no entry needs any more excuses nothing and must go.
    for (const KnownDifference& difference : known_idna_differences)
        EXPECT_TRUE(rows_used.contains(&difference)) << "unused known difference: " << difference.reason;
    std::printf("IdnaTestV2.json: %d entries checked; %d entries get ICU 72's answer instead (%zu known "
                "differences of Unicode data)\n",
                checked, known, std::size(known_idna_differences));
    EXPECT_GT(checked, 2500);
}

// The caller hands over bytes; those that are not UTF-8 are read as U+FFFD, as a browser reads them from a
// UTF-8 page, which the web-platform-tests data cannot express.
TEST(UrlParser, BytesThatAreNotUtf8ReadAsReplacementCharacters) {
    struct Case {
        std::string_view name;
        std::string input;
        std::optional<std::string> href;
    } cases[] = {
        {"in the path",
         "http://example.com/a\xff"
         "b",
         "http://example.com/a%EF%BF%BDb"},
        {"a truncated sequence in the query", "http://example.com/?\xe2\x82",
         "http://example.com/?%EF%BF%BD"},
        {"in a domain, where U+FFFD is disallowed",
         "http://ex\xc3"
         "ample.com/",
         std::nullopt},
        {"percent-encoded in a domain", "http://ex%C3ample.com/", std::nullopt},
        {"in the scheme", "ht\xfftp://example.com/", std::nullopt},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        auto parsed = parse_url(row.input);
        ASSERT_EQ(parsed.has_value(), row.href.has_value());
        if (parsed) {
            EXPECT_EQ(parsed->href, *row.href);
        }
    }
}

std::string repeat(std::string_view piece, size_t count) {
    std::string output;
    output.reserve(piece.size() * count);
    for (size_t index = 0; index < count; ++index)
        output += piece;
    return output;
}

// Addresses come from files and the page, so a hostile one must neither crash the parser nor stall it. Each
// input is about a megabyte; linear work takes about a second of processor time even in a sanitizer build,
// while anything quadratic would take hours, so the generous limit cannot fail by chance. Processor time
// rather than wall time keeps a busy machine from failing the test.
TEST(UrlParser, HostileInputIsParsedInLinearTime) {
    constexpr size_t size = 1 << 20;
    struct Case {
        std::string_view name;
        std::string input;
        std::optional<std::string> href;
    } cases[] = {
        {"climbing dot segments", "http://example.com/" + repeat("a/../", size / 5), "http://example.com/"},
        {"percent-encoded dot segments", "http://example.com/" + repeat("b/%2E%2e/", size / 9),
         "http://example.com/"},
        {"dot segments above the root", "http://example.com" + repeat("/..", size / 3) + "/x",
         "http://example.com/x"},
        {"thousands of labels", "http://" + repeat("a.", size / 2) + "com/",
         "http://" + repeat("a.", size / 2) + "com/"},
        {"thousands of numeric labels", "http://" + repeat("1.", size / 2) + "1/", std::nullopt},
        {"a numeric label of a megabyte", "http://0x" + repeat("f", size) + "/", std::nullopt},
        {"percent signs in a host", "http://" + repeat("%25", size / 3) + "/", std::nullopt},
        {"percent-encoded percent signs in a path", "http://h/" + repeat("%25", size / 3),
         "http://h/" + repeat("%25", size / 3)},
        {"a Unicode domain at the length limit", "http://" + repeat("\xc3\xa9.", 5'000) + "/",
         "http://" + repeat("xn--9ca.", 5'000) + "/"},
        {"a Unicode domain of a megabyte", "http://" + repeat("\xc3\xa9.", size / 3) + "/", std::nullopt},
        {"a Unicode label of a megabyte", "http://" + repeat("\xc3\xa9", size / 2) + "/", std::nullopt},
        {"at signs", "http://" + repeat("@", size) + "h/", "http://" + repeat("%40", size - 1) + "@h/"},
        {"colons in credentials", "http://" + repeat(":", size) + "@h/",
         "http://:" + repeat("%3A", size - 1) + "@h/"},
        {"leading zeros in a port", "http://h:" + repeat("0", size) + "81/", "http://h:81/"},
        {"a port of a megabyte", "http://h:" + repeat("9", size) + "/", std::nullopt},
        {"opening brackets", "http://" + repeat("[", size), std::nullopt},
        {"an IPv6 address of a megabyte", "http://[" + repeat("1:", size / 2) + "1]/", std::nullopt},
        {"tabs and line breaks", "http://h/" + repeat("\t\n\r", size / 3) + "x", "http://h/x"},
        {"surrounding spaces and controls",
         repeat(" \x01", size / 2) + "http://h/" + repeat("\x1f ", size / 2), "http://h/"},
        {"slashes after a file scheme", "file:" + repeat("/", size) + "x", "file:" + repeat("/", size) + "x"},
        {"backslashes and dots after a file scheme", "file:///C:" + repeat("\\..", size / 3), "file:///C:/"},
        {"spaces in an opaque path", "sc:" + repeat(" ", size) + "?x",
         "sc:" + repeat(" ", size - 1) + "%20?x"},
        {"bytes that are not UTF-8", "http://h/" + repeat("\xff", size),
         "http://h/" + repeat("%EF%BF%BD", size)},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        std::clock_t start = std::clock();
        auto parsed = parse_url(row.input);
        double seconds = static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
        EXPECT_LT(seconds, 10.0);
        ASSERT_EQ(parsed.has_value(), row.href.has_value());
        if (parsed) {
            EXPECT_TRUE(parsed->href == *row.href)
                << "unexpected serialisation of " << parsed->href.size() << " bytes";
        }
    }
}

} // namespace
