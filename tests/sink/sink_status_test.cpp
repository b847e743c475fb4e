// The Sink script's answers as the page receives them through the command surface: how the script is started,
// which layout problems are reported before it runs, and which outputs count as a status update.
#include "common/invoke.h"
#include "sink_installation.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace {

using support::Json;
using test::ScratchFolder;

// Serves as the script's raw output and, through parsed(), as the expected answer, so the rows
// compare parsed values and not text.
constexpr std::string_view document = R"({"sink_path": "/archive/inbox", "summary": {"batches": 0}})";

// The result is dereferenced without a check, so the text must be valid JSON; callers pass only
// literals written in these tests.
Json parsed(std::string_view text) {
    return *support::parse_json(text);
}

// The middle three fields go unchanged into script_answer(), which stores one file for each. The
// exit code is text because "signal" is accepted beside numbers.
struct ScriptedAnswer {
    const char* name;
    std::string output;
    std::string error_output;
    std::string exit_code;
    Json expected;
};

// With exit code 0 standard output alone decides: exactly one JSON value, with white space allowed
// around it, and standard error is ignored. With any other ending standard output is ignored, even
// a valid document, and the trimmed standard error becomes the message; if trimming leaves
// nothing, the fixed text stands in. So "  first line\nsecond line\n\n" loses its outer white
// space but keeps the inner line break, and the lone byte FF arrives as EF BF BD, the UTF-8 form
// of the replacement character.
TEST(SinkStatus, ReadsExactlyOneJsonValueOrTheFailureOfTheScript) {
    const std::string invalid = "The Sink returned an invalid status update.";
    const std::string silent = "The Sink could not start.";
    const std::vector<ScriptedAnswer> rows = {
        {"a document", std::string(document), "", "0", test::ok(parsed(document))},
        {"a document followed by white space", std::string(document) + "\n\t \r\n", "", "0",
         test::ok(parsed(document))},
        {"white space before a document", "\n   " + std::string(document), "", "0",
         test::ok(parsed(document))},
        {"a value that is not an object", "42\n", "", "0", test::ok(42)},
        {"null", "null", "", "0", test::ok(nullptr)},
        {"warnings on standard error of a successful run", std::string(document), "warning: slow disk\n", "0",
         test::ok(parsed(document))},
        {"a document followed by a log line", std::string(document) + "\nsink: scanned 3 files\n", "", "0",
         test::error(invalid)},
        {"text that is not JSON", "Sink is fine\n", "", "0", test::error(invalid)},
        {"no output at all", "", "", "0", test::error(invalid)},
        {"two documents", std::string(document) + std::string(document), "", "0", test::error(invalid)},
        {"a byte-order mark before the document", "\xEF\xBB\xBF" + std::string(document), "", "0",
         test::error(invalid)},
        {"a failure with white space only", std::string(document), " \n\t\n", "1", test::error(silent)},
        {"a failure with a message and a line break", "", "The Sink is busy importing.\n", "1",
         test::error("The Sink is busy importing.")},
        {"a failure with a message of two lines", "", "  first line\nsecond line\n\n", "2",
         test::error("first line\nsecond line")},
        {"a failure with a message that is not UTF-8", "", "Bad \xFF byte\n", "1",
         test::error("Bad \xEF\xBF\xBD byte")},
        {"a script killed by a signal", "", "", "signal", test::error(silent)},
        {"a script killed by a signal after a message", std::string(document), "Worker crashed.\n", "signal",
         test::error("Worker crashed.")},
    };
    // One installation per row, all asked in one run of the driver.
    ScratchFolder scratch;
    std::vector<test::Call> calls;
    for (size_t index = 0; index < rows.size(); ++index) {
        // The row index names the installation folder, so all of them fit in one scratch folder
        // without sharing answer files.
        auto root =
            test::make_fixture_installation(scratch, "sink_answers_from_files.py", std::to_string(index));
        test::script_answer(root, "status", rows[index].output, rows[index].error_output,
                            rows[index].exit_code);
        calls.push_back({"sink_status", {{"instancePath", root.string()}}});
    }
    auto answers = test::invoke_calls({}, calls);
    // Stops the test here on a wrong count, because the loop below indexes the answers by row and
    // would read past the end of a shorter list.
    ASSERT_EQ(answers.size(), rows.size());
    for (size_t index = 0; index < rows.size(); ++index) {
        SCOPED_TRACE(rows[index].name);
        EXPECT_EQ(answers[index], rows[index].expected);
    }
}

