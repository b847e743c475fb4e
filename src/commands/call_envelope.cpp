// Reading a call and writing its answer, in one place for every caller.
#include "commands/call_envelope.h"

namespace commands {

std::variant<Call, CallFault> read_call(std::string_view text) {
    auto call = support::parse_json(text);
    // Text that does not parse and valid JSON of another kind, such as [1], share this fault.
    if (!call || !call->is_object())
        return CallFault::NotAnObject;
    auto name = call->find("command");
    if (name == call->end() || !name->is_string())
        return CallFault::NoCommand;
    auto arguments = call->find("args");
    // Only a missing "args" becomes an empty object; a present one is moved out as sent, whatever
    // its type.
    return Call{name->get<std::string>(),
                arguments == call->end() ? support::Json::object() : std::move(*arguments)};
}

std::string answer_text(support::Result<support::Json> outcome) {
    support::Json answer = support::Json::object();
    // A command without a result yields {"ok":null}, so success shows in the key, not its value.
    if (outcome)
        answer["ok"] = std::move(*outcome);
    else
        answer["error"] = outcome.error();
    return support::to_json_text(answer);
}

} // namespace commands
