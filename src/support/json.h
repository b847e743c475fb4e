// The single JSON layer: one ordered alias (records keep the key order they are built in), parsing without
// exceptions, and the readers that take a command's arguments apart and word the "invalid args" message.
#pragma once

#include "support/result.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace support {

using Json = nlohmann::ordered_json;

// Parses one JSON document; nullopt for anything else (including trailing garbage or nesting too deep to
// be a real answer).
std::optional<Json> parse_json(std::string_view text);

// Serialises compactly. Invalid UTF-8 in strings is replaced rather than thrown about.
std::string to_json_text(const Json& value);

// What a value is, in the words the "invalid args" message uses ("null", "a string", "an array", ...).
std::string describe_json_type(const Json& value);

// Reads one argument of a command call. A missing key or a value of another JSON type gives
// "invalid args `{key}` for command `{command}`: {detail}".
Result<std::string> string_argument(const Json& arguments, std::string_view key, std::string_view command);
Result<std::vector<std::string>> string_list_argument(const Json& arguments, std::string_view key,
                                                      std::string_view command);
Result<Json> object_argument(const Json& arguments, std::string_view key, std::string_view command);
// A boolean that may be left out, which then reads as `absent`.
Result<bool> optional_boolean_argument(const Json& arguments, std::string_view key, std::string_view command,
                                       bool absent);

// Reads the keys of one object argument (complete_setup's `request`). The messages name the argument and the
// command as above, and the key in the detail: "missing required key {key}", "invalid type for key {key}:
// ...". The caller reads keys in the order it lists them, so that of several missing keys the first is named.
class ObjectArgument {
  public:
    ObjectArgument(const Json& object, std::string_view argument, std::string_view command);

    Result<std::string> string(std::string_view key) const;
    // An absent key reads as the empty text.
    Result<std::string> optional_string(std::string_view key) const;
    Result<bool> optional_boolean(std::string_view key, bool absent) const;
    Result<std::vector<std::string>> string_list(std::string_view key) const;

  private:
    const Json& m_object;
    std::string_view m_argument;
    std::string_view m_command;
};

std::string invalid_arguments_message(std::string_view key, std::string_view command,
                                      std::string_view detail);

} // namespace support
