// git never hangs on an upstream and never asks anyone: an http upstream that takes the connection and never
// answers ends at the stall deadline or the overall one, with nothing of git left running, and also when the
// application dies meanwhile; an ssh upstream whose host key is not yet known fails at once without starting
// any askpass program, while the person's own ssh command still applies.
#include "common/environment.h"
#include "common/scratch.h"
#include "setup/loopback_ssh.h"
#include "support/files.h"
#include "update/installation_git.h"
#include "update/update_check.h"
#include "update/update_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::processes_naming;
using test::RunningInvoke;
using test::SilentIndex;
using test::Upstream;
using update::CheckTiming;

constexpr std::int64_t now = 1'800'000'000;

// The deadlines the product uses, back after the test.
struct Deadlines {
    explicit Deadlines(update::NetworkDeadlines shortened) { update::set_network_deadlines(shortened); }
    ~Deadlines() { update::set_network_deadlines({}); }
};

struct SilentCase {
    std::string name;
    update::NetworkDeadlines deadlines;
    // The reason, from the upstream's address.
    std::function<std::string(const std::string&)> reason;
};

TEST(UpdateNetwork, AnUpstreamThatNeverAnswersEndsAtTheDeadlineAndLeavesNoProcess) {
    const std::vector<SilentCase> cases{
        {"no bytes for the stall time",
         {.stalled = 2s, .total = 600s},
         [](const std::string& address) {
             return "Could not reach this installation's upstream: fatal: unable to access '" + address +
                    "/': Operation too slow. Less than 1 bytes/sec transferred the last 2 seconds";
         }},
        {"the overall time",
         {.stalled = 600s, .total = 2s},
         [](const std::string&) {
             return std::string("Could not reach this installation's upstream: git did not finish within 2 "
                                "seconds, so Hollowmere stopped it.");
         }},
    };
    for (const SilentCase& each : cases) {
        SCOPED_TRACE(each.name);
        Upstream upstream;
        SilentIndex silent;
        test::ScopedEnvironment no_proxy({{"http_proxy", std::nullopt}, {"HTTP_PROXY", std::nullopt}});
        std::string address = "http://127.0.0.1:" + std::to_string(silent.port()) + "/core.git";
        test::run_git({"-C", upstream.installation.string(), "remote", "set-url", "origin", address});
        Deadlines deadlines(each.deadlines);
        auto check = update::check_installation_update(upstream.installation.string(), CheckTiming::Now,
                                                       upstream.state, now);
        ASSERT_TRUE(check) << check.error();
        EXPECT_GT(silent.connections(), 0u);
        EXPECT_EQ(check->reason, each.reason(address));
        EXPECT_EQ(check->behind, std::nullopt);
        // The check has returned, and git's helpers went with git.
        EXPECT_EQ(processes_naming(address), std::vector<std::string>{});
    }
}

// The automatic check (no deadline shortened) runs in the application; the application is killed while git
// waits on the upstream, and git and its http helper go with it, long before git's own 30 s would end them.
TEST(UpdateNetwork, GitWaitingOnAnUpstreamDiesWithTheApplication) {
    Upstream upstream;
    SilentIndex silent;
    std::string address = "http://127.0.0.1:" + std::to_string(silent.port()) + "/core.git";
    test::run_git({"-C", upstream.installation.string(), "remote", "set-url", "origin", address});
    test::Environment environment = test::isolated_git();
    environment.push_back({"XDG_STATE_HOME", (upstream.scratch / "state").string()});
    environment.push_back({"http_proxy", std::nullopt});
    environment.push_back({"HTTP_PROXY", std::nullopt});
    RunningInvoke running(environment, "check_installation_update",
                          {{"instancePath", upstream.installation.string()}});
    auto deadline = std::chrono::steady_clock::now() + 300s;
    while (silent.connections() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    ASSERT_GT(silent.connections(), 0u) << "git never asked the upstream";
    ASSERT_FALSE(processes_naming(address).empty());
    running.kill();
    deadline = std::chrono::steady_clock::now() + 20s;
    while (!processes_naming(address).empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    EXPECT_EQ(processes_naming(address), std::vector<std::string>{});
}

struct AskCase {
    std::string name;
    bool key_known;
    std::optional<std::string> reason;
};

TEST(UpdateNetwork, AnSshUpstreamWithAnUnknownHostKeyAsksNothing) {
    const std::vector<AskCase> cases{
        {"a host key not yet known", false,
         "Could not reach this installation's upstream: Host key verification failed."},
        {"a known host key, through the person's own ssh command", true, std::nullopt},
    };
    for (const AskCase& each : cases) {
        SCOPED_TRACE(each.name);
        Upstream upstream;
        test::LoopbackSshServer server(upstream.scratch / "sshd");
        ASSERT_TRUE(server.running());
        fs::path known_hosts = upstream.scratch / "known_hosts";
        test::ScratchFolder::write_file(
            known_hosts,
            each.key_known ? test::ScratchFolder::read_file(upstream.scratch / "sshd" / "known_hosts") : "");
        // An askpass that would say it was started, and everything that would make ssh and git start it.
        fs::path marker = upstream.scratch / "asked";
        fs::path askpass = upstream.scratch / "askpass";
        test::ScratchFolder::write_file(askpass, "#!/bin/sh\ntouch '" + marker.string() + "'\necho yes\n");
        fs::permissions(askpass, fs::perms::owner_all, fs::perm_options::add);
        test::ScopedEnvironment asking({
            {"SSH_ASKPASS", askpass.string()},
            {"SSH_ASKPASS_REQUIRE", "force"},
            {"GIT_ASKPASS", askpass.string()},
            {"DISPLAY", ":99"},
            // The person's own ssh command: their key and known hosts, which the update must keep.
            {"GIT_SSH_COMMAND", "ssh -i " + (upstream.scratch / "sshd" / "client_key").string() +
                                    " -o IdentitiesOnly=yes -o UserKnownHostsFile=" + known_hosts.string() +
                                    " -o GlobalKnownHostsFile=/dev/null"},
        });
        std::string address = "ssh://" + server.user() + "@127.0.0.1:" + std::to_string(server.port()) +
                              upstream.kit.bare.string();
        test::run_git({"-C", upstream.installation.string(), "remote", "set-url", "origin", address});
        auto check = update::check_installation_update(upstream.installation.string(), CheckTiming::Now,
                                                       upstream.state, now);
        ASSERT_TRUE(check) << check.error();
        EXPECT_EQ(check->reason, each.reason);
        EXPECT_EQ(check->behind, each.key_known ? std::optional<std::int64_t>(0) : std::nullopt);
        EXPECT_FALSE(fs::exists(marker)) << "an askpass program was started";
    }
}

} // namespace
