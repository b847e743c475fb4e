// The one place that knows an installation's layout and entry points; every other module asks it for paths.
#pragma once

#include <filesystem>
#include <vector>

namespace settings::toolkit {

std::filesystem::path command_line_tool(const std::filesystem::path& root);    // bin/hollowmere
std::filesystem::path scripts_folder(const std::filesystem::path& root);       // scripts
std::filesystem::path database(const std::filesystem::path& root);             // local/db/hollowmere.sqlite
std::filesystem::path interpreter(const std::filesystem::path& root);          // .venv/bin/python3
std::filesystem::path site_config(const std::filesystem::path& root);          // config/site.env
std::filesystem::path dns_secrets(const std::filesystem::path& root);          // secrets/dns_env
std::filesystem::path generated_site(const std::filesystem::path& root);       // build/site
std::filesystem::path sink_script(const std::filesystem::path& root);          // scripts/sink.py
std::filesystem::path sink_worker_log(const std::filesystem::path& root);      // local/state/sink-worker.log
std::filesystem::path modules_script(const std::filesystem::path& root);       // scripts/modules.py
std::filesystem::path database_seed_script(const std::filesystem::path& root); // scripts/db_seed.py
std::filesystem::path
launch_agents_script(const std::filesystem::path& root); // scripts/install_launch_agents.sh
std::filesystem::path
private_structure_script(const std::filesystem::path& root);              // hollowmere-private-sample/...
std::filesystem::path authelia_script(const std::filesystem::path& root); // scripts/setup_authelia.sh
std::filesystem::path requirements(const std::filesystem::path& root);    // requirements.txt
std::filesystem::path app_store(const std::filesystem::path& root);       // apps/store
std::filesystem::path update_record(const std::filesystem::path& root);   // local/state/desktop-update.json

// What holds the person's data and the installation's own state, relative to the root: the private folder
// local/ (the archive, the database, the jobs' state), config/site.env, secrets/ and the Python environment.
// No update may track anything there.
std::vector<std::filesystem::path> own_state();

} // namespace settings::toolkit
