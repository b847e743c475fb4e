// The installation's app store: which apps it recommends for a new installation, and installing the ones
// the user chose through the installation's own module tool.
#pragma once

#include "support/json.h"
#include "support/result.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace apps {

struct RecommendedApp {
    std::string slug;
    std::string name;
    std::string description;
};

// {"slug", "name", "description"} in that order; a list becomes an array of them.
support::Json to_json(const RecommendedApp& app);
support::Json to_json(const std::vector<RecommendedApp>& apps);

// The recommended apps of apps/store, sorted by slug. Never fails: anything unreadable is left out.
std::vector<RecommendedApp> list_recommended_apps(const std::filesystem::path& installation);

// The command: resolves the folder the page sent (label "Installation folder"), then lists its apps.
support::Result<std::vector<RecommendedApp>> recommended_apps(std::string_view instance_path);

// Installs each requested slug the store recommends, in request order (repeats included); other slugs are
// skipped silently. Answers one warning per failed installation.
std::vector<std::string> install_recommended_apps(const std::filesystem::path& installation,
                                                  const std::vector<std::string>& slugs);

} // namespace apps
