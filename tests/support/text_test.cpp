// The shared text helpers: Unicode white space, lossy UTF-8 decoding, the typed-value check and the
// KEY=value reader that settings files and site files share.
#include "support/text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// U+FFFD, the replacement character, as UTF-8.
const std::string replacement = "\xEF\xBF\xBD";

// Encodes by hand, so the expected strings do not depend on the helpers under test. There is no
// four-byte form: the argument must not exceed U+FFFF, and the largest used here is U+FEFF.
std::string utf8(char32_t c) {
    std::string out;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        // Two bytes: the upper bits go into the lead byte and the low six into the continuation.
        // U+0085 gives C2 85.
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        // Three bytes carry four, six and six bits. U+2003 gives E2, 80 and 83.
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
}

TEST(Trim, EveryUnicodeWhiteSpaceCharacter) {
    // Unicode's White_Space property, all 25 characters.
    const char32_t white[] = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,   0xA0,   0x1680,
                              0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008,
                              0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
    for (char32_t c : white) {
        // The character under test is invisible in a failure message, so its number is shown in
        // hexadecimal.
        SCOPED_TRACE(testing::Message() << "U+" << std::hex << static_cast<unsigned>(c));
        EXPECT_TRUE(support::is_white_space(c));
        // One character leads, one stands inside and two trail. Both ends must go completely, by
        // whole characters rather than single bytes, and the one inside must stay.
        EXPECT_EQ(support::trim(utf8(c) + "a" + utf8(c) + "b" + utf8(c) + utf8(c)), "a" + utf8(c) + "b");
    }
}

TEST(Trim, LookAlikesAndInvalidBytesStay) {
    // The byte-order mark, zero-width space, Mongolian vowel separator and word joiner are not white space.
    for (char32_t c : {0xFEFF, 0x200B, 0x180E, 0x2060}) {
        SCOPED_TRACE(testing::Message() << "U+" << std::hex << static_cast<unsigned>(c));
        EXPECT_FALSE(support::is_white_space(c));
        // The ordinary blanks at the ends go, and trimming stops at the look-alike next to them.
        EXPECT_EQ(support::trim(" " + utf8(c) + "a" + utf8(c) + " "), utf8(c) + "a" + utf8(c));
    }
    // Bytes that are not valid UTF-8 come back as they were, neither dropped nor replaced, and the
    // blank between them is kept.
    EXPECT_EQ(support::trim(" \xff \x80"), "\xff \x80");
    EXPECT_EQ(support::trim("\xE2\x80 "), "\xE2\x80"); // a truncated U+2003 is not white space
    EXPECT_EQ(support::trim(" \t\r\n"), "");
    EXPECT_EQ(support::trim(""), "");
}

