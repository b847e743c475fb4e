// Percent-encoding and decoding, byte by byte, for every part of an address.
#include "support/url_percent.h"

#include "support/url_ascii.h"

#include <array>
#include <cstdint>

namespace support::url {
namespace {

// Space (0x20) lies just outside these bounds, so each larger set that encodes it has to add it,
// while DEL (0x7F) is already in.
constexpr bool is_in_c0_control_set(unsigned char byte) {
    return byte < 0x20 || byte > 0x7E;
}

constexpr bool is_in_fragment_set(unsigned char byte) {
    return is_in_c0_control_set(byte) || byte == ' ' || byte == '"' || byte == '<' || byte == '>' ||
           byte == '`';
}

// No set here holds the percent sign, so text that already contains "%20" passes through unchanged
// instead of becoming "%2520".
constexpr bool is_in_query_set(unsigned char byte) {
    return is_in_c0_control_set(byte) || byte == ' ' || byte == '"' || byte == '#' || byte == '<' ||
           byte == '>';
}

constexpr bool is_in_special_query_set(unsigned char byte) {
    return is_in_query_set(byte) || byte == '\'';
}

// Builds on the plain query set, not the special one, so an apostrophe stays as written in a path.
constexpr bool is_in_path_set(unsigned char byte) {
    return is_in_query_set(byte) || byte == '?' || byte == '^' || byte == '`' || byte == '{' || byte == '}';
}

constexpr bool is_in_userinfo_set(unsigned char byte) {
    return is_in_path_set(byte) || byte == '/' || byte == ':' || byte == ';' || byte == '=' || byte == '@' ||
           (byte >= '[' && byte <= '^') || byte == '|';
}

constexpr bool is_in_set(unsigned char byte, EncodeSet set) {
    switch (set) {
    case EncodeSet::C0Control:
        return is_in_c0_control_set(byte);
    case EncodeSet::Fragment:
        return is_in_fragment_set(byte);
    case EncodeSet::Query:
        return is_in_query_set(byte);
    case EncodeSet::SpecialQuery:
        return is_in_special_query_set(byte);
    case EncodeSet::Path:
        return is_in_path_set(byte);
    case EncodeSet::Userinfo:
        return is_in_userinfo_set(byte);
    }
    // Reached only by a value outside the enumeration.
    return true;
}

// A set left out of this list would keep its bit at 0 in the table, and none of its bytes would be
// encoded. An entry has eight bits, so enumerator values must stay below 8.
constexpr EncodeSet all_sets[] = {EncodeSet::C0Control,    EncodeSet::Fragment, EncodeSet::Query,
                                  EncodeSet::SpecialQuery, EncodeSet::Path,     EncodeSet::Userinfo};

// Every byte of every address is looked up here, so the sets are worked out once, at compile time: bit n of
// a byte's entry says whether the set with value n contains it.
constexpr std::array<std::uint8_t, 256> membership = [] {
    std::array<std::uint8_t, 256> table{};
    for (unsigned byte = 0; byte < 256; ++byte) {
        for (EncodeSet set : all_sets) {
            // For example, an apostrophe is in SpecialQuery (value 3) alone, so its entry is 1 <<
            // 3 = 0x08.
            if (is_in_set(static_cast<unsigned char>(byte), set))
                table[byte] |= static_cast<std::uint8_t>(1U << static_cast<unsigned>(set));
        }
    }
    return table;
}();

constexpr char hex_digits[] = "0123456789ABCDEF";

void append_encoded_byte(std::string& output, unsigned char byte) {
    // The high half comes first, so 0xE9 gives "%E9". The array has no terminating zero, so its
    // size is exactly the three characters to append.
    const char encoded[] = {'%', hex_digits[byte >> 4], hex_digits[byte & 0x0F]};
    output.append(encoded, sizeof encoded);
}

} // namespace

bool is_in_encode_set(unsigned char byte, EncodeSet set) {
    return (membership[byte] >> static_cast<unsigned>(set)) & 1U;
}

void append_percent_encoded(std::string& output, char byte, EncodeSet set) {
    auto value = static_cast<unsigned char>(byte);
    if (is_in_encode_set(value, set))
        append_encoded_byte(output, value);
    else
        output += byte;
}

// Runs of bytes that need no encoding, usually the whole text, are copied at once.
void append_percent_encoded(std::string& output, std::string_view text, EncodeSet set) {
    // `start` marks the first byte not yet written. With "a b" and the Query set, index 1 writes
    // "a" and "%20" and moves `start` to 2, and the final append writes "b". `text` must not view
    // `output` itself, whose storage may move as it grows.
    size_t start = 0;
    for (size_t index = 0; index < text.size(); ++index) {
        auto value = static_cast<unsigned char>(text[index]);
        if (!is_in_encode_set(value, set))
            continue;
        output.append(text, start, index - start);
        append_encoded_byte(output, value);
        start = index + 1;
    }
    output.append(text, start, text.size() - start);
}

std::string percent_decode(std::string_view text) {
    std::string output;
    output.reserve(text.size());
    for (size_t index = 0; index < text.size(); ++index) {
        // Both digits must lie inside the text, so "%4" at the end is copied unchanged.
        if (text[index] == '%' && index + 2 < text.size() &&
            hex_digit_value(static_cast<unsigned char>(text[index + 1])) >= 0 &&
            hex_digit_value(static_cast<unsigned char>(text[index + 2])) >= 0) {
            output += static_cast<char>(hex_digit_value(static_cast<unsigned char>(text[index + 1])) * 16 +
                                        hex_digit_value(static_cast<unsigned char>(text[index + 2])));
            // The decoded byte is not examined again, so "%2541" becomes "%41" and not "A".
            index += 2;
            continue;
        }
        output += text[index];
    }
    return output;
}

} // namespace support::url
