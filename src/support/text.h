// Text helpers shared by every subsystem: UTF-8 checks and lossy decoding, white-space trimming as Unicode
// defines it, the check applied to every value a user types, and the KEY=value line reader.
#pragma once

#include "support/result.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace support {

// Unicode's White_Space property. U+FEFF (the byte-order mark) is deliberately not white space.
bool is_white_space(char32_t code_point);

bool is_valid_utf8(std::string_view bytes);

// Decodes UTF-8, replacing each maximal invalid subpart with U+FFFD, so any bytes become showable text.
std::string decode_lossy(std::string_view bytes);

// Removes Unicode white space from both ends of UTF-8 text. Invalid bytes are never trimmed.
std::string_view trim(std::string_view text);

// Splits on runs of Unicode white space; empty pieces are skipped.
std::vector<std::string_view> split_on_white_space(std::string_view text);

// The check every typed value passes: trimmed, not empty, and free of the characters that would break a
// KEY=value settings line (NUL, line feed, carriage return, equals sign).
Result<std::string> safe_value(std::string_view value, std::string_view label);

// Reads the values of every line of a settings text that assigns `key` ("KEY=value"), in file order.
// Each line is trimmed; it counts only when it starts with exactly the key and an equals sign. The value is
// trimmed, then stripped of double quotes at either end, then of single quotes at either end.
std::vector<std::string> values_for_key(std::string_view text, std::string_view key);

} // namespace support
