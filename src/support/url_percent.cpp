// Percent-encoding and decoding, byte by byte, for every part of an address.
#include "support/url_percent.h"

#include "support/url_ascii.h"

namespace support::url {
namespace {

bool is_in_c0_control_set(unsigned char byte) {
    return byte < 0x20 || byte > 0x7E;
}

bool is_in_fragment_set(unsigned char byte) {
    return is_in_c0_control_set(byte) || byte == ' ' || byte == '"' || byte == '<' || byte == '>' ||
           byte == '`';
}

bool is_in_query_set(unsigned char byte) {
    return is_in_c0_control_set(byte) || byte == ' ' || byte == '"' || byte == '#' || byte == '<' ||
           byte == '>';
}

bool is_in_special_query_set(unsigned char byte) {
    return is_in_query_set(byte) || byte == '\'';
}

bool is_in_path_set(unsigned char byte) {
    return is_in_query_set(byte) || byte == '?' || byte == '^' || byte == '`' || byte == '{' || byte == '}';
}

bool is_in_userinfo_set(unsigned char byte) {
    return is_in_path_set(byte) || byte == '/' || byte == ':' || byte == ';' || byte == '=' || byte == '@' ||
           (byte >= '[' && byte <= '^') || byte == '|';
}

} // namespace

bool is_in_encode_set(unsigned char byte, EncodeSet set) {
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
    return true;
}

void append_percent_encoded(std::string& output, char byte, EncodeSet set) {
    static constexpr char hex_digits[] = "0123456789ABCDEF";
    auto value = static_cast<unsigned char>(byte);
    if (!is_in_encode_set(value, set)) {
        output += byte;
        return;
    }
    output += '%';
    output += hex_digits[value >> 4];
    output += hex_digits[value & 0x0F];
}

void append_percent_encoded(std::string& output, std::string_view text, EncodeSet set) {
    for (char byte : text)
        append_percent_encoded(output, byte, set);
}

std::string percent_decode(std::string_view text) {
    std::string output;
    output.reserve(text.size());
    for (size_t index = 0; index < text.size(); ++index) {
        if (text[index] == '%' && index + 2 < text.size() &&
            hex_digit_value(static_cast<unsigned char>(text[index + 1])) >= 0 &&
            hex_digit_value(static_cast<unsigned char>(text[index + 2])) >= 0) {
            output += static_cast<char>(hex_digit_value(static_cast<unsigned char>(text[index + 1])) * 16 +
                                        hex_digit_value(static_cast<unsigned char>(text[index + 2])));
            index += 2;
            continue;
        }
        output += text[index];
    }
    return output;
}

} // namespace support::url
