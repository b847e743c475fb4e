// complete_setup: turns a folder on this computer into a configured Hollowmere installation, step by step,
// and registers it with the desktop program.
#pragma once

#include "setup/server_login.h"
#include "setup/setup_request.h"
#include "setup/task_progress.h"
#include "support/json.h"
#include "support/result.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace setup {

struct SetupResult {
    // The normalised portal address of a home-server setup; empty for a local-only setup.
    std::string url;
    std::string instance_path;
    // What went wrong without stopping the setup, in the order it happened.
    std::vector<std::string> warnings;
    std::optional<AdminCredentials> admin_credentials;
};

// {"url", "instancePath", "warnings", "adminCredentials"} in that order.
support::Json to_json(const SetupResult& result);

// The git address the core project is cloned from, fixed when the application is built.
std::string_view core_repository();

// Installs the core project when the folder holds no finished installation yet, then writes and registers
// the configuration. Aborts with one message; later problems become warnings in the result.
support::Result<SetupResult> complete_setup(const SetupRequest& request);
// The same, publishing its progress in `progress` as it goes; `progress` can also cancel it.
support::Result<SetupResult> complete_setup(const SetupRequest& request, TaskProgress& progress);

// Runs the installation's scripts/install_launch_agents.sh with bash.
support::Status install_launch_agents(const std::filesystem::path& installation);

} // namespace setup
