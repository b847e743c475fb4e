// The envelope every caller of the command surface speaks, the page's bridge and hollowmere-invoke alike:
// a call {"command": NAME, "args": {...}} in, an answer {"ok": RESULT} or {"error": MESSAGE} out.
#pragma once

#include "support/json.h"
#include "support/result.h"

#include <string>
#include <string_view>
#include <variant>

namespace commands {

struct Call {
    std::string command;
    // An object when the call left "args" out.
    support::Json arguments;
};

// Why a text is not a call; each caller words it for the person who sent it.
enum class CallFault { NotAnObject, NoCommand };

std::variant<Call, CallFault> read_call(std::string_view text);

// The answer's text for a command's outcome.
std::string answer_text(support::Result<support::Json> outcome);

} // namespace commands