// The number of replacements depends on how far a sequence could still have become valid. E2 82 is
// the start of a real character, so the two bytes give one replacement. In ED A0 80 the second
// byte is already impossible, since only 80 to 9F may follow ED, so each of the three bytes gives
// its own.
TEST(DecodeLossy, EachMaximalInvalidSubpartBecomesOneReplacement) {
    struct Case {
        const char* name;
        std::string bytes;
        std::string expected;
        bool valid;
    };
    // Some literals are split because a hexadecimal escape takes every hex digit after it, so a
    // following "b" would be read as part of the byte. The text with a NUL is built with an
    // explicit length, as it would otherwise end at the NUL.
    const Case cases[] = {
        {"ASCII", "plain text", "plain text", true},
        {"two, three and four bytes", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
         "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", true},
        {"the replacement character itself", replacement, replacement, true},
        {"an impossible byte",
         "a\xFF"
         "b",
         "a" + replacement + "b", false},
        {"a lead byte before ASCII", "\xC3(", replacement + "(", false},
        {"a truncated three-byte sequence", "\xE2\x82", replacement, false},
        {"a truncated sequence before ASCII", "\xE2\x82(", replacement + "(", false},
        {"a truncated four-byte sequence", "\xF0\x9F\x98", replacement, false},
        {"a surrogate", "\xED\xA0\x80", replacement + replacement + replacement, false},
        {"an overlong NUL", "\xC0\x80", replacement + replacement, false},
        {"an overlong slash", "\xE0\x80\xAF", replacement + replacement + replacement, false},
        {"above U+10FFFF", "\xF4\x90\x80\x80", replacement + replacement + replacement + replacement, false},
        {"lone continuation bytes", "\x80\x80", replacement + replacement, false},
        {"a five-byte lead",
         "a\xF8"
         "b",
         "a" + replacement + "b", false},
        {"NUL is valid", std::string("a\0b", 3), std::string("a\0b", 3), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(support::decode_lossy(c.bytes), c.expected);
        // Validity has its own column because a replacement character in the result proves
        // nothing: the input may have contained one, as the third row does.
        EXPECT_EQ(support::is_valid_utf8(c.bytes), c.valid);
    }
}

// Trimming comes before the check for unsupported characters. A line end after the value is
// therefore harmless, while one inside is an error. NUL is not white space, so it is refused even
// at the end. A value of blanks alone is reported as missing.
TEST(SafeValue, MessagesNameTheLabelOnly) {
    struct Case {
        const char* name;
        std::string value;
        std::string expected;
    };
    const Case cases[] = {
        {"trimmed", " \t My Archive\n", "ok: My Archive"},
        {"Unicode blanks trimmed", "\xE2\x80\x83/srv/h\xE3\x80\x80", "ok: /srv/h"},
        {"tabs and non-ASCII letters inside pass", "Caf\xC3\xA9\tNo\xC3\xABl",
         "ok: Caf\xC3\xA9\tNo\xC3\xABl"},
        {"a trailing line feed is trimmed, not rejected", "value\r\n", "ok: value"},
        {"empty", "", "error: Site name is required."},
        {"only blanks", " \t\xC2\xA0\n", "error: Site name is required."},
        {"an equals sign", "a=b", "error: Site name contains an unsupported character."},
        {"a line feed inside", "a\nb", "error: Site name contains an unsupported character."},
        {"a carriage return inside", "a\rb", "error: Site name contains an unsupported character."},
        {"a NUL inside", std::string("a\0b", 3), "error: Site name contains an unsupported character."},
        {"a NUL at the end", std::string("ab\0", 3), "error: Site name contains an unsupported character."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = support::safe_value(c.value, "Site name");
        // Success and failure are folded into one string with different prefixes, so one column
        // covers both and an error cannot pass for a value.
        EXPECT_EQ(result ? "ok: " + *result : "error: " + result.error(), c.expected);
    }
}

TEST(ValuesForKey, QuoteAndLineRules) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> expected;
    };
    // Blanks are trimmed before the quotes come off, so those inside quotes survive. Double quotes
    // are stripped first, then single ones: "'value'" loses both kinds, but '"value"' keeps its
    // double quotes, because they were not at the ends when their turn came. An empty value still
    // yields one entry, an empty string, whereas a key that does not match yields no entry.
    const Case cases[] = {
        {"plain", "KEY=value", {"value"}},
        {"blanks around line and value", "  KEY=  value  \n", {"value"}},
        {"double quotes", "KEY=\"value\"", {"value"}},
        {"single quotes", "KEY='value'", {"value"}},
        {"single inside double", "KEY=\"'value'\"", {"value"}},
        {"double inside single stay", "KEY='\"value\"'", {"\"value\""}},
        {"every quote at either end", "KEY=\"\"value\"\"", {"value"}},
        {"quotes inside stay", "KEY=it's \"here\"", {"it's \"here"}},
        {"blanks inside quotes stay", "KEY=' value '", {" value "}},
        {"empty value", "KEY=", {""}},
        {"the rest of the line after the first equals sign", "KEY=a=b", {"a=b"}},
        {"every assignment in order, carriage returns ignored", "KEY=1\r\nOTHER=2\r\nKEY=3\r\n", {"1", "3"}},
        {"a space before the equals sign", "KEY =value", {}},
        {"a prefix", "export KEY=value\n#KEY=value", {}},
        {"another case", "key=value", {}},
        {"a longer key", "KEYS=value\nKEY_2=value", {}},
        {"the key alone", "KEY\n", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(support::values_for_key(c.text, "KEY"), c.expected);
    }
}

TEST(SplitOnWhiteSpace, RunsOfAnyWhiteSpace) {
    using Pieces = std::vector<std::string_view>;
    // The two blanks in a row produce no empty piece between them, and the line end adds none
    // after the last.
    EXPECT_EQ(support::split_on_white_space("GET  /index.html\tHTTP/1.1\r\n"),
              Pieces({"GET", "/index.html", "HTTP/1.1"}));
    EXPECT_EQ(support::split_on_white_space("\xE3\x80\x80"
                                            "a\xC2\xA0"
                                            "b "),
              Pieces({"a", "b"}));
    // White space alone gives no pieces at all, rather than one empty piece.
    EXPECT_EQ(support::split_on_white_space(" \t "), Pieces());
    // The zero-width space, E2 80 8B, shares its first two bytes with real white space such as
    // U+2003, E2 80 83, so only a comparison of the whole character keeps this text in one piece.
    EXPECT_EQ(support::split_on_white_space("a\xE2\x80\x8B"
                                            "b"),
              Pieces({"a\xE2\x80\x8B"
                      "b"}));
}

} // namespace
