// JSON at the edges: parsing never throws, and argument mistakes are worded in one place.
#include "support/json.h"

namespace support {
namespace {

// Deeper nesting than this is never a real command argument or Sink answer; refusing it keeps recursion
// in the library and in our own readers bounded.
constexpr int maximum_depth = 512;

bool nesting_within_limit(std::string_view text) {
    int depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (char c : text) {
        if (in_string) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                in_string = false;
            continue;
        }
        if (c == '"')
            in_string = true;
        else if (c == '[' || c == '{') {
            if (++depth > maximum_depth)
                return false;
        } else if (c == ']' || c == '}')
            --depth;
    }
    return true;
}

Result<const Json*> find_argument(const Json& arguments, std::string_view key, std::string_view command) {
    if (!arguments.is_object())
        return fail(invalid_arguments_message(key, command, "missing required key " + std::string(key)));
    auto found = arguments.find(std::string(key));
    if (found == arguments.end())
        return fail(invalid_arguments_message(key, command, "missing required key " + std::string(key)));
    return &*found;
}

Error wrong_type(const Json& value, std::string_view key, std::string_view command,
                 std::string_view expected) {
    return fail(invalid_arguments_message(
        key, command, "invalid type: " + describe_json_type(value) + ", expected " + std::string(expected)));
}

} // namespace

std::optional<Json> parse_json(std::string_view text) {
    if (!nesting_within_limit(text))
        return std::nullopt;
    Json parsed = Json::parse(text.begin(), text.end(), nullptr, false);
    if (parsed.is_discarded())
        return std::nullopt;
    return parsed;
}

std::string to_json_text(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string describe_json_type(const Json& value) {
    switch (value.type()) {
    case Json::value_t::null:
        return "null";
    case Json::value_t::boolean:
        return "a boolean";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
        return "a number";
    case Json::value_t::string:
        return "a string";
    case Json::value_t::array:
        return "an array";
    case Json::value_t::object:
        return "an object";
    default:
        return "an unsupported value";
    }
}

std::string invalid_arguments_message(std::string_view key, std::string_view command,
                                      std::string_view detail) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
           "`: " + std::string(detail);
}

Result<std::string> string_argument(const Json& arguments, std::string_view key, std::string_view command) {
    const Json* value = TRY(find_argument(arguments, key, command));
    if (!value->is_string())
        return wrong_type(*value, key, command, "a string");
    return value->get<std::string>();
}

Result<std::vector<std::string>> string_list_argument(const Json& arguments, std::string_view key,
                                                      std::string_view command) {
    const Json* value = TRY(find_argument(arguments, key, command));
    if (!value->is_array())
        return wrong_type(*value, key, command, "an array of strings");
    std::vector<std::string> items;
    items.reserve(value->size());
    for (const Json& item : *value) {
        if (!item.is_string())
            return wrong_type(item, key, command, "a string in the array");
        items.push_back(item.get<std::string>());
    }
    return items;
}

Result<Json> object_argument(const Json& arguments, std::string_view key, std::string_view command) {
    const Json* value = TRY(find_argument(arguments, key, command));
    if (!value->is_object())
        return wrong_type(*value, key, command, "an object");
    return *value;
}

} // namespace support
