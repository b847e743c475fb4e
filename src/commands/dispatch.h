// The command surface: every command the page may call, by name, with its JSON arguments.
#pragma once

#include "commands/command_context.h"
#include "support/json.h"
#include "support/result.h"

#include <span>
#include <string_view>

namespace commands {

enum class CommandMode {
    // Runs to completion before the next call is served, in arrival order.
    Sequential,
    // Runs on its own thread: it waits for window operations carried out by the event loop, or it must
    // answer while a sequential command (a setup) runs.
    Concurrent,
    // Only reads or writes the desktop's own small settings, so it answers at once on the caller's thread
    // (the event loop) when no sequential call is queued or running, and takes its turn like one otherwise.
    // Handing such a call to the worker and back would cost more than the call.
    Immediate,
};

using CommandHandler = support::Result<support::Json> (*)(CommandContext&, const support::Json& arguments);
using ArrivalHook = void (*)(CommandContext&);

struct Command {
    std::string_view name;
    CommandMode mode;
    CommandHandler handler;
    // Runs on the caller's thread the moment a call arrives, before it waits for its turn.
    ArrivalHook arrived = nullptr;
};

std::span<const Command> command_table();
const Command* find_command(std::string_view name);

// Runs one call. Arguments are read before the command runs; anything unexpected that escapes a command
// becomes one sentence, so a call always answers a result or a message.
support::Result<support::Json> dispatch(CommandContext& context, std::string_view name,
                                        const support::Json& arguments);

} // namespace commands
