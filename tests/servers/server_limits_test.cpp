// The servers under pressure: slow readers of a very large file, a process out of descriptors, and a kernel
// that will not say who owns a connection. Each case waits for a condition, never for a length of time.
#include "servers/demo_server.h"
#include "servers/http_responder.h"
#include "servers/serve_loop.h"

#include "common/scratch.h"
#include "servers/wire_client.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr std::string_view index_page = "<!DOCTYPE html><title>Demo</title>";
constexpr std::string_view unknowable_page =
    "<!DOCTYPE html>\n<html lang=\"en\"><meta charset=\"utf-8\"><title>Hollowmere</title>\n"
    "<p>Hollowmere could not check which account is connecting, so it answered nobody.</p>\n</html>\n";

// The demo's resource folder with its two required files and whatever else a test adds.
struct DemoResources {
    DemoResources() {
        scratch.write("resources/demo/index.html", index_page);
        scratch.write("resources/demo/demo-manifest.json", R"({"version":"test"})");
        scratch.write("resources/demo/api/settings-state.json", "{}");
    }
    std::filesystem::path demo() const { return scratch / "resources" / "demo"; }
    std::filesystem::path resources() const { return scratch / "resources"; }
    test::ScratchFolder scratch;
};

// The resident memory of this process in kibibytes, from /proc/self/status.
long resident_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmRSS:"))
            return std::stol(line.substr(6));
    }
    ADD_FAILURE() << "No VmRSS line in /proc/self/status";
    return 0;
}

template <typename Condition> bool wait_until(Condition condition, std::chrono::seconds limit = 30s) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

