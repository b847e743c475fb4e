// The reference kit as a real git repository, so the guided setup's "git clone" runs for real: the kit is
// copied into a scratch folder, committed, and cloned bare. The built-in core address is redirected to the
// bare repository with git's own url.<base>.insteadOf, in a global config file named by GIT_CONFIG_GLOBAL
// in the environment of the process under test.
#pragma once

#include "common/environment.h"
#include "setup/setup_steps.h"
#include "support/process.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace test {

// Runs a tool the test itself needs and reports its failure with the tool's own words.
inline support::ProcessOutcome run_tool(const std::string& program,
                                        const std::vector<std::string>& arguments) {
    support::ProcessRequest request;
    request.program = program;
    request.arguments = arguments;
    auto outcome = support::run_process(request);
    if (!outcome) {
        ADD_FAILURE() << "Could not start " << program << ": " << outcome.error();
        return {};
    }
    if (!outcome->succeeded())
        ADD_FAILURE() << program << " failed: " << outcome->error_output;
    return *outcome;
}

// git for the test's own preparations: the developer's global and system settings (signing, hooks, default
// branch names) must not change what the kit repository looks like.
inline support::ProcessOutcome run_git(std::vector<std::string> arguments) {
    ScopedEnvironment isolated({{"GIT_CONFIG_GLOBAL", "/dev/null"}, {"GIT_CONFIG_NOSYSTEM", "1"}});
    std::vector<std::string> all{"-c", "user.name=Hollowmere Tests", "-c", "user.email=tests@example.invalid",
                                 "-c", "commit.gpgsign=false",       "-c", "init.defaultBranch=main"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    return run_tool("git", all);
}

struct KitRepository {
    std::filesystem::path bare;       // the kit, committed and cloned bare
    std::filesystem::path git_config; // the file GIT_CONFIG_GLOBAL names
};

// A git config that sends clones of the core project's address to `target` (a path or another address).
inline std::filesystem::path write_redirecting_git_config(const std::filesystem::path& file,
                                                          const std::string& target) {
    std::ofstream stream(file, std::ios::trunc);
    stream << "[url \"" << target << "\"]\n\tinsteadOf = " << setup::core_repository() << "\n";
    return file;
}

// The environment that makes the process under test clone from the kit repository.
inline Environment git_environment(const std::filesystem::path& git_config) {
    return {{"GIT_CONFIG_GLOBAL", git_config.string()}, {"GIT_CONFIG_NOSYSTEM", "1"}};
}

inline KitRepository make_kit_repository(const std::filesystem::path& folder) {
    namespace fs = std::filesystem;
    fs::path source = fs::path(HOLLOWMERE_SOURCE_DIR) / "tests" / "kit";
    fs::path work = folder / "kit-work";
    fs::create_directories(work);
    // What the kit's tools leave behind when someone runs them in the source tree is not part of the kit.
    for (const fs::directory_entry& entry : fs::directory_iterator(source)) {
        std::string name = entry.path().filename().string();
        if (name == ".venv" || name == "build" || name == "local" || name == "config")
            continue;
        fs::copy(entry.path(), work / name, fs::copy_options::recursive);
    }
    run_git({"init", "-q", work.string()});
    run_git({"-C", work.string(), "add", "-A"});
    run_git({"-C", work.string(), "commit", "-q", "-m", "Reference installation kit"});
    KitRepository kit{.bare = folder / "core.git", .git_config = folder / "gitconfig"};
    run_git({"clone", "-q", "--bare", work.string(), kit.bare.string()});
    write_redirecting_git_config(kit.git_config, kit.bare.string());
    return kit;
}

// The test's own clone, for installations that exist before the setup runs.
inline void clone_kit(const KitRepository& kit, const std::filesystem::path& destination) {
    run_git({"clone", "-q", kit.bare.string(), destination.string()});
}

} // namespace test