// The call is given a folder other than the installation, so a working folder equal to the root
// shows that the script was placed there and did not simply inherit the caller's.
TEST(SinkStatus, StartsTheScriptInTheInstallationWithItsArgumentsAndNoInput) {
    ScratchFolder scratch;
    auto root = test::make_fixture_installation(scratch, "sink_echoes_its_call.py");
    auto answer = test::invoke({{"HOLLOWMERE_SINK_TEST_MARKER", "inherited"}}, "sink_status",
                               {{"instancePath", root.string()}}, scratch.make_folder("elsewhere"));

    // Unknown keys come through unchanged and in the order the script printed them.
    Json expected = Json::object();
    // The keys are neither sorted here nor in the script's output: zeta comes first and alpha
    // last, so an answer that passed through a sorting container would not match.
    expected["zeta_unknown"] = parsed(R"({"nested": [3, 1, 2], "flag": null})");
    expected["sink_path"] = (root / "inbox").string();
    expected["arguments"] = {(root / "scripts" / "sink.py").string(), "status", "--json"};
    expected["working_folder"] = root.string();
    expected["stdin"] = "";
    expected["marker"] = "inherited";
    expected["alpha_unknown"] = 1.5;
    ASSERT_TRUE(answer.contains("ok")) << answer;
    // Comparing the serialized text makes the order of the keys part of the check.
    EXPECT_EQ(support::to_json_text(answer["ok"]), support::to_json_text(expected));
}

// Runs the kit's real script on a fresh installation, so only fields with a predictable value are
// compared: nothing has been dropped or started yet, hence no jobs and no running worker.
TEST(SinkStatus, PassesTheKitSnapshotThrough) {
    ScratchFolder scratch;
    auto root = test::make_kit_installation(scratch);
    auto answer = test::invoke({}, "sink_status", {{"instancePath", root.string()}});
    ASSERT_TRUE(answer.contains("ok")) << answer;
    EXPECT_EQ(answer["ok"]["sink_path"], (root / "local" / "sink" / "inbox").string());
    EXPECT_EQ(answer["ok"]["worker_running"], false);
    EXPECT_EQ(answer["ok"]["jobs"], Json::array());
}

// The damage is a plain function pointer, so the lambdas in the rows cannot capture anything and
// must work from the root they receive.
struct BrokenLayout {
    const char* name;
    void (*damage)(const std::filesystem::path& root);
    std::string message;
};

