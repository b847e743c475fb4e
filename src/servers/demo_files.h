// Files under a served folder: turning a request-target into a file that is certainly inside the folder, the
// content type of a file, and the static answer both servers give for GET and HEAD.
#pragma once

#include "servers/http_responder.h"

#include <filesystem>
#include <optional>
#include <string_view>

namespace servers {

// The canonical path of the entry `target` names inside `root`, or nothing. `root` must be canonical. The
// query is cut, escapes are decoded, and any segment that could climb out, name a drive or a stream, or be
// read differently by another file system is refused; symbolic links are followed, but only to entries that
// are still inside `root`. The answer may be a folder.
std::optional<std::filesystem::path> resolve_demo_file(const std::filesystem::path& root,
                                                       std::string_view target);

// The Content-Type for a file, from its extension (ASCII case ignored); "application/octet-stream" otherwise.
std::string_view demo_content_type(const std::filesystem::path& path);

enum class StaticAnswer {
    Sent,
    NotFound, // nothing was written; the server answers in its own way
};

// Answers GET or HEAD with the regular file `path` names under `root`. A file that cannot be read gets 500
// with `read_failure` as its plain-text body.
StaticAnswer answer_static_file(const support::Descriptor& connection, const std::filesystem::path& root,
                                std::string_view path, bool head_only, std::string_view read_failure);

} // namespace servers
