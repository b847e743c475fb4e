// hollowmere-invoke: drives the real command surface without a window. Reads one JSON call per line,
// {"command": NAME, "args": {...}}, and answers one line, {"ok": RESULT} or {"error": MESSAGE}. It stays
// alive until standard input closes, so the servers a call starts keep serving meanwhile.
#include "commands/call_envelope.h"
#include "commands/dispatch.h"
#include "desktop/resource_folder.h"
#include "support/json.h"
#include "support/process.h"

#include <iostream>
#include <string>

namespace {

std::string answer(commands::CommandContext& context, const std::string& line) {
    auto reading = commands::read_call(line);
    if (auto* fault = std::get_if<commands::CallFault>(&reading)) {
        return commands::answer_text(
            support::fail(*fault == commands::CallFault::NotAnObject
                              ? "Each line must be one JSON object with a command and its args."
                              : "The call names no command."));
    }
    auto& call = std::get<commands::Call>(reading);
    return commands::answer_text(commands::dispatch(context, call.command, call.arguments));
}

} // namespace

int main(int, char** argv) {
    support::ignore_broken_pipes();
    commands::CommandContext context;
    context.resource_folder = desktop::resource_folder(argv[0]);
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line.find_first_not_of(" \t\r") == std::string::npos)
            continue;
        std::cout << answer(context, line) << std::endl;
    }
    return 0;
}
