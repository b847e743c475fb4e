// Hollowmere installations on this computer: finding them, checking a folder the page sends, and the
// instance pointer through which a finished setup tells later discoveries where it installed.
#pragma once

#include "support/json.h"
#include "support/result.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace settings {

struct LocalInstance {
    std::string path;
    std::string name;
    std::optional<std::string> site_url;
    bool configured = false;
    bool local_only = false;
};

// {"path", "name", "siteUrl", "configured", "localOnly"} in that order.
support::Json to_json(const LocalInstance& instance);

// Never fails: every unsuitable candidate is skipped.
std::vector<LocalInstance> discover_local_instances();

// True when the folder holds bin/hollowmere (a file) and scripts (a folder).
bool is_instance(const std::filesystem::path& folder);

// True when the folder is an installation that also holds its local database.
bool is_ready_instance(const std::filesystem::path& folder);

// safe_value with the label, then a leading "~/" replaced by the home folder.
support::Result<std::filesystem::path> resolve_path_value(std::string_view value, std::string_view label);

// The canonical folder of a ready installation, or the sentence that says why the page's folder is not one.
support::Result<std::filesystem::path> installed_instance(std::string_view folder_value);

// Records the installation folder in ~/.config/hollowmere/home.
support::Status write_instance_pointer(const std::filesystem::path& folder);

// The instance pointer file inside a home folder.
std::filesystem::path instance_pointer_path(const std::filesystem::path& home);

// The folder the pointer names, trimmed; nullopt when the file is missing, not UTF-8 or blank.
std::optional<std::filesystem::path> read_instance_pointer(const std::filesystem::path& home);

// Reads a KEY=value flag ("true", "1" or "yes" turn it on) from a settings file.
bool env_flag_from_file(const std::filesystem::path& file, std::string_view key);

} // namespace settings
