// The demo server's slot from many threads at once: concurrent starts share one server, a server released
// under a connected client still stops, and a start after that brings a new one. The thread-checking build
// runs this to find unguarded sharing between the owners and the server threads.
#include "servers/demo_server.h"

#include "common/scratch.h"
#include "servers/wire_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::string_view index_page = "<!DOCTYPE html><title>Demo</title>";

TEST(ServerThreads, ConcurrentStartsShareOneServerAndStoppingIsNoticed) {
    test::ScratchFolder scratch;
    scratch.write("resources/demo/index.html", index_page);
    scratch.write("resources/demo/demo-manifest.json", R"({"version":"test"})");
    scratch.write("resources/demo/api/settings-state.json", "{}");
    auto resources = scratch / "resources";
    const std::string expected = test::response_bytes("200 OK", "text/html; charset=utf-8", index_page);

    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        servers::DemoServers slot;
        std::mutex mutex;
        std::set<std::string> addresses;
        std::vector<std::string> answers;
        std::vector<std::thread> threads;
        for (int caller = 0; caller < 6; ++caller) {
            threads.emplace_back([&] {
                for (int call = 0; call < 3; ++call) {
                    auto url = servers::start_demo(resources, slot);
                    if (!url) {
                        std::lock_guard lock(mutex);
                        answers.push_back(url.error());
                        continue;
                    }
                    int port = test::port_of(*url);
                    std::string answer = test::exchange(port, test::request_for(port, "GET", "/"));
                    std::lock_guard lock(mutex);
                    addresses.insert(*url);
                    answers.push_back(answer);
                }
            });
        }
        for (auto& thread : threads)
            thread.join();
        ASSERT_EQ(addresses.size(), 1u);
        for (const std::string& answer : answers)
            EXPECT_EQ(answer, expected);

        // A client that connected and said nothing yet: the stop waits at most for its 2-second read.
        int port = test::port_of(*addresses.begin());
        test::WireClient idle(port);
        ASSERT_TRUE(idle.connected());
        auto start = Clock::now();
        std::thread stopper([&] {
            std::lock_guard lock(slot.lock);
            slot.value.reset();
        });
        stopper.join();
        EXPECT_LT(Clock::now() - start, 10s);
        EXPECT_TRUE(test::refuses_connections(port));
    }
}

} // namespace