TEST(ServerLimits, SlowReadersOfAHugeFileDoNotGrowTheProcess) {
    DemoResources demo;
    // Sparse: a quarter of a gibibyte that costs the disk nothing.
    auto huge = demo.demo() / "huge.bin";
    { std::ofstream(huge).flush(); }
    std::filesystem::resize_file(huge, size_t(256) << 20);
    servers::DemoServers slot;
    auto url = servers::start_demo(demo.resources(), slot);
    ASSERT_TRUE(url) << url.error();
    int port = test::port_of(*url);

    long start = resident_kib();
    // As many clients as the demo has answer workers, so every one of them is writing the file at once.
    std::vector<std::unique_ptr<test::WireClient>> readers;
    for (int count = 0; count < 8; ++count) {
        readers.push_back(std::make_unique<test::WireClient>(port));
        ASSERT_TRUE(readers.back()->send(test::request_for(port, "GET", "/huge.bin")));
    }
    // Each has its answer under way once its first bytes have come; from then on it reads nothing.
    for (const auto& reader : readers) {
        auto first = reader->read_first_arrival(30s);
        ASSERT_TRUE(first.has_value());
        EXPECT_TRUE(first->starts_with("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                                       "Content-Length: 268435456\r\n"));
    }
    long grown = resident_kib() - start;
    EXPECT_LT(grown, 100 * 1024) << "resident memory grew by " << grown << " KiB";
}

TEST(ServerLimits, AFileSentInPiecesArrivesWholeAndExact) {
    DemoResources demo;
    struct Case {
        const char* name;
        size_t size;
        const char* method;
    };
    const std::vector<Case> cases = {
        {"empty", 0, "GET"},
        {"one byte", 1, "GET"},
        {"exactly one piece", 65536, "GET"},
        {"one byte past a piece", 65537, "GET"},
        {"several pieces and a rest", 3 * 65536 + 5, "GET"},
        {"several pieces, head only", 3 * 65536 + 5, "HEAD"},
    };
    servers::DemoServers slot;
    auto url = servers::start_demo(demo.resources(), slot);
    ASSERT_TRUE(url) << url.error();
    int port = test::port_of(*url);
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        std::string content(each.size, '\0');
        for (size_t index = 0; index < content.size(); ++index)
            content[index] = static_cast<char>('a' + index * 7 % 26);
        demo.scratch.write("resources/demo/piece.bin", content);
        bool head_only = std::string_view(each.method) == "HEAD";
        EXPECT_EQ(test::exchange(port, test::request_for(port, each.method, "/piece.bin")),
                  test::response_bytes("200 OK", "application/octet-stream", content, head_only));
    }
}

TEST(ServerLimits, AHandlerThatThrowsLosesOnlyItsOwnConnection) {
    auto started = servers::start_server(
        "hm-throwing-test",
        [](support::Descriptor listener, const std::atomic<bool>& stop) {
            servers::serve_loop(std::move(listener), stop, [](const auto& connection, const auto& request) {
                if (request.target == "/standard")
                    throw std::runtime_error("a failure of the standard kind");
                if (request.target == "/other")
                    throw 42;
                (void)servers::write_demo_response(connection, 200, servers::plain_text_type, request.target,
                                                   false);
            });
        },
        {"Could not start the test server: ", "Could not read the test server address: "});
    ASSERT_TRUE(started) << started.error();
    int port = test::port_of(started->url());
    for (const char* target : {"/standard", "/other", "/standard"}) {
        SCOPED_TRACE(target);
        EXPECT_EQ(test::exchange(port, test::request_for(port, "GET", target)), "")
            << "closed without an answer";
        EXPECT_EQ(test::exchange(port, test::request_for(port, "GET", "/after")),
                  test::response_bytes("200 OK", "text/plain; charset=utf-8", "/after"));
    }
    EXPECT_TRUE(started->is_running());
}

// A server whose handler holds every "/held" request until the test opens its gate, and answers anything
// else with its own target.
class GatedServer {
  public:
    explicit GatedServer(const servers::ServeLimits& limits) {
        auto started = servers::start_server(
            "hm-gated-test",
            [this, limits](support::Descriptor listener, const std::atomic<bool>& stop) {
                servers::serve_loop(
                    std::move(listener), stop,
                    [this](const auto& connection, const auto& request) { answer(connection, request); },
                    limits);
            },
            {"Could not start the test server: ", "Could not read the test server address: "});
        if (!started) {
            ADD_FAILURE() << started.error();
            return;
        }
        m_server.emplace(std::move(*started));
    }
    ~GatedServer() {
        open_gate();
        m_server.reset();
    }

    int port() const { return m_server ? test::port_of(m_server->url()) : 0; }
    bool is_running() const { return m_server && m_server->is_running(); }

    void open_gate() {
        std::lock_guard lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }

  private:
    void answer(const support::Descriptor& connection, const servers::Request& request) {
        if (request.target == "/held") {
            std::unique_lock lock(m_mutex);
            m_changed.wait(lock, [this] { return m_open; });
        }
        (void)servers::write_demo_response(connection, 200, servers::plain_text_type, request.target, false);
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = false;
    std::optional<servers::DemoServer> m_server;
};

// The open-file limit that leaves this process exactly `room` descriptor numbers free below it. Open
// descriptors above it stay open; only new ones must fit below.
rlim_t limit_leaving(int room) {
    std::set<int> open;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        open.insert(std::stoi(entry.path().filename().string()));
    int number = 0;
    for (int free = 0; free < room; ++number) {
        if (!open.contains(number))
            ++free;
    }
    return static_cast<rlim_t>(number);
}

// True when this process cannot open one more descriptor.
bool descriptors_exhausted() {
    int probe = ::dup(STDERR_FILENO);
    if (probe >= 0) {
        ::close(probe);
        return false;
    }
    return errno == EMFILE;
}

// Lowers this process's open-file limit for one scope and puts it back afterwards.
class LoweredFileLimit {
  public:
    explicit LoweredFileLimit(rlim_t limit) {
        ::getrlimit(RLIMIT_NOFILE, &m_saved);
        rlimit lowered = m_saved;
        lowered.rlim_cur = limit;
        m_lowered = ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
    }
    ~LoweredFileLimit() { ::setrlimit(RLIMIT_NOFILE, &m_saved); }
    bool lowered() const { return m_lowered; }

  private:
    rlimit m_saved{};
    bool m_lowered = false;
};

TEST(ServerLimits, RunningOutOfDescriptorsPausesAcceptingAndServesAgainAfterwards) {
    servers::ServeLimits limits;
    limits.head_time = 60s;
    limits.answer_time = 60s;
    limits.stall_time = 60s;
    limits.answer_workers = 2;
    GatedServer server(limits);
    int port = server.port();
    // A first answer, so the server holds everything it keeps for all connections before the limit falls.
    ASSERT_EQ(test::exchange(port, test::request_for(port, "GET", "/first")),
              test::response_bytes("200 OK", "text/plain; charset=utf-8", "/first"));

    // Every client socket exists before the limit falls; connecting one needs no new descriptor here, but
    // each one the server accepts does.
    constexpr int waiting_count = 48;
    std::vector<std::unique_ptr<test::WireClient>> waiting;
    for (int count = 0; count < waiting_count; ++count)
        waiting.push_back(std::make_unique<test::WireClient>(test::WireClient::Unconnected{}));
    test::WireClient own(test::WireClient::Unconnected{});
    ASSERT_TRUE(own.connected());

    {
        LoweredFileLimit limit(limit_leaving(8));
        if (!limit.lowered())
            GTEST_SKIP() << "The open-file limit cannot be lowered here.";
        for (auto& client : waiting) {
            ASSERT_TRUE(client->connect_to(port));
            ASSERT_TRUE(client->send(test::request_for(port, "GET", "/held")));
        }
        // The server has taken in connections until none more fit: its next accept failed for want of a
        // descriptor.
        ASSERT_TRUE(wait_until(descriptors_exhausted)) << "the server never filled the descriptor table";
        ASSERT_TRUE(own.connect_to(port));
        ASSERT_TRUE(own.send(test::request_for(port, "GET", "/own")));

        // The waiting clients go, and the answers held for them finish.
        waiting.clear();
        server.open_gate();
        auto answer = own.read_to_end(30s);
        ASSERT_TRUE(answer.has_value()) << "this user's request was not answered";
        EXPECT_EQ(*answer, test::response_bytes("200 OK", "text/plain; charset=utf-8", "/own"));
    }
    EXPECT_TRUE(server.is_running());
    EXPECT_EQ(test::exchange(port, test::request_for(port, "GET", "/after")),
              test::response_bytes("200 OK", "text/plain; charset=utf-8", "/after"));
}

TEST(ServerLimits, IdleHeadsMakeRoomWhenDescriptorsRunOut) {
    servers::ServeLimits limits;
    limits.head_time = 60s;
    GatedServer server(limits);
    int port = server.port();
    ASSERT_EQ(test::exchange(port, test::request_for(port, "GET", "/first")),
              test::response_bytes("200 OK", "text/plain; charset=utf-8", "/first"));

    constexpr int idle_count = 48;
    std::vector<std::unique_ptr<test::WireClient>> idle;
    for (int count = 0; count < idle_count; ++count)
        idle.push_back(std::make_unique<test::WireClient>(test::WireClient::Unconnected{}));
    test::WireClient own(test::WireClient::Unconnected{});
    ASSERT_TRUE(own.connected());

    LoweredFileLimit limit(limit_leaving(8));
    if (!limit.lowered())
        GTEST_SKIP() << "The open-file limit cannot be lowered here.";
    // Connections that never send a byte: they sit with the server until their head time, a minute.
    for (auto& client : idle)
        ASSERT_TRUE(client->connect_to(port));
    ASSERT_TRUE(wait_until(descriptors_exhausted)) << "the server never filled the descriptor table";
    // The idle clients stay connected; the one waiting longest makes room for this request.
    ASSERT_TRUE(own.connect_to(port));
    ASSERT_TRUE(own.send(test::request_for(port, "GET", "/own")));
    auto answer = own.read_to_end(30s);
    ASSERT_TRUE(answer.has_value()) << "this user's request was not answered";
    EXPECT_EQ(*answer, test::response_bytes("200 OK", "text/plain; charset=utf-8", "/own"));
}

} // namespace
