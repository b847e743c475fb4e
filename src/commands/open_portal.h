// The portal window from the core's side: the open_portal command and the single-instance callback that
// brings the main window forward. Both only ask the WindowShell; neither knows a toolkit.
#pragma once

#include "shell/command_context.h"
#include "shell/window_shell.h"
#include "support/json.h"
#include "support/result.h"

#include <string_view>

namespace shell {

inline constexpr std::string_view no_window_message = "There is no window to open the portal in.";

// Opens `url` in the portal window, creating the window or reusing the one that exists. Answers null.
support::Result<support::Json> open_portal(CommandContext& context, std::string_view url);

// Restores, shows and focuses the main window when it still exists; each failure is ignored so that the
// next step is still tried. Runs whenever the application is launched a second time.
void bring_main_window_forward(WindowShell& windows);

} // namespace shell
