// The web-process sandbox, on when the start-up trial succeeded.
#include "shell/gtk/web_sandbox.h"

#include <cstdio>

namespace shell::gtk {

void use_web_sandbox(WebKitWebContext* context, const SandboxTrial& trial) {
    if (auto obstacle = sandbox_obstacle(trial)) {
        std::fprintf(stderr, "%s\n", unsandboxed_notice(*obstacle).c_str());
        return;
    }
    webkit_web_context_set_sandbox_enabled(context, TRUE);
}

} // namespace shell::gtk
