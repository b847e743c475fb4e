// Staging dropped files: every acceptable file is copied into the Sink under a name that is free there, each
// refused one gets its own message, and the answer is a fresh Sink snapshot listing both.
#pragma once

#include "support/json.h"
#include "support/result.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace sink {

// Copies the dropped `paths` (as the page sent them, in drop order) into the installation's Sink and answers
// the `status` snapshot with `staged_files` and `stage_errors` set. The originals are never changed.
support::Result<support::Json> stage_sink_files(std::string_view instance_path,
                                                const std::vector<std::string>& paths);

enum class CopyOutcome {
    Copied,
    // Something already exists under the target name; nothing was written and nothing was replaced.
    NameTaken,
};

// Copies a regular file's contents and permission bits to `target`, which this call creates and which must
// not exist yet: an entry that turns up there at the last moment is never replaced. The kernel copies the
// data (a reflink clone where the file system shares blocks, else copy_file_range), with a buffered loop as
// the fallback. A copy that fails part-way removes the unfinished target. The failure is the system's error
// text.
support::Result<CopyOutcome> copy_new_file(const std::filesystem::path& source,
                                           const std::filesystem::path& target);

} // namespace sink
