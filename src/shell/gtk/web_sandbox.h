// Turning WebKit's web-process sandbox on for the application's web context, or saying why it stays off.
#pragma once

#include "shell/web_sandbox.h"

#include <webkit2/webkit2.h>

namespace shell::gtk {

// Call before any web view exists: WebKit only sandboxes web processes started after the sandbox is on.
// Web content needs no folder of the user's: the page comes from the application scheme, served by this
// process, and portals arrive over the network, fetched by WebKit's network process; so nothing is added to
// the sandbox beyond what WebKit itself mounts.
void use_web_sandbox(WebKitWebContext* context, const SandboxTrial& trial);

} // namespace shell::gtk
