// Installations copied from the reference kit, for any test that needs the kit's real tools. The interpreter
// is a link to this machine's own Python, as a test run has no venv.
#pragma once

#include "common/scratch.h"
#include "support/process.h"
#include "support/text.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace test {

// The real interpreter behind `python3` on the search path (not a launcher script in front of it).
inline std::filesystem::path system_python() {
    static const std::filesystem::path found = [] {
        auto outcome = support::run_process({.program = "python3",
                                             .arguments = {"-c", "import sys; print(sys.executable)"},
                                             .working_folder = std::nullopt,
                                             .input = std::nullopt});
        if (!outcome || !outcome->succeeded()) {
            ADD_FAILURE() << "python3 is needed for the Sink tests";
            return std::filesystem::path("/usr/bin/python3");
        }
        return std::filesystem::path(std::string(support::trim(outcome->output)));
    }();
    return found;
}

inline void link_interpreter(const std::filesystem::path& root) {
    std::filesystem::create_directories(root / ".venv" / "bin");
    std::filesystem::create_symlink(system_python(), root / ".venv" / "bin" / "python3");
}

// A ready installation copied from the reference kit (its Sink is local/sink/inbox).
inline std::filesystem::path make_kit_installation(const ScratchFolder& scratch,
                                                   const std::string& name = "hollowmere") {
    auto root = scratch / name;
    std::filesystem::copy(std::filesystem::path(HOLLOWMERE_TEST_DATA) / "kit", root,
                          std::filesystem::copy_options::recursive |
                              std::filesystem::copy_options::copy_symlinks);
    link_interpreter(root);
    // An empty file is an empty SQLite database; the worker creates its tables when it opens it.
    ScratchFolder::write_file(root / "local" / "db" / "hollowmere.sqlite", "");
    return root;
}

// Turns a kit switch on (config/kit/NAME holding `value`), written through a rename because a running worker
// reads it.
inline void set_kit_switch(const std::filesystem::path& root, const std::string& name,
                           const std::string& value) {
    auto folder = root / "config" / "kit";
    ScratchFolder::write_file(folder / ("." + name + ".new"), value);
    std::filesystem::rename(folder / ("." + name + ".new"), folder / name);
}

inline void clear_kit_switch(const std::filesystem::path& root, const std::string& name) {
    std::filesystem::remove(root / "config" / "kit" / name);
}

} // namespace test
