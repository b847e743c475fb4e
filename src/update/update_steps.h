// update_installation: brings an installation forward to its upstream, step by step, and back to the version
// it had when a step fails or the person cancels. An update that was cut off is finished or undone later.
#pragma once

#include "setup/task_progress.h"
#include "support/result.h"

#include <string_view>

namespace update {

inline constexpr std::string_view back_whole_words = "Your installation is back at the version it had.";

// Fast-forwards the installation the page names to its upstream, reinstalls its packages, rebuilds its pages
// and restarts its background jobs, publishing each step in `progress` (which can also cancel it). An update
// that would touch the person's files is refused before anything changes. On failure the checkout, its
// packages and its pages are returned to the version it had, and the one message says how it ended.
support::Status update_installation(std::string_view instance_path, setup::TaskProgress& progress);

// For an installation whose last update was cut off: brings it to the commit that update was taking it to
// and runs the steps after the fast-forward again; on failure, back to the version it had before.
support::Status finish_installation_update(std::string_view instance_path, setup::TaskProgress& progress);

// For the same installation: the way back of a failed update, to the version it had before.
support::Status undo_installation_update(std::string_view instance_path, setup::TaskProgress& progress);

} // namespace update
