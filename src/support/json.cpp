// JSON at the edges: parsing never throws, and argument mistakes are worded in one place.
#include "support/json.h"

namespace support {
namespace {

// Deeper nesting than this is never a real command argument or Sink answer; refusing it keeps recursion
// in the library and in our own readers bounded.
constexpr int maximum_depth = 512;

// Scans the raw text in one loop, without recursion, before the parser sees it. 512 nested `[`
// pass; the 513th raises `depth` to 513 and the text is refused. Brackets are only counted, not
// matched: `[}` passes here and is left for the parser to reject.
bool nesting_within_limit(std::string_view text) {
    int depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (char c : text) {
        if (in_string) {
            // The character after a backslash is skipped unseen, so in `"a\"["` the escaped quote
            // doesn't end the string and the `[` isn't counted as nesting.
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

// Where a value is read from, for the message: a command's own argument (`key` empty), or a key inside an
// object argument such as complete_setup's `request`.
struct Place {
    // These are views, so a Place must not outlive the strings it was built from.
    std::string_view command;
    std::string_view argument;
    std::string_view key;
};

// For argument `request` of `complete_setup` and key `name`, this gives "invalid args `request`
// for command `complete_setup`: missing required key name". With `key` empty, the argument itself
// is named as the missing key.
Error missing(const Place& place) {
    std::string_view key = place.key.empty() ? place.argument : place.key;
    return fail(
        invalid_arguments_message(place.argument, place.command, "missing required key " + std::string(key)));
}

// Names the type found, never the value, so the content of an argument doesn't end up in the
// message: "invalid type: a number, expected a string".
Error wrong_type(const Json& value, const Place& place, std::string_view expected) {
    std::string what =
        place.key.empty() ? "invalid type: " : "invalid type for key " + std::string(place.key) + ": ";
    return fail(
        invalid_arguments_message(place.argument, place.command,
                                  what + describe_json_type(value) + ", expected " + std::string(expected)));
}

// The answer points into `object`, so it holds only while that object lives unchanged. Anything
// but an object counts as having no keys. A key holding an explicit null is found, and so isn't
// treated as absent.
const Json* find_key(const Json& object, std::string_view key) {
    if (!object.is_object())
        return nullptr;
    auto found = object.find(std::string(key));
    return found == object.end() ? nullptr : &*found;
}

Result<const Json*> required(const Json& object, const Place& place) {
    if (const Json* value = find_key(object, place.key.empty() ? place.argument : place.key))
        return value;
    return missing(place);
}

Result<std::string> read_string(const Json& value, const Place& place) {
    if (!value.is_string())
        return wrong_type(value, place, "a string");
    return value.get<std::string>();
}

// All or nothing: the first item that isn't a string fails the whole list, and the message
// describes that item rather than the array. An empty array gives an empty list.
Result<std::vector<std::string>> read_string_list(const Json& value, const Place& place) {
    if (!value.is_array())
        return wrong_type(value, place, "an array of strings");
    std::vector<std::string> items;
    items.reserve(value.size());
    for (const Json& item : value) {
        if (!item.is_string())
            return wrong_type(item, place, "a string in the array");
        items.push_back(item.get<std::string>());
    }
    return items;
}

// `absent` stands in only for a key that isn't there; a null gives "invalid type: null, expected a
// boolean".
Result<bool> read_optional_boolean(const Json& object, const Place& place, bool absent) {
    const Json* value = find_key(object, place.key.empty() ? place.argument : place.key);
    if (!value)
        return absent;
    if (!value->is_boolean())
        return wrong_type(*value, place, "a boolean");
    return value->get<bool>();
}

} // namespace

std::optional<Json> parse_json(std::string_view text) {
    if (!nesting_within_limit(text))
        return std::nullopt;
    // The last argument turns exceptions off, so malformed text comes back as a discarded value,
    // which must be tested before use.
    Json parsed = Json::parse(text.begin(), text.end(), nullptr, false);
    if (parsed.is_discarded())
        return std::nullopt;
    return parsed;
}

std::string to_json_text(const Json& value) {
    // -1 keeps the output on one line. The replace handler turns invalid UTF-8 into U+FFFD, where
    // the library's default would throw.
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string describe_json_type(const Json& value) {
    switch (value.type()) {
    case Json::value_t::null:
        return "null";
    case Json::value_t::boolean:
        return "a boolean";
    // The library stores numbers in three forms, but a caller who sent the wrong type only needs
    // to hear "a number".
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
    Place place{command, key, {}};
    return read_string(*TRY(required(arguments, place)), place);
}

Result<std::vector<std::string>> string_list_argument(const Json& arguments, std::string_view key,
                                                      std::string_view command) {
    Place place{command, key, {}};
    return read_string_list(*TRY(required(arguments, place)), place);
}

Result<bool> optional_boolean_argument(const Json& arguments, std::string_view key, std::string_view command,
                                       bool absent) {
    return read_optional_boolean(arguments, Place{command, key, {}}, absent);
}

Result<Json> object_argument(const Json& arguments, std::string_view key, std::string_view command) {
    Place place{command, key, {}};
    const Json* value = TRY(required(arguments, place));
    if (!value->is_object())
        return wrong_type(*value, place, "an object");
    return *value;
}

ObjectArgument::ObjectArgument(const Json& object, std::string_view argument, std::string_view command)
    : m_object(object), m_argument(argument), m_command(command) {}

Result<std::string> ObjectArgument::string(std::string_view key) const {
    // With both names set, the lookup goes by `key` while the message still says which argument it
    // was in.
    Place place{m_command, m_argument, key};
    return read_string(*TRY(required(m_object, place)), place);
}

// An absent key and an empty string give the same answer, so callers can't tell them apart. A
// present value that isn't a string, null included, still fails.
Result<std::string> ObjectArgument::optional_string(std::string_view key) const {
    const Json* value = find_key(m_object, key);
    if (!value)
        return std::string();
    return read_string(*value, Place{m_command, m_argument, key});
}

Result<bool> ObjectArgument::optional_boolean(std::string_view key, bool absent) const {
    return read_optional_boolean(m_object, Place{m_command, m_argument, key}, absent);
}

Result<std::vector<std::string>> ObjectArgument::string_list(std::string_view key) const {
    Place place{m_command, m_argument, key};
    return read_string_list(*TRY(required(m_object, place)), place);
}

} // namespace support
