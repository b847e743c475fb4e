// Running the installation's Sink script: its interpreter and script located inside the installation, one
// subcommand at a time, and its answer read as exactly one JSON document.
#pragma once

#include "support/json.h"
#include "support/result.h"

#include <filesystem>
#include <string_view>

namespace sink {

// The installation's own Python (.venv/bin/python3, a link to one counts).
support::Result<std::filesystem::path> locate_interpreter(const std::filesystem::path& installation);

// The Sink script (scripts/sink.py, a link to one counts).
support::Result<std::filesystem::path> locate_sink_script(const std::filesystem::path& installation);

// Runs `sink.py {subcommand} --json` in a checked installation folder and waits for it. A failing run answers
// its own trimmed error output; a successful one must print one JSON value and nothing else.
support::Result<support::Json> sink_json(const std::filesystem::path& installation,
                                         std::string_view subcommand);

// A successful run's output read as its one JSON document (white space around it allowed, nothing else).
support::Result<support::Json> read_sink_document(std::string_view output);

// The Sink folder named by an `ensure` document.
support::Result<std::filesystem::path> sink_folder(const support::Json& document);

} // namespace sink
