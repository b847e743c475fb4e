// The command bridge between the main window's page and the command runner, and the way native events (file
// drags) reach that page.
#pragma once

#include "commands/command_runner.h"

#include <webkit2/webkit2.h>

#include <string_view>
#include <vector>

namespace gtk {

// A content manager that gives the application's own page the page API: the relay in the bridge's script
// world, top frame and app scheme only, and the shim in the page's world. Calls go to `runner`, which must
// outlive every view using the manager. Fails when the embedded scripts cannot be read.
support::Result<WebKitUserContentManager*> create_bridge_content_manager(commands::CommandRunner& runner);

// Tells the page's drag-and-drop subscribers about a file drag: `type` is enter, over, leave or drop.
void deliver_drag(WebKitWebView* view, std::string_view type, const std::vector<std::string>& paths);

// Asks the page to open its form for the portal's address: the portal window could not reach `unreachable`.
void ask_to_change_address(WebKitWebView* view, std::string_view unreachable);

} // namespace gtk
