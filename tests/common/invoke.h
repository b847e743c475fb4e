// Drives the real command surface through hollowmere-invoke (named by HOLLOWMERE_INVOKE), the same
// dispatcher the page reaches, in a child whose environment the test chooses.
#pragma once

#include "common/environment.h"
#include "support/json.h"
#include "support/process.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace test {

struct Call {
    std::string command;
    support::Json args = support::Json::object();
};

// Runs the calls in one hollowmere-invoke process, one line each, and answers the parsed answer lines:
// {"ok": RESULT} or {"error": MESSAGE}. The child starts from clean_environment() with `changes` applied
// after it (so a change may set a variable the clean start removes), through env(1) because the process
// runner passes the application's environment on unchanged. `working_folder` unset: the test's own.
inline std::vector<support::Json> invoke_calls(const Environment& changes, const std::vector<Call>& calls,
                                               std::optional<std::filesystem::path> working_folder = {}) {
    const char* binary = std::getenv("HOLLOWMERE_INVOKE");
    if (!binary || !*binary) {
        ADD_FAILURE() << "HOLLOWMERE_INVOKE names no hollowmere-invoke binary";
        return {};
    }
    support::ProcessRequest request{
        .program = "env", .arguments = {}, .working_folder = working_folder, .input = std::string()};
    Environment all = clean_environment();
    all.insert(all.end(), changes.begin(), changes.end());
    for (const EnvironmentChange& change : all) {
        if (change.value) {
            request.arguments.push_back(change.name + "=" + *change.value);
        } else {
            request.arguments.push_back("-u");
            request.arguments.push_back(change.name);
        }
    }
    request.arguments.push_back(std::filesystem::absolute(binary).string());
    for (const Call& call : calls)
        *request.input +=
            support::to_json_text(support::Json{{"command", call.command}, {"args", call.args}}) + "\n";

    auto outcome = support::run_process(request);
    if (!outcome) {
        ADD_FAILURE() << "Could not start hollowmere-invoke: " << outcome.error();
        return {};
    }
    if (!outcome->succeeded())
        ADD_FAILURE() << "hollowmere-invoke failed: " << outcome->error_output;
    std::vector<support::Json> answers;
    std::istringstream lines(outcome->output);
    for (std::string line; std::getline(lines, line);) {
        auto parsed = support::parse_json(line);
        if (!parsed) {
            ADD_FAILURE() << "hollowmere-invoke answered a line that is not JSON: " << line;
            continue;
        }
        answers.push_back(std::move(*parsed));
    }
    EXPECT_EQ(answers.size(), calls.size()) << "stderr: " << outcome->error_output;
    return answers;
}

// One call; answers {"ok": RESULT} or {"error": MESSAGE} (null when the driver itself failed).
inline support::Json invoke(const Environment& changes, std::string_view command,
                            const support::Json& args = support::Json::object(),
                            std::optional<std::filesystem::path> working_folder = {}) {
    auto answers = invoke_calls(changes, {Call{std::string(command), args}}, std::move(working_folder));
    return answers.empty() ? support::Json() : answers.front();
}

inline support::Json ok(support::Json result) {
    return support::Json{{"ok", std::move(result)}};
}

inline support::Json error(std::string_view message) {
    return support::Json{{"error", message}};
}

} // namespace test
