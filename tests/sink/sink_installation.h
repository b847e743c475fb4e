// Installations for the Sink tests, laid out inside a scratch folder: a copy of the reference kit with its
// real Sink script and import worker, or the bare layout with one of the purpose-made Sink scripts from
// fixtures/.
#pragma once

#include "common/installation.h"
#include "common/kit_installation.h"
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
