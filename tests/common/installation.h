// Small Hollowmere installations built inside a test's scratch folder: just the layout that marks a folder
// as an installation (bin/hollowmere, scripts/) and, on request, the database and the site file.
#pragma once

#include "common/scratch.h"

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

namespace test {

// What to lay out; chain the setters: InstallationLayout().with_site_env("LOCAL_MODE=true\n").not_ready().
struct InstallationLayout {
    // Content of bin/hollowmere, made executable. The default succeeds and prints nothing.
    std::string tool = "#!/bin/sh\nexit 0\n";
    // local/db/hollowmere.sqlite exists (the installation is ready).
    bool ready = true;
    // Content of config/site.env; unset: no site file.
    std::optional<std::string> site_env;

    InstallationLayout& with_tool(std::string content) {
        tool = std::move(content);
        return *this;
    }
    InstallationLayout& not_ready() {
        ready = false;
        return *this;
    }
    InstallationLayout& with_site_env(std::string content) {
        site_env = std::move(content);
        return *this;
    }
};

// Lays out an installation in `root` (created with its parents) and answers `root`.
inline std::filesystem::path make_installation(const std::filesystem::path& root,
                                               const InstallationLayout& layout = {}) {
    std::filesystem::create_directories(root / "scripts");
    auto tool = ScratchFolder::write_file(root / "bin" / "hollowmere", layout.tool);
    std::filesystem::permissions(tool, std::filesystem::perms::owner_all, std::filesystem::perm_options::add);
    if (layout.ready)
        ScratchFolder::write_file(root / "local" / "db" / "hollowmere.sqlite", "");
    if (layout.site_env)
        ScratchFolder::write_file(root / "config" / "site.env", *layout.site_env);
    return root;
}

} // namespace test
