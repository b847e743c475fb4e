// The Sink commands the import monitor calls: the Sink's state, showing its folder, and starting the import
// worker. Each takes the installation folder as the page holds it.
#pragma once

#include "support/json.h"
#include "support/result.h"

#include <string_view>

namespace sink {

// The Sink snapshot from `status`, passed on unchanged.
support::Result<support::Json> sink_status(std::string_view instance_path);

// Has the Sink prepared and asks the system's file browser to show it, without waiting for the browser.
support::Status open_sink(std::string_view instance_path);

// Starts the import worker in the background; it appends both outputs to local/state/sink-worker.log and
// reports only through later snapshots.
support::Status process_sink(std::string_view instance_path);

} // namespace sink
