// Recommended store apps. Manifests are read, never run; installing is the module tool's job, and only its
// exit status counts.
#include "apps/recommended_apps.h"

#include "settings/installations.h"
#include "settings/tool_runner.h"
#include "settings/toolkit.h"
#include "support/files.h"
#include "support/text.h"

#include <algorithm>
#include <optional>
#include <set>

namespace apps {
namespace {

namespace fs = std::filesystem;
using support::Json;

// Each check that fails answers nullopt, which list_recommended_apps takes as "skip this entry",
// so one bad manifest or a stray file in the store doesn't hide the other apps.
std::optional<RecommendedApp> read_manifest(const fs::path& folder) {
    auto text = support::read_file(folder / "manifest.json", support::text_file_size_limit);
    if (!text || !support::is_valid_utf8(*text))
        return std::nullopt;
    auto manifest = support::parse_json(*text);
    if (!manifest || !manifest->is_object())
        return std::nullopt;
    // Only the JSON value true recommends an app: "true" as a string or 1 do not.
    auto recommended = manifest->find("recommended");
    auto slug = manifest->find("slug");
    auto name = manifest->find("name");
    // The order of the tests matters: the iterator is compared with end() before it is
    // dereferenced, and the type is tested before get<bool>() reads the value.
    if (recommended == manifest->end() || !recommended->is_boolean() || !recommended->get<bool>())
        return std::nullopt;
    if (slug == manifest->end() || !slug->is_string() || name == manifest->end() || !name->is_string())
        return std::nullopt;
    // Unlike slug and name, the description is optional: when it is missing or not a string the
    // app is still listed, with an empty description.
    auto description = manifest->find("description");
    return RecommendedApp{
        .slug = slug->get<std::string>(),
        .name = name->get<std::string>(),
        .description = description != manifest->end() && description->is_string()
                           ? description->get<std::string>()
                           : std::string(),
    };
}

} // namespace

Json to_json(const RecommendedApp& app) {
    return Json{{"slug", app.slug}, {"name", app.name}, {"description", app.description}};
}

Json to_json(const std::vector<RecommendedApp>& apps) {
    // Starting from an explicit array makes an empty list come out as [] and not as null.
    Json list = Json::array();
    for (const RecommendedApp& app : apps)
        list.push_back(to_json(app));
    return list;
}

std::vector<RecommendedApp> list_recommended_apps(const fs::path& installation) {
    std::vector<RecommendedApp> apps;
    std::error_code error;
    // A store folder that can't be opened sets `error` instead of throwing, so the loop never runs
    // and the list is empty. An error while advancing ends the loop and keeps the apps found so
    // far.
    fs::directory_iterator entries(settings::toolkit::app_store(installation), error);
    for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
        if (auto app = read_manifest(entries->path()))
            apps.push_back(std::move(*app));
    }
    // Stable, so two manifests with the same slug keep the order the folder listed them in.
    std::stable_sort(apps.begin(), apps.end(),
                     [](const RecommendedApp& a, const RecommendedApp& b) { return a.slug < b.slug; });
    return apps;
}

support::Result<std::vector<RecommendedApp>> recommended_apps(std::string_view instance_path) {
    // Only resolving the path can give an error here; a resolved folder without a store gives an
    // empty list.
    fs::path installation = TRY(settings::resolve_path_value(instance_path, "Installation folder"));
    return list_recommended_apps(installation);
}

std::vector<std::string> install_recommended_apps(const fs::path& installation,
                                                  const std::vector<std::string>& slugs) {
    fs::path interpreter = settings::toolkit::interpreter(installation);
    // This comes before the slugs are looked at, so a single warning stands for the whole request,
    // even an empty one.
    if (!support::is_valid_utf8(interpreter.native()))
        return {"Could not install the requested apps: Python isn't ready."};

    // Read afresh from the store on each call, so a requested slug reaches the command line only
    // if a recommended manifest carries it now. With a and b offered, a request for b, x, b runs
    // the install twice for b and never for x.
    std::set<std::string> offered;
    for (RecommendedApp& app : list_recommended_apps(installation))
        offered.insert(std::move(app.slug));

    std::vector<std::string> warnings;
    for (const std::string& slug : slugs) {
        if (!offered.contains(slug))
            continue;
        // The "--" ends Python's own options, so the script path can't be read as one. A failure
        // only adds a warning, and the remaining slugs are still tried.
        auto installed = settings::run_command(
            interpreter.string(),
            {"--", settings::toolkit::modules_script(installation).string(), "install", slug});
        if (!installed)
            warnings.push_back("Could not install " + slug + ": " + installed.error());
    }
    return warnings;
}

} // namespace apps
