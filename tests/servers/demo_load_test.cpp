// The demo server under load on loopback: a flood of clients asking one request after another, mixed with
// clients that send their request one byte a second and clients that connect and send nothing. Every
// complete request gets its whole answer, no descriptor stays open, the heap stays flat and the server still
// notices a stop at once. The flood lasts
// HOLLOWMERE_LOAD_SECONDS (a short run by default); the figures go to standard output.
#include "servers/demo_server.h"

#include "servers/wire_client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <malloc.h>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <vector>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HOLLOWMERE_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define HOLLOWMERE_ASAN 1
#endif
#ifdef HOLLOWMERE_ASAN
// The address checker's own count of the heap in use; GCC ships the runtime but not this declaration.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int flood_clients = 32;
constexpr int slow_clients = 5;
constexpr int idle_clients = 50;

// Heap bytes in use right now, without what the address checker keeps in quarantine.
size_t live_heap_bytes() {
#ifdef HOLLOWMERE_ASAN
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

size_t open_descriptors() {
    size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

double load_seconds() {
    const char* configured = std::getenv("HOLLOWMERE_LOAD_SECONDS");
    return configured && *configured ? std::atof(configured) : 6.0;
}

// Sends a request head one byte a second until the server hangs up (it allows 2 seconds for a whole head),
// then starts over, until `until`.
size_t trickle_until(int port, Clock::time_point until) {
    const std::string head = test::request_for(port, "GET", "/");
    size_t dropped = 0;
    while (Clock::now() < until) {
        test::WireClient client(port);
        if (!client.connected())
            continue;
        for (char byte : head) {
            if (!client.send(std::string_view(&byte, 1)))
                break;
            // A second of waiting, cut short when the server closes the connection.
            auto answer = client.read_to_end(1s);
            if (answer.has_value()) {
                ++dropped;
                break;
            }
            if (Clock::now() >= until)
                break;
        }
    }
    return dropped;
}

// Connects and sends nothing until the server hangs up, then connects again, until `until`.
size_t stay_idle_until(int port, Clock::time_point until) {
    size_t dropped = 0;
    while (Clock::now() < until) {
        test::WireClient client(port);
        if (client.connected() && client.read_to_end(4s).has_value())
            ++dropped;
    }
    return dropped;
}

TEST(DemoLoad, AFloodMixedWithSlowClientsIsServedWithoutLeaks) {
    const char* build = std::getenv("HOLLOWMERE_BUILD_DIR");
    ASSERT_TRUE(build && *build) << "HOLLOWMERE_BUILD_DIR names no build folder";
    servers::DemoServers slot;
    auto url = servers::start_demo(std::filesystem::path(build) / "resources", slot);
    ASSERT_TRUE(url) << url.error();
    int port = test::port_of(*url);
    const std::vector<std::string> targets = {"/", "/demo-manifest.json", "/settings-api/state", "/missing"};
    std::vector<std::string> expected;
    for (const std::string& target : targets)
        expected.push_back(test::exchange(port, test::request_for(port, "GET", target)));
    ASSERT_TRUE(expected[0].starts_with("HTTP/1.1 200 OK\r\n")) << expected[0];
    ASSERT_TRUE(expected[3].starts_with("HTTP/1.1 404 Not Found\r\n")) << expected[3];
    size_t descriptors_before = open_descriptors();

    const double seconds = load_seconds();
    auto start = Clock::now();
    auto until = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    std::atomic<size_t> answered = 0;
    std::atomic<size_t> wrong = 0;
    std::atomic<size_t> slow_dropped = 0;
    std::atomic<size_t> idle_dropped = 0;
    std::atomic<int64_t> slowest_answer_us = 0;
    std::mutex mutex;
    std::vector<std::string> wrong_answers;
    std::vector<std::thread> clients;
    for (int client = 0; client < flood_clients; ++client) {
        clients.emplace_back([&, client] {
            for (size_t request = client; Clock::now() < until; ++request) {
                size_t which = request % targets.size();
                auto asked = Clock::now();
                test::WireClient connection(port);
                connection.send(test::request_for(port, "GET", targets[which]));
                // Generous, for a loaded machine: slow and idle clients cost only their own connections.
                auto answer = connection.read_to_end(60s);
                int64_t took =
                    std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - asked).count();
                for (int64_t known = slowest_answer_us.load(); took > known;)
                    slowest_answer_us.compare_exchange_weak(known, took);
                if (answer == expected[which]) {
                    ++answered;
                } else {
                    ++wrong;
                    std::lock_guard lock(mutex);
                    wrong_answers.push_back(answer.value_or("(no answer within 60 s)").substr(0, 200));
                }
            }
        });
    }
    for (int client = 0; client < slow_clients; ++client)
        clients.emplace_back([&] { slow_dropped += trickle_until(port, until); });
    for (int client = 0; client < idle_clients; ++client)
        clients.emplace_back([&] { idle_dropped += stay_idle_until(port, until); });

    // The heap once the flood is in full swing, and its highest value while it lasts.
    std::this_thread::sleep_until(start + (until - start) / 4);
    size_t heap_warm = live_heap_bytes();
    size_t heap_highest = heap_warm;
    while (Clock::now() < until) {
        std::this_thread::sleep_for(100ms);
        heap_highest = std::max(heap_highest, live_heap_bytes());
    }
    for (auto& thread : clients)
        thread.join();
    auto flood_time = std::chrono::duration<double>(Clock::now() - start).count();

    EXPECT_EQ(test::exchange(port, test::request_for(port, "GET", "/")), expected[0]);
    // The server notices the last slow and idle clients' hang-ups on its own time.
    size_t descriptors_after = open_descriptors();
    for (auto deadline = Clock::now() + 30s;
         descriptors_after != descriptors_before && Clock::now() < deadline;) {
        std::this_thread::sleep_for(10ms);
        descriptors_after = open_descriptors();
    }
    size_t heap_after = live_heap_bytes();

    auto stop_start = Clock::now();
    slot.value->release();
    auto stop_time = std::chrono::duration<double, std::milli>(Clock::now() - stop_start).count();

    std::printf("flood: %d clients, %d slow and %d idle clients for %.1f s (%.1f s with the last answers)\n",
                flood_clients, slow_clients, idle_clients, seconds, flood_time);
    std::printf("answered: %zu complete requests (%.0f a second), %zu wrong or missing; slowest %.1f ms\n",
                answered.load(), answered.load() / flood_time, wrong.load(), slowest_answer_us.load() / 1e3);
    std::printf("dropped: %zu slow clients, %zu idle clients\n", slow_dropped.load(), idle_dropped.load());
    std::printf("descriptors: %zu before, %zu after\n", descriptors_before, descriptors_after);
    std::printf("heap: %.1f MB in full swing, %.1f MB at most, %.1f MB after\n", heap_warm / 1e6,
                heap_highest / 1e6, heap_after / 1e6);
    std::printf("stop noticed after %.1f ms\n", stop_time);

    EXPECT_EQ(wrong.load(), 0u) << (wrong_answers.empty() ? "" : wrong_answers.front());
    EXPECT_GT(answered.load(), 0u);
    EXPECT_GT(slow_dropped.load(), 0u) << "every slow client is dropped after its two seconds";
    EXPECT_GT(idle_dropped.load(), 0u) << "every idle client is dropped after its two seconds";
    EXPECT_EQ(descriptors_after, descriptors_before);
    EXPECT_LT(heap_after, heap_warm + (size_t(4) << 20)) << "the heap grew while serving";
    // An idle server looks at the stop flag every 25 ms; the bound leaves room for a loaded machine.
    EXPECT_LT(stop_time, 500.0);
    EXPECT_FALSE(slot.value->is_running());
}

} // namespace
