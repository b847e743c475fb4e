// Installations for the Sink tests, laid out inside a scratch folder: a copy of the reference kit with its
// real Sink script and import worker, or the bare layout with one of the purpose-made Sink scripts from
// fixtures/. The interpreter is a link to this machine's own Python, as a test run has no venv.
#pragma once

#include "common/installation.h"
#include "common/scratch.h"
#include "support/process.h"
#include "support/text.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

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

// A ready installation whose scripts/sink.py is the named script from fixtures/.
inline std::filesystem::path make_fixture_installation(const ScratchFolder& scratch,
                                                       const std::string& script,
                                                       const std::string& name = "hollowmere") {
    auto root = make_installation(scratch / name);
    std::filesystem::copy_file(std::filesystem::path(HOLLOWMERE_TEST_DATA) / "sink" / "fixtures" / script,
                               root / "scripts" / "sink.py");
    link_interpreter(root);
    return root;
}

// Stores what fixtures/sink_answers_from_files.py prints for one subcommand, and how it ends ("signal":
// killed).
inline void script_answer(const std::filesystem::path& root, const std::string& subcommand,
                          const std::string& output, const std::string& error_output = "",
                          const std::string& exit_code = "0") {
    ScratchFolder::write_file(root / "sink-answers" / (subcommand + ".out"), output);
    ScratchFolder::write_file(root / "sink-answers" / (subcommand + ".err"), error_output);
    ScratchFolder::write_file(root / "sink-answers" / (subcommand + ".code"), exit_code);
}

// Polls `condition` until it holds or `seconds` have passed; answers whether it held.
inline bool eventually(const std::function<bool()>& condition, double seconds = 30) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

} // namespace test
