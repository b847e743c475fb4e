// The open_portal command: the portal window from the core's side. It only asks the WindowShell and knows no
// toolkit.
#pragma once

#include "commands/command_context.h"
#include "desktop/window_shell.h"
#include "support/json.h"
#include "support/result.h"

#include <string_view>

namespace commands {

inline constexpr std::string_view no_window_message = "There is no window to open the portal in.";

// Opens `url` in the portal window, creating the window or reusing the one that exists. Answers null.
support::Result<support::Json> open_portal(CommandContext& context, std::string_view url);

} // namespace commands
