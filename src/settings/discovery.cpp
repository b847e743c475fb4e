// Finds installations without asking: the folder named by HOLLOWMERE_HOME, the one the last setup recorded,
// and the usual places in the home folder, each listed once under its canonical path.
#include "settings/desktop_settings.h"
#include "settings/home.h"
#include "settings/installations.h"
#include "settings/toolkit.h"
#include "support/files.h"
#include "support/text.h"

#include <algorithm>
#include <array>
#include <cstdlib>

namespace settings {
namespace {

// Where people put an installation by hand, in the order they are preferred.
constexpr std::array usual_folders{"hollowmere",
                                   "Hollowmere",
                                   "hollowmere-core",
                                   "Documents/Hollowmere",
                                   "Documents/HollowmereMe",
                                   "Documents/hollowmere-core"};

std::vector<std::filesystem::path> candidates() {
    std::vector<std::filesystem::path> list;
    const char* variable = std::getenv("HOLLOWMERE_HOME");
    auto home = home_dir();

    if (variable)
        list.emplace_back(variable);

    // The default installation home: the variable again, else the recorded installation, else ~/hollowmere.
    if (variable && *variable) {
        list.emplace_back(variable);
    } else if (home) {
        auto pointer = read_instance_pointer(*home);
        list.push_back(pointer ? *pointer : *home / "hollowmere");
    }

    if (home) {
        for (const char* folder : usual_folders)
            list.push_back(*home / folder);
    }
    return list;
}

LocalInstance describe(const std::filesystem::path& folder) {
    LocalInstance instance;
    instance.path = support::path_text(folder);
    std::string last = folder.filename().native();
    instance.name = last.empty() || !support::is_valid_utf8(last) ? "Hollowmere" : last;

    std::filesystem::path site = toolkit::site_config(folder);
    instance.site_url = url_from_file(site);
    // An address wins over local mode: such an installation is opened at its address.
    instance.local_only = !instance.site_url && env_flag_from_file(site, "LOCAL_MODE");
    instance.configured = instance.site_url.has_value() || instance.local_only;
    return instance;
}

} // namespace

support::Json to_json(const LocalInstance& instance) {
    return support::Json{{"path", instance.path},
                         {"name", instance.name},
                         {"siteUrl", instance.site_url ? support::Json(*instance.site_url) : support::Json()},
                         {"configured", instance.configured},
                         {"localOnly", instance.local_only}};
}

std::vector<LocalInstance> discover_local_instances() {
    std::vector<std::filesystem::path> accepted;
    for (const std::filesystem::path& candidate : candidates()) {
        if (candidate.empty())
            continue;
        auto canonical = support::canonical_path(candidate);
        if (!canonical || !is_instance(*canonical))
            continue;
        // The same folder reached through a link, the variable and the pointer is still one installation.
        if (std::find(accepted.begin(), accepted.end(), *canonical) != accepted.end())
            continue;
        accepted.push_back(*canonical);
    }

    std::vector<LocalInstance> instances;
    instances.reserve(accepted.size());
    for (const std::filesystem::path& folder : accepted)
        instances.push_back(describe(folder));
    return instances;
}

bool env_flag_from_file(const std::filesystem::path& file, std::string_view key) {
    auto content = support::read_file(file, support::text_file_size_limit);
    if (!content || !support::is_valid_utf8(*content))
        return false;
    // A later line may still turn the flag on, so every assignment is looked at.
    for (const std::string& value : support::values_for_key(*content, key)) {
        if (value == "true" || value == "1" || value == "yes")
            return true;
    }
    return false;
}

} // namespace settings
