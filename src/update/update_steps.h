// update_installation: brings an installation forward to its upstream, step by step, and back to the version
// it had when a step fails or the person cancels.
#pragma once

#include "setup/setup_progress.h"
#include "support/result.h"

#include <string_view>

namespace update {

// Fast-forwards the installation the page names to its upstream, reinstalls its packages, rebuilds its pages
// and restarts its background jobs, publishing each step in `progress` (which can also cancel it). On failure
// the checkout, its packages and its pages are returned to the version it had, and the one message says how
// it ended.
support::Status update_installation(std::string_view instance_path, setup::SetupProgress& progress);

} // namespace update
