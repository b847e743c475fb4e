// The serving loop's guarantees on the wire: connections are served side by side, no client can stretch its
// deadlines by trickling, and only this user's clients are answered. The servers here use limits far longer
// or far shorter than the real ones, so every case waits for a condition rather than racing a clock.
#include "servers/http_responder.h"
#include "servers/serve_loop.h"
#include "servers/wire_client.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

const servers::ServerTexts texts{"Could not start the test server: ",
                                 "Could not read the test server address: "};
constexpr size_t large_body_size = size_t(16) << 20;
constexpr size_t huge_body_size = size_t(64) << 20;

// A server that answers "/large" with 16 MiB, "/huge" with 64 MiB and anything else with its own target.
class LimitedServer {
  public:
    explicit LimitedServer(const servers::ServeLimits& limits) {
        auto started = servers::start_server(
            "hm-limits-test",
            [this, limits](support::Descriptor listener, const std::atomic<bool>& stop) {
                servers::serve_loop(
                    std::move(listener), stop,
                    [this](const auto& connection, const auto& request) { answer(connection, request); },
                    limits);
            },
            texts);
        if (!started) {
            ADD_FAILURE() << started.error();
            return;
        }
        m_server.emplace(std::move(*started));
        m_port = test::port_of(m_server->url());
    }

    int port() const { return m_port; }
    std::string url(std::string_view target) const { return m_server->url() + std::string(target.substr(1)); }

    std::vector<std::string> targets() {
        std::lock_guard lock(m_mutex);
        return m_targets;
    }

    // Waits until the handler has returned from its answer to `target`; whether the answer was written whole.
    std::optional<bool> wait_for_answer(std::string_view target, std::chrono::seconds limit) {
        std::unique_lock lock(m_mutex);
        if (!m_answered.wait_for(lock, limit, [&] { return m_written.contains(std::string(target)); }))
            return std::nullopt;
        return m_written[std::string(target)];
    }

  private:
    void answer(const support::Descriptor& connection, const servers::Request& request) {
        {
            std::lock_guard lock(m_mutex);
            m_targets.push_back(request.target);
        }
        std::string body = request.target == "/large"  ? std::string(large_body_size, 'x')
                           : request.target == "/huge" ? std::string(huge_body_size, 'x')
                                                       : request.target;
        bool written = static_cast<bool>(
            servers::write_demo_response(connection, 200, servers::plain_text_type, body, false));
        std::lock_guard lock(m_mutex);
        m_written[request.target] = written;
        m_answered.notify_all();
    }

    std::mutex m_mutex;
    std::condition_variable m_answered;
    std::vector<std::string> m_targets;
    std::map<std::string, bool> m_written;
    std::optional<servers::DemoServer> m_server;
    int m_port = 0;
};

std::string answer_to(std::string_view target) {
    return test::response_bytes("200 OK", "text/plain; charset=utf-8", target);
}

// True while the server has neither closed the connection nor sent anything on it.
bool still_waiting(int descriptor) {
    pollfd wanted{descriptor, POLLIN, 0};
    return ::poll(&wanted, 1, 0) == 0;
}

TEST(ServeLoop, ARequestIsAnsweredBesideIdleAndSlowClients) {
    // Deadlines of a minute: a loop serving one connection at a time would keep the request below waiting
    // behind the first idle client for all of it.
    servers::ServeLimits limits;
    limits.head_time = 60s;
    limits.answer_time = 60s;
    limits.stall_time = 60s;
    LimitedServer server(limits);
    int port = server.port();

    std::vector<std::unique_ptr<test::WireClient>> idle;
    for (int count = 0; count < 50; ++count) {
        idle.push_back(std::make_unique<test::WireClient>(port));
        ASSERT_TRUE(idle.back()->connected());
    }
    std::vector<std::unique_ptr<test::WireClient>> half_heads;
    std::vector<std::unique_ptr<test::WireClient>> slow_readers;
    for (int count = 0; count < 5; ++count) {
        half_heads.push_back(std::make_unique<test::WireClient>(port));
        ASSERT_TRUE(half_heads.back()->send("GET /never-finished HTTP/1.1\r\nX-Slow: "));
        slow_readers.push_back(std::make_unique<test::WireClient>(port));
        ASSERT_TRUE(slow_readers.back()->send(test::request_for(port, "GET", "/large")));
        // Each slow reader has its answer under way: its first bytes have arrived and it reads no more.
        ASSERT_TRUE(slow_readers.back()->read_first_arrival(30s).has_value());
    }

    EXPECT_EQ(test::exchange(port, test::request_for(port, "GET", "/meanwhile")), answer_to("/meanwhile"));
    for (const auto& client : idle)
        EXPECT_TRUE(still_waiting(client->descriptor())) << "idle clients are left alone meanwhile";
    for (const auto& client : half_heads)
        EXPECT_TRUE(still_waiting(client->descriptor()));
}