// Every Sink command checks the installation and the script's layout before it runs anything, in the same
// order.
TEST(SinkCommands, ReportLayoutProblemsBeforeRunningTheScript) {
    const std::string no_python = "Hollowmere's local Python environment is missing.";
    const std::string no_script = "This Hollowmere installation needs an update before it can import files.";
    const std::vector<BrokenLayout> rows = {
        {"no interpreter", [](const auto& root) { std::filesystem::remove_all(root / ".venv"); }, no_python},
        {"no interpreter and no script",
         [](const auto& root) {
             // With both files gone the interpreter's message must win, which pins the order of
             // the two checks.
             std::filesystem::remove_all(root / ".venv");
             std::filesystem::remove(root / "scripts" / "sink.py");
         },
         no_python},
        {"an interpreter that is a folder",
         [](const auto& root) {
             // The name has to be freed before a folder can take it. A check for mere existence
             // would accept the folder, so this row demands a look at the file type.
             std::filesystem::remove(root / ".venv" / "bin" / "python3");
             std::filesystem::create_directory(root / ".venv" / "bin" / "python3");
         },
         no_python},
        {"an interpreter link that leads nowhere",
         [](const auto& root) {
             // Nothing creates "gone", so the link itself exists but following it fails, and that
             // counts as a missing interpreter.
             std::filesystem::remove(root / ".venv" / "bin" / "python3");
             std::filesystem::create_symlink(root / "gone", root / ".venv" / "bin" / "python3");
         },
         no_python},
        {"no script", [](const auto& root) { std::filesystem::remove(root / "scripts" / "sink.py"); },
         no_script},
        {"a script that is a folder",
         [](const auto& root) {
             std::filesystem::remove(root / "scripts" / "sink.py");
             std::filesystem::create_directory(root / "scripts" / "sink.py");
         },
         no_script},
        {"an interpreter that cannot be executed",
         [](const auto& root) {
             std::filesystem::remove(root / ".venv" / "bin" / "python3");
             // A regular file is in place, so this is not reported as a missing interpreter; the
             // message carries the system's reason for refusing to execute it.
             ScratchFolder::write_file(root / ".venv" / "bin" / "python3", "not a program\n");
         },
         "Could not read the Sink: Permission denied"},
        {"no database",
         [](const auto& root) { std::filesystem::remove(root / "local" / "db" / "hollowmere.sqlite"); },
         "This Hollowmere installation is not ready yet."},
    };
    ScratchFolder scratch;
    // The dropped file really exists, so an error from stage_sink_files cannot be blamed on its
    // source.
    auto dropped = scratch.write("photo.jpg", "jpeg bytes");
    std::vector<std::filesystem::path> roots;
    std::vector<test::Call> calls;
    for (size_t index = 0; index < rows.size(); ++index) {
        auto root = test::make_kit_installation(scratch, std::to_string(index));
        // The damage is done while the calls are only being collected; they all run later, in one
        // go, so each root is kept for the checks on disk.
        rows[index].damage(root);
        roots.push_back(root);
        Json instance = {{"instancePath", root.string()}};
        calls.push_back({"sink_status", instance});
        calls.push_back({"open_sink", instance});
        calls.push_back({"process_sink", instance});
        calls.push_back({"stage_sink_files",
                         {{"instancePath", root.string()}, {"paths", Json::array({dropped.string()})}}});
    }
    auto answers = test::invoke_calls({}, calls);
    // Each row adds four calls in a fixed order, so command c of row r is answer 4 * r + c:
    // process_sink (2) of the third row (2) is answer 10.
    ASSERT_EQ(answers.size(), 4 * rows.size());
    for (size_t index = 0; index < rows.size(); ++index) {
        SCOPED_TRACE(rows[index].name);
        for (size_t command = 0; command < 4; ++command)
            EXPECT_EQ(answers[4 * index + command], test::error(rows[index].message))
                << calls[4 * index + command].command;
        EXPECT_FALSE(std::filesystem::exists(roots[index] / "local" / "sink")) << "the script ran";
        EXPECT_FALSE(std::filesystem::exists(roots[index] / "local" / "state")) << "the worker was prepared";
    }
}

// Each scripted document is valid JSON with exit code 0, so the error comes from checking the path
// and not from running the script or parsing its output. Both commands that use the path must
// refuse it alike.
TEST(SinkCommands, NeedAStringSinkPathFromEnsure) {
    const std::vector<std::pair<const char*, std::string>> documents = {
        {"a number", R"({"sink_path": 42})"},
        {"no sink_path", R"({"summary": {}})"},
        {"a document that is not an object", R"(["/archive/inbox"])"},
        // The path goes to the file browser as its argument: relative, it could be read as an option.
        {"a relative path", R"({"sink_path": "local/sink/inbox"})"},
        {"a relative path that is an option", R"({"sink_path": "--help"})"},
    };
    for (const auto& [name, ensure_answer] : documents) {
        SCOPED_TRACE(name);
        // A new scratch folder for each row lets the installation keep its default name; copying
        // the script onto an existing one would fail.
        ScratchFolder scratch;
        auto root = test::make_fixture_installation(scratch, "sink_answers_from_files.py");
        test::script_answer(root, "ensure", ensure_answer);
        auto dropped = scratch.write("photo.jpg", "jpeg bytes");
        auto answers = test::invoke_calls(
            {}, {{"open_sink", {{"instancePath", root.string()}}},
                 {"stage_sink_files",
                  {{"instancePath", root.string()}, {"paths", Json::array({dropped.string()})}}}});
        ASSERT_EQ(answers.size(), 2u);
        EXPECT_EQ(answers[0], test::error("The Sink path is unavailable."));
        EXPECT_EQ(answers[1], test::error("The Sink path is unavailable."));
    }
}

// The script's own message must reach the caller without its line break, and the absent state
// folder shows that processing went no further than the failed "ensure".
TEST(SinkCommands, ProcessSinkStopsWhenEnsureFails) {
    ScratchFolder scratch;
    auto root = test::make_fixture_installation(scratch, "sink_answers_from_files.py");
    test::script_answer(root, "ensure", "", "The Sink folder is on a disk that is not mounted.\n", "1");
    EXPECT_EQ(test::invoke({}, "process_sink", {{"instancePath", root.string()}}),
              test::error("The Sink folder is on a disk that is not mounted."));
    EXPECT_FALSE(std::filesystem::exists(root / "local" / "state"));
}

} // namespace
