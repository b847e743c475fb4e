// complete_setup's progress, followed from another thread while the setup runs: the reference kit's tools
// wait at a gate (the kit's step-gate switch) until the test has seen their step running, so every state is
// observed without depending on how fast anything is. Cancelling stops the running tool's process group.
#include "commands/command_runner.h"
#include "common/environment.h"
#include "common/kit_installation.h"
#include "common/scratch.h"
#include "setup/kit_repository.h"
#include "setup/loopback_ssh.h"
#include "setup/setup_steps.h"
#include "setup/task_progress.h"

#include <gtest/gtest.h>

#include <chrono>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using setup::ProgressSnapshot;
using setup::TaskProgress;

const std::vector<std::string> installation_labels = {
    "Downloading Hollowmere", "Creating the Python environment", "Installing Python packages",
    "Preparing private folders", "Creating the database"};
const std::vector<std::string> local_only_labels = {
    "Writing the site configuration", "Building your portal pages", "Installing recommended apps",
    "Starting the background jobs"};

std::vector<std::string> joined(std::vector<std::string> first, const std::vector<std::string>& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

std::vector<std::string> labels(const ProgressSnapshot& snapshot) {
    std::vector<std::string> all;
    for (const setup::ProgressStep& step : snapshot.steps)
        all.emplace_back(setup::step_label(step.step));
    return all;
}

// One word per step, in order: "done done running waiting ...".
std::string states(const ProgressSnapshot& snapshot) {
    std::string all;
    for (const setup::ProgressStep& step : snapshot.steps)
        all += (all.empty() ? "" : " ") + std::string(setup::state_name(step.state));
    return all;
}

std::string repeated(const std::string& word, size_t count) {
    std::string all;
    for (size_t i = 0; i < count; ++i)
        all += (all.empty() ? "" : " ") + word;
    return all;
}

bool contains(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Every snapshot of a setup reads: finished steps, then at most the one that runs (or ended the setup),
// then waiting ones.
void expect_in_order(const ProgressSnapshot& snapshot) {
    size_t index = 0;
    auto at = [&] { return snapshot.steps[index].state; };
    using setup::StepState;
    while (index < snapshot.steps.size() && (at() == StepState::done || at() == StepState::skipped))
        ++index;
    if (index < snapshot.steps.size() &&
        (at() == StepState::running || at() == StepState::failed || at() == StepState::cancelled))
        ++index;
    while (index < snapshot.steps.size() && at() == StepState::waiting)
        ++index;
    EXPECT_EQ(index, snapshot.steps.size()) << "out of order: " << states(snapshot);
}

// A setup on a thread of its own, with the progress the test reads.
class SetupRun {
  public:
    explicit SetupRun(const setup::SetupRequest& request)
        : m_answer(std::async(std::launch::async, [this, request] {
              auto result = setup::complete_setup(request, m_progress);
              return result ? std::string() : result.error();
          })) {}
    ~SetupRun() {
        if (m_answer.valid())
            m_answer.wait();
    }

    TaskProgress& progress() { return m_progress; }

    // Waits (ten minutes at most) for a snapshot that `wanted` accepts, checking the order of every snapshot
    // seen on the way.
    ProgressSnapshot wait_for(const std::string& what,
                              const std::function<bool(const ProgressSnapshot&)>& wanted) {
        auto deadline = std::chrono::steady_clock::now() + 600s;
        for (;;) {
            auto snapshot = m_progress.snapshot();
            if (snapshot) {
                expect_in_order(*snapshot);
                if (wanted(*snapshot))
                    return *snapshot;
            }
            if (std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << "never saw " << what
                              << "; last: " << (snapshot ? states(*snapshot) : "none");
                return snapshot.value_or(ProgressSnapshot{});
            }
            std::this_thread::sleep_for(5ms);
        }
    }

    // The setup's message, or "" when it succeeded.
    std::string answer() { return m_answer.get(); }

  private:
    TaskProgress m_progress;
    std::future<std::string> m_answer;
};

// The folders of /proc that stand for processes.
std::vector<fs::path> process_folders() {
    std::vector<fs::path> folders;
    for (const fs::directory_entry& entry : fs::directory_iterator("/proc")) {
        std::string name = entry.path().filename().string();
        if (!name.empty() && name.find_first_not_of("0123456789") == std::string::npos)
            folders.push_back(entry.path());
    }
    return folders;
}

// The process groups of every live (not yet ended) process on this machine.
std::vector<pid_t> live_process_groups() {
    std::vector<pid_t> groups;
    for (const fs::path& folder : process_folders()) {
        std::ifstream stat(folder / "stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        size_t name_end = text.rfind(')');
        if (name_end == std::string::npos)
            continue;
        std::istringstream fields(text.substr(name_end + 2));
        char state = 0;
        pid_t parent = 0, group = 0;
        fields >> state >> parent >> group;
        if (state != 'Z' && state != 'X')
            groups.push_back(group);
    }
    return groups;
}

// The process group of the process whose command line mentions `text`, or 0.
pid_t group_of_process_mentioning(const std::string& text) {
    for (const fs::path& folder : process_folders()) {
        std::ifstream command_line(folder / "cmdline");
        std::string arguments((std::istreambuf_iterator<char>(command_line)),
                              std::istreambuf_iterator<char>());
        if (arguments.find(text) == std::string::npos)
            continue;
        pid_t pid = std::atoi(folder.filename().c_str());
        if (pid > 0 && pid != ::getpid())
            return ::getpgid(pid);
    }
    return 0;
}

class TaskProgressTest : public ::testing::Test {
  protected:
    test::ScratchFolder scratch;
    fs::path home = scratch.make_folder("home");
    fs::path gate = scratch.make_folder("gate");
    test::KitRepository kit = test::make_kit_repository(scratch.make_folder("kit"));
    std::optional<test::ScopedEnvironment> environment;

    void use_environment(test::Environment extra = {}) {
        test::Environment changes = test::git_environment(kit.git_config);
        changes.insert(changes.end(), {{"HOME", home.string()},
                                       {"LC_ALL", "C"},
                                       {"PIP_NO_INDEX", "1"},
                                       {"PIP_DISABLE_PIP_VERSION_CHECK", "1"},
                                       {"HOLLOWMERE_KIT_STEP_GATE", gate.string()}});
        changes.insert(changes.end(), extra.begin(), extra.end());
        environment.reset();
        environment.emplace(changes);
    }

    void open_gate(const std::string& tool) { test::ScratchFolder::write_file(gate / tool, ""); }

    static setup::SetupRequest local_only(const fs::path& installation, std::vector<std::string> apps = {}) {
        setup::SetupRequest request;
        request.instance_path = installation.string();
        request.archive_root = "~/Archive";
        request.recommended_apps = std::move(apps);
        request.local_only = true;
        request.acme_mode = "dns";
        request.wg_port = "51820";
        return request;
    }

    // Waits for the step to run with its kit tool's lines in the tail, checks the steps around it, and lets
    // the tool go on.
    void watch_gated_step(SetupRun& run, const std::string& label, const std::string& tool) {
        auto snapshot = run.wait_for(label + " running", [&](const ProgressSnapshot& seen) {
            for (size_t i = 0; i < seen.steps.size(); ++i) {
                if (setup::step_label(seen.steps[i].step) == label)
                    return seen.steps[i].state == setup::StepState::running &&
                           contains(seen.output, tool + ": working") &&
                           contains(seen.output, tool + ": still working");
            }
            return false;
        });
        EXPECT_TRUE(snapshot.running);
        open_gate(tool);
    }
};

TEST_F(TaskProgressTest, StepsRunInOrderWithTheirToolsOutputAndASecondSetupSkipsTheInstallation) {
    use_environment();
    fs::path installation = home / "Hollowmere";
    {
        SetupRun run(local_only(installation, {"whatsapp"}));
        auto first =
            run.wait_for("the plan", [](const ProgressSnapshot& seen) { return !seen.steps.empty(); });
        EXPECT_EQ(labels(first), joined(installation_labels, local_only_labels));

        watch_gated_step(run, "Preparing private folders", "private-structure");
        watch_gated_step(run, "Creating the database", "db-seed");
        watch_gated_step(run, "Building your portal pages", "build");
        watch_gated_step(run, "Installing recommended apps", "modules");
        watch_gated_step(run, "Starting the background jobs", "launch-agents");
        EXPECT_EQ(run.answer(), "");

        auto last = *run.progress().snapshot();
        EXPECT_FALSE(last.running);
        EXPECT_EQ(states(last), repeated("done", 9));
        // The last tool's own words stay.
        EXPECT_TRUE(contains(last.output, "launch-agents: working")) << testing::PrintToString(last.output);
        EXPECT_LE(last.step_elapsed_ms, last.total_elapsed_ms);
    }
    {
        // Every gate is open now: the second setup runs straight through.
        SetupRun again(local_only(installation));
        EXPECT_EQ(again.answer(), "");
        auto last = *again.progress().snapshot();
        EXPECT_EQ(labels(last), joined(installation_labels, local_only_labels));
        EXPECT_EQ(states(last), "skipped skipped skipped skipped skipped done done done done");
    }
}

TEST_F(TaskProgressTest, CancelStopsTheToolsProcessGroupAFailureShowsItsOutputAndSettingUpAgainFinishes) {
    use_environment();
    fs::path installation = home / "Hollowmere";
    {
        SetupRun run(local_only(installation));
        run.wait_for("the private folders step's tool", [](const ProgressSnapshot& seen) {
            return contains(seen.output, "private-structure: working");
        });
        // The kit's script waits in a loop of sleep children: the whole group has to go.
        pid_t group = group_of_process_mentioning("setup_private_structure.sh");
        ASSERT_GT(group, 0);
        run.progress().cancel();
        EXPECT_EQ(run.answer(), std::string(setup::cancelled_message));
        auto groups = live_process_groups();
        EXPECT_EQ(std::count(groups.begin(), groups.end(), group), 0)
            << "a process of the stopped tool is left";

        auto last = *run.progress().snapshot();
        EXPECT_FALSE(last.running);
        EXPECT_EQ(states(last), "done done done cancelled " + repeated("waiting", 5));
        // Nothing that was done is undone.
        EXPECT_TRUE(fs::is_directory(installation / ".git"));
        EXPECT_TRUE(fs::exists(installation / ".venv" / "bin" / "python3"));
    }
    open_gate("private-structure");
    open_gate("db-seed");
    use_environment({{"HOLLOWMERE_KIT_DB_SEED_FAIL", "1"}});
    {
        SetupRun failing(local_only(installation));
        EXPECT_EQ(failing.answer(), "Could not create the archive database (db-seed-fail switch).");
        auto last = *failing.progress().snapshot();
        EXPECT_EQ(states(last), "skipped skipped done done failed " + repeated("waiting", 4));
        EXPECT_EQ(last.output,
                  std::vector<std::string>{"Could not create the archive database (db-seed-fail switch)."});
    }
    use_environment();
    for (const char* tool : {"build", "modules", "launch-agents"})
        open_gate(tool);
    {
        SetupRun again(local_only(installation));
        EXPECT_EQ(again.answer(), "");
        EXPECT_EQ(states(*again.progress().snapshot()), "skipped skipped " + repeated("done", 7));
        EXPECT_TRUE(fs::is_regular_file(installation / "local" / "db" / "hollowmere.sqlite"));
    }
}

TEST_F(TaskProgressTest, HomeServerStepsAndNoSecretInAnySnapshot) {
    test::LoopbackSshServer server(scratch / "sshd");
    use_environment({{"PATH", server.client().path_variable()}});
    for (const char* tool : {"private-structure", "db-seed", "modules", "launch-agents"})
        open_gate(tool);
    fs::path installation = home / "Hollowmere";
    const std::string password = "correct.horse-9";

    setup::SetupRequest request = local_only(installation);
    request.local_only = false;
    request.server_host = "127.0.0.1";
    request.server_user = server.user();
    request.admin_user = "admin";
    request.admin_email = "admin@example.org";
    request.admin_password = password;
    SetupRun run(request);
    std::vector<std::string> seen_lines;
    run.wait_for("the end", [&](const ProgressSnapshot& seen) {
        seen_lines.insert(seen_lines.end(), seen.output.begin(), seen.output.end());
        return !seen.running;
    });
    EXPECT_EQ(run.answer(), "");
    auto last = *run.progress().snapshot();
    EXPECT_EQ(labels(last),
              joined(installation_labels, {"Writing the site configuration", "Checking the home server",
                                           "Installing recommended apps", "Starting the background jobs",
                                           "Setting up the portal login"}));
    EXPECT_EQ(states(last), repeated("done", 10));
    // The login script's answer is the last tool's output: its password line is cut.
    EXPECT_TRUE(contains(last.output, "ADMIN_USER=admin")) << testing::PrintToString(last.output);
    EXPECT_TRUE(contains(last.output, "ADMIN_PASSWORD=(hidden)")) << testing::PrintToString(last.output);
    seen_lines.insert(seen_lines.end(), last.output.begin(), last.output.end());
    for (const std::string& line : seen_lines)
        EXPECT_EQ(line.find(password), std::string::npos) << line;
}

// Through the command surface, as the page calls it: task_progress and cancel_task answer while
// complete_setup runs (here held at the kit's build tool), and a cancel that arrives then ends the setup and
// the one queued behind it, which never begins a step.
TEST_F(TaskProgressTest, ProgressAndCancelAnswerWhileTheSetupRuns) {
    use_environment();
    fs::path installation = test::make_kit_installation(scratch, "ready");
    auto context = std::make_shared<commands::CommandContext>();
    auto runner = commands::CommandRunner::create(context);
    ASSERT_TRUE(runner) << runner.error();
    auto call = [&](const std::string& name, support::Json arguments = support::Json::object()) {
        auto answer = std::make_shared<std::promise<support::Result<support::Json>>>();
        (*runner)->submit(name, std::move(arguments), [answer](support::Result<support::Json> result) {
            answer->set_value(std::move(result));
        });
        return answer->get_future();
    };
    auto before = call("task_progress").get();
    ASSERT_TRUE(before);
    EXPECT_EQ(*before, support::Json(nullptr)) << "no setup has run yet";

    support::Json request{{"instancePath", installation.string()},
                          {"serverHost", ""},
                          {"serverUser", ""},
                          {"siteUrl", ""},
                          {"archiveRoot", "~/Archive"},
                          {"recommendedApps", support::Json::array()},
                          {"localOnly", true},
                          {"adminUser", ""},
                          {"adminEmail", ""},
                          {"adminPassword", ""},
                          {"domain", ""},
                          {"acmeMode", "dns"},
                          {"dnsProvider", ""},
                          {"dnsEnv", ""},
                          {"wgEnabled", false},
                          {"wgPort", "51820"},
                          {"wgEndpoint", ""}};
    auto setup = call("complete_setup", support::Json{{"request", request}});
    support::Json progress;
    auto deadline = std::chrono::steady_clock::now() + 300s;
    while (std::chrono::steady_clock::now() < deadline) {
        auto answer = call("task_progress").get();
        ASSERT_TRUE(answer) << answer.error();
        progress = *answer;
        if (progress.is_object() && progress.at("output").size() == 2)
            break;
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(progress.at("running"), true);
    EXPECT_EQ(progress.at("steps").at(6),
              (support::Json{{"label", "Building your portal pages"}, {"state", "running"}}));
    EXPECT_EQ(progress.at("output"), (support::Json{"build: working", "build: still working"}));
    std::vector<std::string> keys;
    for (const auto& [key, value] : progress.items())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"running", "steps", "stepElapsedMs", "totalElapsedMs", "output",
                                              "result", "error", "resultShown", "task", "instancePath"}));
    // The same progress follows an installation's update; a setup says it is one and names no installation.
    EXPECT_EQ(progress.at("task"), "setup");
    EXPECT_EQ(progress.at("instancePath"), "");
    EXPECT_EQ(setup.wait_for(0s), std::future_status::timeout) << "the setup waits at the gate";
    auto queued = call("complete_setup", support::Json{{"request", request}});

    auto cancelled = call("cancel_task").get();
    ASSERT_TRUE(cancelled);
    EXPECT_EQ(*cancelled, support::Json(true));
    auto answer = setup.get();
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), setup::cancelled_message);
    auto queued_answer = queued.get();
    ASSERT_FALSE(queued_answer);
    EXPECT_EQ(queued_answer.error(), setup::cancelled_message);
    auto after = call("task_progress").get();
    ASSERT_TRUE(after);
    EXPECT_EQ(after->at("running"), false);
    for (const auto& step : after->at("steps"))
        EXPECT_TRUE(step.at("state") == "skipped" || step.at("state") == "waiting")
            << "the queued setup ran no step: " << after->dump();
    // A cancel while no setup runs or waits does nothing, and says so.
    auto idle = call("cancel_task").get();
    ASSERT_TRUE(idle);
    EXPECT_EQ(*idle, support::Json(false));
}

