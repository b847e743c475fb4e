// UTF-8 and white-space handling written once, so every subsystem trims and decodes the same way.
#include "support/text.h"

namespace support {
namespace {

// Trims, splits and checks text by decoding it as UTF-8 one code point at a time. A shared decoder
// moves a byte position forward and reports a malformed sequence as nullopt; validation stops
// there, lossy decoding writes a replacement character, and trimming and splitting treat the bytes
// as ordinary text. The settings helpers at the end build on trimming. Nothing is kept between
// calls, and the views that trimming and splitting return point into the caller's text, which must
// outlive them.
constexpr char32_t replacement_character = 0xFFFD;

// Decodes one code point starting at `position`. On an invalid sequence answers nullopt and advances past
// its maximal subpart, which is what decoders that replace errors do.
std::optional<char32_t> decode_next(std::string_view bytes, size_t& position) {
    auto byte_at = [&](size_t index) { return static_cast<unsigned char>(bytes[index]); };
    unsigned char lead = byte_at(position++);
    if (lead < 0x80)
        return lead;

    int continuation_count = 0;
    char32_t code_point = 0;
    // These bounds apply to the second byte. The special leads narrow them: E0 and F0 to refuse
    // overlong forms, ED to refuse surrogates, and F4 to refuse values above U+10FFFF.
    unsigned char lower = 0x80;
    unsigned char upper = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        continuation_count = 1;
        code_point = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        continuation_count = 2;
        code_point = lead & 0x0F;
        if (lead == 0xE0)
            lower = 0xA0;
        if (lead == 0xED)
            upper = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        continuation_count = 3;
        code_point = lead & 0x07;
        if (lead == 0xF0)
            lower = 0x90;
        if (lead == 0xF4)
            upper = 0x8F;
    } else {
        return std::nullopt;
    }

    for (int index = 0; index < continuation_count; ++index) {
        if (position >= bytes.size())
            return std::nullopt;
        unsigned char next = byte_at(position);
        // The offending byte is not consumed, so it is decoded next as a lead of its own. For E2
        // 82 41 the position stops at 41, and lossy decoding yields one U+FFFD followed by "A".
        if (next < lower || next > upper)
            return std::nullopt;
        lower = 0x80;
        upper = 0xBF;
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        code_point = (code_point << 6) | (next & 0x3F);
        ++position;
    }
    return code_point;
}

// Does not check its argument, so callers must pass a valid code point. U+FFFD takes the
// three-byte branch and becomes EF BF BD.
void append_utf8(std::string& out, char32_t code_point) {
    if (code_point < 0x80) {
        out += static_cast<char>(code_point);
    } else if (code_point < 0x800) {
        out += static_cast<char>(0xC0 | (code_point >> 6));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    } else if (code_point < 0x10000) {
        out += static_cast<char>(0xE0 | (code_point >> 12));
        out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code_point >> 18));
        out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code_point & 0x3F));
    }
}

// The length in bytes of the white-space character that ends at `end`, or 0. Looks back at most three
// bytes, enough for every white-space character (all are in the Basic Multilingual Plane).
size_t white_space_length_before(std::string_view text, size_t end) {
    for (size_t length = 1; length <= 3 && length <= end; ++length) {
        size_t position = end - length;
        auto code_point = decode_next(text, position);
        // The decoded character must end exactly at `end`. For " a", a length of 2 decodes the
        // space, but that stops one byte early; without this test the "a" would be trimmed.
        if (position == end && code_point && is_white_space(*code_point))
            return length;
    }
    return 0;
}

} // namespace

// Takes a decoded code point, not a raw byte: 0xA0 is also the second byte of "à" (C3 A0).
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

bool is_valid_utf8(std::string_view bytes) {
    size_t position = 0;
    while (position < bytes.size()) {
        if (static_cast<unsigned char>(bytes[position]) < 0x80) {
            ++position;
            continue;
        }
        if (!decode_next(bytes, position))
            return false;
    }
    return true;
}

