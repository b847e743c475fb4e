// Dispatch: looks a call up in the command table and turns whatever happens into a result or a message.
#include "commands/dispatch.h"

#include "support/barrier.h"

namespace commands {

const Command* find_command(std::string_view name) {
    for (const Command& command : command_table()) {
        if (command.name == name)
            return &command;
    }
    return nullptr;
}

support::Result<support::Json> dispatch(CommandContext& context, std::string_view name,
                                        const support::Json& arguments) {
    const Command* command = find_command(name);
    if (!command)
        return support::fail("unknown command `" + std::string(name) + "`");
    return support::shielded([&] { return command->handler(context, arguments); });
}

} // namespace commands