// A cancel that arrives while a setup waits for its turn or is starting is kept for it: the setup answers
// the cancellation at once and starts no tool. Once that setup has answered, nothing is kept.
TEST_F(TaskProgressTest, ACancelBeforeTheSetupBeginsEndsItAtOnce) {
    use_environment();
    fs::path installation = home / "Hollowmere";
    TaskProgress progress;
    EXPECT_FALSE(progress.cancel()) << "nothing on its way";
    progress.expect();
    EXPECT_TRUE(progress.cancel());
    auto answer = setup::complete_setup(local_only(installation), progress);
    progress.settle();
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), setup::cancelled_message);
    EXPECT_EQ(states(*progress.snapshot()), repeated("waiting", 9));
    EXPECT_FALSE(fs::exists(installation / ".git")) << "no tool ran";

    EXPECT_FALSE(progress.cancel());
    progress.expect();
    progress.begin({});
    EXPECT_FALSE(progress.cancelled()) << "the next setup starts afresh";
    progress.end();
    progress.settle();
}

// The tail itself: at most twelve lines, progress redrawn in place, secrets and password lines hidden,
// and a cancel while nothing runs changes nothing.
TEST(TaskProgress, TailOfTheRunningTool) {
    TaskProgress progress;
    EXPECT_FALSE(progress.snapshot().has_value());
    progress.cancel();
    EXPECT_FALSE(progress.cancelled());

    progress.begin({"s3cret.Pass", ""});
    progress.plan({setup::TaskStep::download});
    progress.start(setup::TaskStep::download);
    progress.started(::getpid());
    for (int i = 1; i <= 14; ++i)
        progress.line("line " + std::to_string(i), false);
    progress.line("Receiving objects:  10%", true);
    progress.line("Receiving objects:  90%", true);
    progress.line("Receiving objects: 100%, done.", false);
    progress.line("   ", false);
    progress.line("the password s3cret.Pass and s3cret.Pass again", false);
    progress.line("ADMIN_PASSWORD=generated-one trailing", false);
    progress.line(std::string("bad \xff byte"), false);
    progress.ended();
    auto snapshot = progress.snapshot();
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->output,
              (std::vector<std::string>{"line 7", "line 8", "line 9", "line 10", "line 11", "line 12",
                                        "line 13", "line 14", "Receiving objects: 100%, done.",
                                        "the password (hidden) and (hidden) again", "ADMIN_PASSWORD=(hidden)",
                                        "bad \xEF\xBF\xBD byte"}));
    EXPECT_TRUE(snapshot->running);
    EXPECT_EQ(states(*snapshot), "running");
    EXPECT_EQ(setup::to_json(*snapshot).at("steps"),
              support::Json::parse(R"([{"label":"Downloading Hollowmere","state":"running"}])"));
}