std::string decode_lossy(std::string_view bytes) {
    // Tool output is usually valid; copying it whole avoids rebuilding megabytes byte by byte.
    if (is_valid_utf8(bytes))
        return std::string(bytes);
    std::string out;
    // Only a starting size: a single invalid byte grows to three, so the string may still
    // reallocate.
    out.reserve(bytes.size());
    size_t position = 0;
    while (position < bytes.size()) {
        size_t start = position;
        if (auto code_point = decode_next(bytes, position))
            out.append(bytes.substr(start, position - start));
        else
            append_utf8(out, replacement_character);
    }
    return out;
}

std::string_view trim(std::string_view text) {
    size_t begin = 0;
    while (begin < text.size()) {
        size_t position = begin;
        auto code_point = decode_next(text, position);
        if (!code_point || !is_white_space(*code_point))
            break;
        begin = position;
    }
    size_t end = text.size();
    // Stopping at `begin` leaves an empty view when the text is all white space.
    while (end > begin) {
        size_t length = white_space_length_before(text, end);
        if (length == 0)
            break;
        end -= length;
    }
    return text.substr(begin, end - begin);
}

std::vector<std::string_view> split_on_white_space(std::string_view text) {
    std::vector<std::string_view> pieces;
    size_t position = 0;
    size_t piece_start = 0;
    bool in_piece = false;
    while (position < text.size()) {
        size_t start = position;
        auto code_point = decode_next(text, position);
        // Invalid bytes count as part of a piece, so they neither split the text nor get lost.
        bool white = code_point && is_white_space(*code_point);
        if (white && in_piece) {
            pieces.push_back(text.substr(piece_start, start - piece_start));
            in_piece = false;
        } else if (!white && !in_piece) {
            piece_start = start;
            in_piece = true;
        }
    }
    // A piece that runs to the end has no white space after it to close it.
    if (in_piece)
        pieces.push_back(text.substr(piece_start));
    return pieces;
}

Result<std::string> safe_value(std::string_view value, std::string_view label) {
    std::string_view trimmed = trim(value);
    if (trimmed.empty())
        return fail(std::string(label) + " is required.");
    // The explicit length is needed because the set starts with NUL, which would otherwise end the
    // literal at once. Trimming came first, so "abc\n" passes while "a\nb" fails.
    if (trimmed.find_first_of(std::string_view("\0\n\r=", 4)) != std::string_view::npos)
        return fail(std::string(label) + " contains an unsupported character.");
    return std::string(trimmed);
}

// Repeated keys each add an entry, and "KEY=" adds an empty string.
std::vector<std::string> values_for_key(std::string_view text, std::string_view key) {
    std::vector<std::string> values;
    size_t line_start = 0;
    while (line_start <= text.size()) {
        size_t line_end = text.find('\n', line_start);
        if (line_end == std::string_view::npos)
            line_end = text.size();
        std::string_view line = trim(text.substr(line_start, line_end - line_start));
        // The size test comes first because it makes reading the byte after the key valid. That
        // byte must be the equals sign, so "KEYS=1" and "KEY =1" do not match "KEY".
        if (line.size() > key.size() && line.substr(0, key.size()) == key && line[key.size()] == '=') {
            std::string_view value = trim(line.substr(key.size() + 1));
            // Quotes need not be paired, and the order matters: "'a'" gives a, but '"a"' keeps its
            // double quotes. Spaces inside the quotes stay, as nothing is trimmed afterwards.
            while (!value.empty() && value.front() == '"')
                value.remove_prefix(1);
            while (!value.empty() && value.back() == '"')
                value.remove_suffix(1);
            while (!value.empty() && value.front() == '\'')
                value.remove_prefix(1);
            while (!value.empty() && value.back() == '\'')
                value.remove_suffix(1);
            values.emplace_back(value);
        }
        // On the last line this becomes one more than the text size, which ends the loop.
        line_start = line_end + 1;
    }
    return values;
}

} // namespace support