TEST(ServeLoop, DeadlinesAreNotExtendedByTrickles) {
    // Short deadlines for the whole head and the whole answer, and a stall limit no trickle ever reaches.
    servers::ServeLimits limits;
    limits.head_time = 500ms;
    limits.answer_time = 1s;
    limits.stall_time = 60s;
    LimitedServer server(limits);
    int port = server.port();

    // One byte every 20 ms: the head would be complete after about 4 seconds; its connection is closed long
    // before, so a byte is refused and nothing is answered.
    test::WireClient trickling_head(port);
    EXPECT_FALSE(
        trickling_head.send_slowly("GET /trickled HTTP/1.1\r\nX-Padding: " + std::string(200, 'p'), 20ms))
        << "the server closed the connection while the head was still arriving";
    EXPECT_EQ(trickling_head.read_to_end(30s), std::string());

    // Reads 64 KiB every 20 ms, always making progress: 64 MiB would take twenty seconds, and the answer is
    // cut after its first second (what the sockets already hold still arrives).
    test::WireClient trickling_reader(port);
    ASSERT_TRUE(trickling_reader.send(test::request_for(port, "GET", "/huge")));
    size_t received = 0;
    bool closed = false;
    while (!closed && received < huge_body_size) {
        auto piece = trickling_reader.read_some(64 * 1024, 30s);
        ASSERT_TRUE(piece.has_value()) << "the server neither sent nor closed for 30 seconds";
        closed = piece->empty();
        received += piece->size();
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(closed);
    EXPECT_LT(received, huge_body_size);

    EXPECT_EQ(server.targets(), std::vector<std::string>{"/huge"});
    EXPECT_EQ(test::exchange(port, test::request_for(port, "GET", "/after")), answer_to("/after"));
}

TEST(ServeLoop, AnAnswerThatMakesNoProgressIsCut) {
    servers::ServeLimits limits;
    limits.stall_time = 300ms;
    LimitedServer server(limits);
    int port = server.port();

    test::WireClient never_reads(port);
    ASSERT_TRUE(never_reads.send(test::request_for(port, "GET", "/huge")));
    EXPECT_EQ(server.wait_for_answer("/huge", 30s), false) << "the write gave up on the client";
    auto cut = never_reads.read_to_end(30s);
    ASSERT_TRUE(cut.has_value());
    EXPECT_TRUE(cut->starts_with("HTTP/1.1 200 OK\r\n"));
    EXPECT_LT(cut->size(), huge_body_size);
}

TEST(ServeLoop, TheLongestWaitingConnectionMakesRoomForANewOne) {
    servers::ServeLimits limits;
    limits.head_time = 60s;
    limits.arriving_connections = 4;
    LimitedServer server(limits);
    int port = server.port();

    std::vector<std::unique_ptr<test::WireClient>> idle;
    for (int count = 0; count < 4; ++count)
        idle.push_back(std::make_unique<test::WireClient>(port));
    // The fifth connection and its answer prove that the four before it were all taken in.
    EXPECT_EQ(test::exchange(port, test::request_for(port, "GET", "/fifth")), answer_to("/fifth"));
    EXPECT_EQ(idle[0]->read_to_end(30s), std::string()) << "the oldest is closed without an answer";
    for (size_t index = 1; index < idle.size(); ++index)
        EXPECT_TRUE(still_waiting(idle[index]->descriptor()));
}

TEST(ServeLoop, OnlyThisUsersClientsAreAnswered) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "Acting as another account needs root (setpriv).";
    LimitedServer server(servers::ServeLimits{});
    struct Case {
        bool as_stranger;
        bool answered;
    };
    // One kernel socket answers every question a server asks, so answers must not carry over between
    // connections: the owners alternate.
    for (Case each :
         {Case{false, true}, Case{true, false}, Case{false, true}, Case{true, false}, Case{false, true}}) {
        auto outcome = test::fetch_with_curl(server.url("/private"), each.as_stranger);
        if (each.answered)
            EXPECT_TRUE(outcome.succeeded() && outcome.output == "/private") << outcome.error_output;
        else
            EXPECT_TRUE(test::closed_without_answer(outcome))
                << "exit " << outcome.exit_status.value_or(-1) << ": " << outcome.output;
    }
    EXPECT_EQ(server.targets(), (std::vector<std::string>{"/private", "/private", "/private"}))
        << "the stranger's request never reaches the handler";
}

} // namespace