// How the last setup ended, as a page that reloaded reads it: nothing while it runs, then its result with
// the admin password until the page has shown it once, or its failure; the next setup starts afresh.
TEST(TaskProgress, KeepsTheEndUntilThePageHasShownIt) {
    const support::Json result = support::Json::parse(
        R"({"url":"http://nas.lan","instancePath":"/home/me/Hollowmere","warnings":["w"],)"
        R"("adminCredentials":{"username":"admin","password":"generated-Pass1"}})");
    struct Case {
        std::string name;
        bool fails;
        // What the snapshot says once the setup has answered, before and after the page has shown it.
        std::string before;
        std::string after;
    };
    const std::vector<Case> cases = {
        {"finished", false,
         R"({"result":{"url":"http://nas.lan","instancePath":"/home/me/Hollowmere","warnings":["w"],)"
         R"("adminCredentials":{"username":"admin","password":"generated-Pass1"}},"error":null,"resultShown":false})",
         R"({"result":{"url":"http://nas.lan","instancePath":"/home/me/Hollowmere","warnings":["w"],)"
         R"("adminCredentials":null},"error":null,"resultShown":true})"},
        {"failed", true, R"({"result":null,"error":"git failed.","resultShown":false})",
         R"({"result":null,"error":"git failed.","resultShown":true})"},
    };
    auto end_of = [](const TaskProgress& progress) {
        support::Json answer = setup::to_json(*progress.snapshot());
        return support::Json{{"result", answer.at("result")},
                             {"error", answer.at("error")},
                             {"resultShown", answer.at("resultShown")}};
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        TaskProgress progress;
        progress.begin({});
        progress.mark_shown(); // a late word about an earlier setup
        EXPECT_EQ(end_of(progress),
                  support::Json::parse(R"({"result":null,"error":null,"resultShown":false})"));
        EXPECT_TRUE(progress.snapshot()->running);
        progress.end();
        if (each.fails)
            progress.conclude_failed("git failed.");
        else
            progress.conclude(result);
        EXPECT_EQ(end_of(progress), support::Json::parse(each.before));
        EXPECT_FALSE(progress.snapshot()->running);
        progress.mark_shown();
        EXPECT_EQ(end_of(progress), support::Json::parse(each.after));
        progress.mark_shown();
        EXPECT_EQ(end_of(progress), support::Json::parse(each.after));
        EXPECT_EQ(setup::to_json(*progress.snapshot()).dump().find("generated-Pass1"), std::string::npos);

        progress.begin({});
        EXPECT_EQ(end_of(progress),
                  support::Json::parse(R"({"result":null,"error":null,"resultShown":false})"));
    }
}

} // namespace
