// hollowmere-invoke: drives the real command surface without a window. Reads one JSON call per line,
// {"command": NAME, "args": {...}}, and answers one line, {"ok": RESULT} or {"error": MESSAGE}. It stays
// alive until standard input closes, so the servers a call starts keep serving meanwhile.
#include "commands/dispatch.h"
#include "shell/resource_folder.h"
#include "support/json.h"
#include "support/process.h"

#include <iostream>
#include <string>

namespace {

support::Json answer(commands::CommandContext& context, const std::string& line) {
    using support::Json;
    auto call = support::parse_json(line);
    if (!call || !call->is_object())
        return Json{{"error", "Each line must be one JSON object with a command and its args."}};
    auto name = call->find("command");
    if (name == call->end() || !name->is_string())
        return Json{{"error", "The call names no command."}};
    auto arguments = call->find("args");
    Json given = arguments == call->end() ? Json::object() : *arguments;
    auto result = commands::dispatch(context, name->get<std::string>(), given);
    if (!result)
        return Json{{"error", result.error()}};
    return Json{{"ok", *result}};
}

} // namespace

int main(int, char** argv) {
    support::ignore_broken_pipes();
    commands::CommandContext context;
    context.resource_folder = shell::resource_folder(argv[0]);
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line.find_first_not_of(" \t\r") == std::string::npos)
            continue;
        std::cout << support::to_json_text(answer(context, line)) << std::endl;
    }
    return 0;
}
