// Starting the import worker against the reference kit's real worker: the call returns while the worker still
// runs, every start appends to one log, and a worker that fails later is seen only in later snapshots.
#include "common/fifo.h"
#include "common/invoke.h"
#include "sink_installation.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>

namespace {

using support::Json;
using test::ScratchFolder;

Json status_of(const std::filesystem::path& root) {
    auto answer = test::invoke({}, "sink_status", {{"instancePath", root.string()}});
    EXPECT_TRUE(answer.contains("ok")) << answer;
    return answer.contains("ok") ? answer["ok"] : Json::object();
}

bool worker_finished(const std::filesystem::path& root) {
    Json status = status_of(root);
    return status.value("worker_running", true) == false && status["summary"].value("queued", 1) == 0 &&
           status["summary"].value("running", 1) == 0;
}

std::string log_of(const ScratchFolder& scratch) {
    return scratch.read("hollowmere/local/state/sink-worker.log");
}

TEST(ProcessSink, ReturnsAtOnceAndEveryStartAppendsToOneLog) {
    ScratchFolder scratch;
    auto root = test::make_kit_installation(scratch);
    test::set_kit_switch(root, "file-delay", "0");
    Json instance = {{"instancePath", root.string()}};
    ASSERT_FALSE(std::filesystem::exists(root / "local" / "state"));

    // A first run with an empty Sink creates the log folder and the log, and ends by printing its snapshot.
    EXPECT_EQ(test::invoke({}, "process_sink", instance), test::ok(nullptr));
    ASSERT_TRUE(
        test::eventually([&] { return log_of(scratch).find("\"worker_error\"") != std::string::npos; }));
    ASSERT_TRUE(test::eventually([&] { return worker_finished(root); }));
    std::string first_run = log_of(scratch);

    // The worker now stops before its first file until the switch goes, so the calls can only return while it
    // runs; the second start finds it running and says so in the same log.
    test::set_kit_switch(root, "hold-after", "0");
    ScratchFolder::write_file(root / "local" / "sink" / "inbox" / "photo.jpg", "jpeg bytes");
    auto started = std::chrono::steady_clock::now();
    auto answers = test::invoke_calls({}, {{"process_sink", instance}, {"process_sink", instance}});
    auto elapsed = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(answers, (std::vector<Json>{test::ok(nullptr), test::ok(nullptr)}));
    // The held worker would keep a waiting call for ten minutes; a loaded machine needs some seconds per
    // call.
    EXPECT_LT(elapsed, std::chrono::seconds(60)) << "process_sink waited for the worker";

    EXPECT_TRUE(test::eventually([&] { return status_of(root).value("worker_running", false); }));
    EXPECT_TRUE(test::eventually(
        [&] { return log_of(scratch).find("an import worker is already running") != std::string::npos; }));
    test::clear_kit_switch(root, "hold-after");
    ASSERT_TRUE(test::eventually([&] { return worker_finished(root); }));

    std::string log = log_of(scratch);
    EXPECT_EQ(log.substr(0, first_run.size()), first_run) << "an earlier run's lines were lost";
    // Standard error (the worker's progress lines) and standard output (its closing snapshot) share the file.
    EXPECT_NE(log.find("sink: batch 1: 1 job(s)", first_run.size()), std::string::npos) << log;
    EXPECT_NE(log.find("\"sink_path\"", first_run.size()), std::string::npos) << log;
    Json status = status_of(root);
    ASSERT_EQ(status["jobs"].size(), 1u) << status;
    EXPECT_EQ(status["jobs"][0]["status"], "complete");
    EXPECT_TRUE(std::filesystem::exists(root / "local" / "archive" / "files" / "photo.jpg"));
}

TEST(ProcessSink, AWorkerThatFailsLaterShowsUpAsWorkerError) {
    ScratchFolder scratch;
    auto root = test::make_kit_installation(scratch);
    test::set_kit_switch(root, "file-delay", "0");
    test::set_kit_switch(root, "worker-fail", "1");
    ScratchFolder::write_file(root / "local" / "sink" / "inbox" / "beach.jpg", "jpeg bytes");

    EXPECT_EQ(test::invoke({}, "process_sink", {{"instancePath", root.string()}}), test::ok(nullptr));
    Json status;
    ASSERT_TRUE(test::eventually([&] {
        status = status_of(root);
        return !status.value("worker_running", true) && !status.value("worker_error", "").empty();
    }));
    std::string message = "Import stopped while copying beach.jpg: simulated failure (worker-fail switch).";
    EXPECT_EQ(status["worker_error"], message);
    EXPECT_NE(log_of(scratch).find(message), std::string::npos);
}

// The person (or the system, short of memory) ends the worker between two files: the next snapshot says the
// worker stopped, so the page can offer to start it again. A worker that is killed outright cannot write its
// own message; its unfinished job speaks for it.
TEST(ProcessSink, AWorkerKilledMidImportShowsUpAsWorkerError) {
    struct Row {
        const char* name;
        int signal;
    };
    for (const Row& row : {Row{"asked to stop", SIGTERM}, Row{"killed outright", SIGKILL}}) {
        SCOPED_TRACE(row.name);
        ScratchFolder scratch;
        auto root = test::make_kit_installation(scratch);
        test::set_kit_switch(root, "file-delay", "0");
        test::set_kit_switch(root, "hold-after", "1");
        ScratchFolder::write_file(root / "local" / "sink" / "inbox" / "beach.jpg", "jpeg bytes");
        ScratchFolder::write_file(root / "local" / "sink" / "inbox" / "dunes.jpg", "more jpeg bytes");

        EXPECT_EQ(test::invoke({}, "process_sink", {{"instancePath", root.string()}}), test::ok(nullptr));
        Json status;
        ASSERT_TRUE(test::eventually([&] {
            status = status_of(root);
            return status.value("worker_running", false) && status["jobs"].size() == 1 &&
                   status["jobs"][0].value("processed_files", 0) == 1;
        })) << status;
        auto pid = std::stoi(scratch.read("hollowmere/local/state/sink-worker.pid"));
        ASSERT_GT(pid, 0);
        ASSERT_EQ(::kill(pid, row.signal), 0);

        ASSERT_TRUE(test::eventually([&] {
            status = status_of(root);
            return !status.value("worker_running", true);
        })) << status;
        EXPECT_EQ(status["worker_error"], "The import worker was stopped before it finished.");
        EXPECT_EQ(status["jobs"][0]["processed_files"], 1);
    }
}

TEST(ProcessSink, ReportsALogThatCannotBePrepared) {
    struct Row {
        const char* name;
        std::filesystem::path blocker;
        std::string message;
    };
    const std::vector<Row> rows = {
        {"the log folder's place holds a file", "local/state",
         "Could not prepare the import worker: Not a directory"},
        {"the log's place holds a folder", "local/state/sink-worker.log/inner",
         "Could not start the import log: Is a directory"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ScratchFolder scratch;
        auto root = test::make_fixture_installation(scratch, "sink_answers_from_files.py");
        test::script_answer(root, "ensure", R"({"sink_path": "/archive/inbox"})");
        ScratchFolder::write_file(root / row.blocker, "in the way");
        EXPECT_EQ(test::invoke({}, "process_sink", {{"instancePath", root.string()}}),
                  test::error(row.message));
    }
}

TEST(ProcessSink, AFifoInTheLogsPlaceIsRefusedAtOnce) {
    ScratchFolder scratch;
    auto root = test::make_fixture_installation(scratch, "sink_answers_from_files.py");
    test::script_answer(root, "ensure", R"({"sink_path": "/archive/inbox"})");
    auto fifo = test::make_fifo(root / "local/state/sink-worker.log");
    support::Json answer;
    EXPECT_TRUE(test::finishes_despite_fifos(
        {fifo}, [&] { answer = test::invoke({}, "process_sink", {{"instancePath", root.string()}}); }))
        << "process_sink waited for a reader of its log";
    EXPECT_EQ(answer, test::error("Could not start the import log: No such device or address"));
}

} // namespace
