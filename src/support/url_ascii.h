// ASCII character classes for the URL parser. Each takes a byte value (0 to 255) or -1 for the end of the
// input, which belongs to no class.
#pragma once

namespace support::url {

inline bool is_ascii_alpha(int c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

inline bool is_ascii_digit(int c) {
    return c >= '0' && c <= '9';
}

inline bool is_ascii_alphanumeric(int c) {
    return is_ascii_alpha(c) || is_ascii_digit(c);
}

// The value of a hex digit in either case, or -1 for anything else.
inline int hex_digit_value(int c) {
    if (is_ascii_digit(c))
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

inline bool is_ascii_hex_digit(int c) {
    return hex_digit_value(c) >= 0;
}

inline char to_ascii_lower(int c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
}

} // namespace support::url
