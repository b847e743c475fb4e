// Installation layout, named once.
#include "settings/toolkit.h"

namespace settings::toolkit {

// Joins fixed names onto the root it is given and never looks at the disk, so a result says where
// something belongs, not that it exists; callers such as is_instance test that themselves. A
// relative root gives a relative path.
std::filesystem::path command_line_tool(const std::filesystem::path& root) {
    return root / "bin" / "hollowmere";
}
std::filesystem::path scripts_folder(const std::filesystem::path& root) {
    return root / "scripts";
}
std::filesystem::path database(const std::filesystem::path& root) {
    return root / "local" / "db" / "hollowmere.sqlite";
}
std::filesystem::path interpreter(const std::filesystem::path& root) {
    return root / ".venv" / "bin" / "python3";
}
std::filesystem::path site_config(const std::filesystem::path& root) {
    return root / "config" / "site.env";
}
std::filesystem::path dns_secrets(const std::filesystem::path& root) {
    return root / "secrets" / "dns_env";
}
std::filesystem::path generated_site(const std::filesystem::path& root) {
    return root / "build" / "site";
}
// Built on scripts_folder, the same folder is_instance looks for, so moving the scripts means
// changing one function.
std::filesystem::path sink_script(const std::filesystem::path& root) {
    return scripts_folder(root) / "sink.py";
}
std::filesystem::path sink_worker_log(const std::filesystem::path& root) {
    return root / "local" / "state" / "sink-worker.log";
}
std::filesystem::path modules_script(const std::filesystem::path& root) {
    return scripts_folder(root) / "modules.py";
}
std::filesystem::path database_seed_script(const std::filesystem::path& root) {
    return scripts_folder(root) / "db_seed.py";
}
std::filesystem::path launch_agents_script(const std::filesystem::path& root) {
    return scripts_folder(root) / "install_launch_agents.sh";
}
// Unlike the other scripts, this one sits in its own folder beside scripts, so a change to
// scripts_folder does not move it.
std::filesystem::path private_structure_script(const std::filesystem::path& root) {
    return root / "hollowmere-private-sample" / "setup_private_structure.sh";
}
std::filesystem::path authelia_script(const std::filesystem::path& root) {
    return scripts_folder(root) / "setup_authelia.sh";
}
std::filesystem::path requirements(const std::filesystem::path& root) {
    return root / "requirements.txt";
}
std::filesystem::path app_store(const std::filesystem::path& root) {
    return root / "apps" / "store";
}
std::filesystem::path update_record(const std::filesystem::path& root) {
    return root / "local" / "state" / "desktop-update.json";
}

// These names must keep covering the paths built above: database, sink_worker_log and
// update_record fall under local, dns_secrets under secrets and interpreter under .venv. State
// placed elsewhere needs its own entry here.
std::vector<std::filesystem::path> own_state() {
    return {"local", "config/site.env", "secrets", ".venv"};
}

} // namespace settings::toolkit
