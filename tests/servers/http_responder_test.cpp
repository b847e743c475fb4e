// The responder on the wire: a real server on a loopback port, a raw socket client, and the exact bytes both
// ways. Cases that wait for the 2-second time-outs run side by side, so the suite pays for one of them.
#include "servers/http_responder.h"
#include "servers/serve_loop.h"
#include "servers/wire_client.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <chrono>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Sends raw request bytes to a live server on loopback and compares the replies byte for byte.
// EchoServer supplies the handler: it records each request under a mutex, because the handler runs
// on the server's side while the test reads the list, then picks an answer from the target. The
// fixture builds one such server per test, and its port must be checked before its handle is used.
// The stall cases run on servers of their own, and the lifecycle cases call start_server directly
// to watch the running flag, the listener and the move of a handle.
const servers::ServerTexts texts{"Could not start the test server: ",
                                 "Could not read the test server address: "};

// What the server's side of a connection is set to, as the handler sees it.
std::string connection_options(int descriptor) {
    // Starting from zero makes a failed getsockopt visible: the text then says no-delay=0 or a
    // limit of 0s and does not match what the test expects.
    int no_delay = 0;
    // getsockopt reads the buffer size from length and writes the used size back, so it is set
    // again before each call.
    socklen_t length = sizeof no_delay;
    ::getsockopt(descriptor, IPPROTO_TCP, TCP_NODELAY, &no_delay, &length);
    // Only tv_sec of the two limits reaches the text, so a limit of 2.5 seconds would also print
    // as 2s.
    timeval receive{};
    timeval send{};
    length = sizeof receive;
    ::getsockopt(descriptor, SOL_SOCKET, SO_RCVTIMEO, &receive, &length);
    length = sizeof send;
    ::getsockopt(descriptor, SOL_SOCKET, SO_SNDTIMEO, &send, &length);
    // A failed fcntl gives -1, which has every bit set, so the failure shows as blocking=0 and not
    // as a false success.
    bool blocking = (::fcntl(descriptor, F_GETFL) & O_NONBLOCK) == 0;
    // The comparison with 0 turns whatever non-zero value the system reports for the option into a
    // plain 1.
    return "no-delay=" + std::to_string(no_delay != 0) + " blocking=" + std::to_string(blocking) +
           " read-limit=" + std::to_string(receive.tv_sec) + "s write-limit=" + std::to_string(send.tv_sec) +
           "s";
}

// A server whose handler echoes what it was given: "METHOD TARGET" as a plain-text body. A target "/status/N"
// is answered with status N, "/redirect" with the redirect, "/connection" with the options of the
// connection it came on, and "/large" with a body far bigger than any socket buffer.
class EchoServer {
  public:
    // The handler captures this, so the object has to stay where it was built; the mutex member
    // already rules out copying and moving it.
    explicit EchoServer(const std::string& thread_name = "hm-wire-test") {
        auto started = servers::start_server(
            thread_name,
            [this](support::Descriptor listener, const std::atomic<bool>& stop) {
                // The loop takes ownership of the listener and gets the stop flag by reference, so
                // the server thread needs nothing else from this object but answer().
                servers::serve_loop(
                    std::move(listener), stop,
                    [this](const auto& connection, const auto& request) { answer(connection, request); });
            },
            texts);
        if (!started) {
            // The ASSERT macros cannot be used in a constructor. The failure is recorded instead,
            // and the object is left with no server and with port 0.
            ADD_FAILURE() << started.error();
            return;
        }
        m_server.emplace(std::move(*started));
        m_port = test::port_of(m_server->url());
    }

    // Dereferences the optional without a check, so it may be called only when port() is not 0.
    servers::DemoServer& server() { return *m_server; }
    int port() const { return m_port; }

    // Returns a copy made under the lock, so the caller can look through it while the server goes
    // on adding requests.
    std::vector<servers::Request> requests() {
        std::lock_guard lock(m_mutex);
        return m_requests;
    }

  private:
    // The request is recorded before anything is written, so a client that has its answer can rely
    // on finding the request in requests(). Write results are dropped because some clients here
    // hang up or stop reading on purpose.
    void answer(const support::Descriptor& connection, const servers::Request& request) {
        {
            // The lock ends with this block. A write to a client that does not read can block
            // until the time-out, and holding the lock that long would hold up the other
            // connections and requests().
            std::lock_guard lock(m_mutex);
            m_requests.push_back(request);
        }
        const std::string& target = request.target;
        // The prefix is 8 characters long, so substr(8) of "/status/404" is "404". std::stoi
        // throws when no number follows, so tests must put digits there.
        if (target.starts_with("/status/")) {
            (void)servers::write_demo_response(connection, std::stoi(target.substr(8)),
                                               servers::plain_text_type, "status", request.method == "HEAD");
        } else if (target == "/redirect") {
            (void)servers::write_redirect(connection, "/journey/");
        } else if (target == "/connection") {
            (void)servers::write_demo_response(connection, 200, servers::plain_text_type,
                                               connection_options(connection.get()), false);
        } else if (target == "/large") {
            // 16 << 20 is 16,777,216 bytes, or 16 MiB.
            std::string body(16 << 20, 'x');
            (void)servers::write_demo_response(connection, 200, "application/octet-stream", body, false);
        } else {
            (void)servers::write_demo_response(connection, 200, servers::plain_text_type,
                                               request.method + " " + request.target, false);
        }
    }

    // Guards m_requests, which the handler fills and the test reads.
    std::mutex m_mutex;
    std::vector<servers::Request> m_requests;
    // Last, so the server thread stops before the members it uses go away.
    std::optional<servers::DemoServer> m_server;
    // Stays 0 when the server did not start; callers use that as the sign of failure.
    int m_port = 0;
};

// The complete expected reply, status line and headers included, for a request the handler echoed.
std::string echo(std::string_view body) {
    return test::response_bytes("200 OK", "text/plain; charset=utf-8", body);
}

// GoogleTest builds a new fixture object for each test, so no test sees requests or a stopped
// server left by another.
class ResponderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        m_port = m_echo.port();
        // A fatal failure in SetUp keeps the test body from running. This check has to come before
        // server(), which needs a started server.
        ASSERT_NE(m_port, 0);
        m_server = &m_echo.server();
    }

    // The Host value includes the port, since the server refuses a loopback name without it.
    std::string host_line() const { return "Host: 127.0.0.1:" + std::to_string(m_port) + "\r\n"; }

    EchoServer m_echo;
    servers::DemoServer* m_server = nullptr;
    int m_port = 0;
};

const std::string bad_request =
    test::response_bytes("400 Bad Request", "text/plain; charset=utf-8", "Bad request");
const std::string forbidden = test::response_bytes("403 Forbidden", "text/plain; charset=utf-8", "Forbidden");

// The request carries no Host header, which the server accepts.
TEST_F(ResponderTest, AnswersTheAddressItReports) {
    EXPECT_EQ(m_server->url(), "http://127.0.0.1:" + std::to_string(m_port) + "/");
    EXPECT_TRUE(m_server->is_running());
    EXPECT_EQ(test::exchange(m_port, "GET /hello HTTP/1.1\r\n\r\n"), echo("GET /hello"));
}

TEST_F(ResponderTest, RequestLinesAreReadAsTheWireTableSays) {
    struct Row {
        const char* name;
        std::string request;
        std::string expected; // empty: the connection is closed without an answer
    };
    // The UTF-8 form of U+00A0, two bytes for one character, so a split that looked only for ASCII
    // blanks would fail the row that uses it.
    const std::string nbsp = "\xC2\xA0";
    // The last row gives its length, 11 bytes plus the 4 of the blank line, because the data
    // contains zero bytes; built from the literal alone, the string would stop after 4 bytes. The
    // two rows that are not valid UTF-8 expect silence, while text that is merely malformed gets a
    // 400.
    const std::vector<Row> rows{
        {"HTTP/1.1", "GET / HTTP/1.1\r\n\r\n", echo("GET /")},
        {"HTTP/1.0 gets an HTTP/1.1 answer", "GET /old HTTP/1.0\r\n\r\n", echo("GET /old")},
        {"tabs and several spaces", "GET \t  /spaced\t\tHTTP/1.1\r\n\r\n", echo("GET /spaced")},
        {"Unicode white space separates too", "GET" + nbsp + "/nbsp HTTP/1.1\r\n\r\n", echo("GET /nbsp")},
        {"method and target copied exactly", "get /a%20b?x=1#f HTTP/1.1\r\n\r\n", echo("get /a%20b?x=1#f")},
        {"several CRs before the LF", "GET /cr HTTP/1.1\r\r\r\n\r\n", echo("GET /cr")},
        {"a body after the head is left unread", "POST /form HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello",
         echo("POST /form")},
        {"four pieces", "GET / HTTP/1.1 extra\r\n\r\n", bad_request},
        {"two pieces", "GET /\r\n\r\n", bad_request},
        {"one piece", "GET\r\n\r\n", bad_request},
        {"empty request line", "\r\n\r\n", bad_request},
        {"HTTP/2.0", "GET / HTTP/2.0\r\n\r\n", bad_request},
        {"lower-case version", "GET / http/1.1\r\n\r\n", bad_request},
        {"version without minor", "GET / HTTP/1\r\n\r\n", bad_request},
        {"request line not UTF-8", "GET /\xFF\xFE HTTP/1.1\r\n\r\n", ""},
        {"binary garbage", std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xFC\x03\x03\r\n\r\n", 15), ""},
    };
    for (const Row& row : rows) {
        // Adds the row's name to a failure message, which would otherwise show only the loop's
        // line.
        SCOPED_TRACE(row.name);
        EXPECT_EQ(test::exchange(m_port, row.request), row.expected);
    }
}

TEST_F(ResponderTest, HostHeaderMustNameThisServer) {
    std::string port = std::to_string(m_port);
    struct Row {
        const char* name;
        std::string header_lines;
        bool allowed;
    };
    // The bare-LF row shows that header lines inside the head also end at a lone LF: "X: y\nHost:
    // ..." counts as two headers, so the second one is checked. A lone LF pair still does not end
    // the head, as the stall cases show.
    const std::vector<Row> rows{
        {"no Host at all", "Accept: */*\r\n", true},
        {"numeric loopback with the port", "Host: 127.0.0.1:" + port + "\r\n", true},
        {"localhost with the port", "Host: localhost:" + port + "\r\n", true},
        {"header name and host name in any case", "hOsT: LocalHost:" + port + "\r\n", true},
        {"spaces and tabs around the value", "Host:\t 127.0.0.1:" + port + " \t\r\n", true},
        {"a rebound name", "Host: attacker.example:" + port + "\r\n", false},
        {"a rebound name without port", "Host: attacker.example\r\n", false},
        {"loopback without the port", "Host: 127.0.0.1\r\n", false},
        {"another port", "Host: 127.0.0.1:" + std::to_string(m_port + 1) + "\r\n", false},
        {"IPv6 loopback", "Host: [::1]:" + port + "\r\n", false},
        {"empty value", "Host:\r\n", false},
        {"a good Host then a bad one", "Host: 127.0.0.1:" + port + "\r\nHost: attacker.example\r\n", false},
        {"a bad Host on a bare-LF line inside the head", "X: y\nHost: attacker.example\r\n", false},
        {"a similar header name is not Host", "X-Forwarded-Host: attacker.example\r\n", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each header_lines text ends with its own CRLF, so the one added here forms the blank
        // line that ends the head.
        EXPECT_EQ(test::exchange(m_port, "GET /who HTTP/1.1\r\n" + row.header_lines + "\r\n"),
                  row.allowed ? echo("GET /who") : forbidden);
    }
    // Both the version and the Host are wrong here, so the 400 in place of a 403 proves which
    // check comes first.
    EXPECT_EQ(test::exchange(m_port, "GET /who HTTP/2.0\r\nHost: attacker.example\r\n\r\n"), bad_request)
        << "A malformed request line is refused before its headers are read";
}

TEST_F(ResponderTest, HeadsArriveInPieces) {
    test::WireClient client(m_port);
    ASSERT_TRUE(client.connected());
    // With a five-digit port the head is 45 bytes, about 135 ms at 3 ms a byte, far inside the 2
    // seconds a head may take.
    ASSERT_TRUE(client.send_slowly("GET /slow HTTP/1.1\r\n" + host_line() + "\r\n", 3ms));
    EXPECT_EQ(client.read_to_end(), echo("GET /slow"));
}

TEST_F(ResponderTest, HeadSizeLimit) {
    std::string filler_line = "X-Filler: " + std::string(100, 'f') + "\r\n";
    // Builds a head of exactly size bytes. For 16000 with a blank line: 19 bytes of request line,
    // 142 filler lines of 112 bytes make 15923, then 73 letters and the 4 closing bytes.
    auto head_of = [&](size_t size, bool with_blank_line) {
        std::string head = "GET /big HTTP/1.1\r\n";
        // Keeping 4 bytes free in each round means the subtraction below, which is unsigned,
        // cannot drop under zero for the sizes used here.
        while (head.size() + filler_line.size() + 4 <= size)
            head += filler_line;
        head += std::string(size - head.size() - (with_blank_line ? 4 : 0), 'z');
        if (with_blank_line)
            head += "\r\n\r\n";
        return head;
    };
    // Just below the limit, and with the blank line inside the read that crosses it: both read as requests.
    EXPECT_EQ(test::exchange(m_port, head_of(16000, true)), echo("GET /big"));
    EXPECT_EQ(test::exchange(m_port, head_of(16384 + 200, true)), echo("GET /big"));
    // No blank line by the limit: refused as soon as the limit is passed, without waiting for the rest.
    EXPECT_EQ(test::exchange(m_port, head_of(40000, true)), bad_request);
    test::WireClient endless(m_port);
    ASSERT_TRUE(endless.connected());
    endless.send(head_of(16384 + 100, false));
    // Waiting 1500 ms, less than the 2-second time-out, proves that the refusal comes from the
    // size and not from the clock.
    EXPECT_EQ(endless.read_to_end(1500ms), bad_request);
}

TEST_F(ResponderTest, StatusLinesAndHeadersAreExact) {
    struct Row {
        int status;
        const char* status_line;
    };
    // The last two rows cover codes without a reason phrase of their own, which get "Error". That
    // includes 302 here, since "302 Found" comes only from the separate redirect writer.
    const std::vector<Row> rows{{200, "200 OK"},
                                {400, "400 Bad Request"},
                                {403, "403 Forbidden"},
                                {404, "404 Not Found"},
                                {405, "405 Method Not Allowed"},
                                {409, "409 Conflict"},
                                {500, "500 Internal Server Error"},
                                {302, "302 Error"},
                                {418, "418 Error"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.status_line);
        std::string target = "/status/" + std::to_string(row.status);
        EXPECT_EQ(test::exchange(m_port, test::request_for(m_port, "GET", target)),
                  test::response_bytes(row.status_line, "text/plain; charset=utf-8", "status"));
        EXPECT_EQ(test::exchange(m_port, test::request_for(m_port, "HEAD", target)),
                  test::response_bytes(row.status_line, "text/plain; charset=utf-8", "status", true))
            << "A head-only answer announces the body's length and leaves the body out";
    }
}

// The handler reads the options from the accepted connection itself, so this checks what the
// server set and not the client's socket.
TEST_F(ResponderTest, ConnectionsBlockWithTimeLimitsAndSendWithoutDelay) {
    EXPECT_EQ(test::exchange(m_port, test::request_for(m_port, "GET", "/connection")),
              echo("no-delay=1 blocking=1 read-limit=2s write-limit=2s"));
}

TEST_F(ResponderTest, RedirectHasItsOwnFixedForm) {
    std::string expected =
        "HTTP/1.1 302 Found\r\nLocation: /journey/\r\nContent-Length: 0\r\nCache-Control: no-store\r\n"
        "Connection: close\r\n\r\n";
    EXPECT_EQ(test::exchange(m_port, test::request_for(m_port, "GET", "/redirect")), expected);
    // The redirect has no body, so HEAD and GET get the same bytes.
    EXPECT_EQ(test::exchange(m_port, test::request_for(m_port, "HEAD", "/redirect")), expected);
}

// Every client here stalls its server for up to the 2-second time-out. Each case gets a server of its own and
// they all run together, so the suite waits for one time-out, not one per case; after each stall a
// well-behaved client must still be served.
TEST(ResponderStalls, StalledClientsAreDroppedAndTheNextOneIsServed) {
    struct Outcome {
        // Holds an empty string when the server closed without sending anything; no value at all
        // means the close was not seen in time.
        std::optional<std::string> stalled_answer;
        std::string next_answer;
        Clock::duration stalled_for{};
        std::vector<servers::Request> served;
    };
    // Starts the case at once on a thread of its own and returns the future. The callable is
    // captured by copy because the parameter is gone by the time the thread uses it.
    auto run = [](std::function<void(test::WireClient&, int port)> stall) {
        return std::async(std::launch::async, [stall] {
            Outcome outcome;
            // Declared before the client, so the client's socket closes first when the case ends.
            EchoServer server;
            int port = server.port();
            test::WireClient stalled(port);
            auto start = Clock::now();
            stall(stalled, port);
            // Returns when the server closes; 8 seconds leaves ample room beyond the 2-second
            // time-out on a busy machine.
            outcome.stalled_answer = stalled.read_to_end(8s);
            outcome.stalled_for = Clock::now() - start;
            outcome.next_answer = test::exchange(port, test::request_for(port, "GET", "/next"));
            outcome.served = server.requests();
            return outcome;
        });
    };
    auto silent = run([](test::WireClient&, int) {});
    // The head ends only at CRLF CRLF, so these two bare line feeds leave the server waiting for
    // more.
    auto bare_line_feeds = run([](test::WireClient& client, int port) {
        client.send("GET / HTTP/1.1\nHost: 127.0.0.1:" + std::to_string(port) + "\n\n");
    });
    auto half_head = run([](test::WireClient& client, int) { client.send("GET / HTTP/1.1\r\nHost: x"); });
    // One byte every 100 ms: the head would be complete after about 8 seconds, but it gets 2 in all.
    auto trickle = run([](test::WireClient& client, int) {
        // The head is 78 bytes, so 7.8 seconds in all. No single gap is longer than 100 ms, so
        // only a limit on the whole head can end it. The result is ignored because the server is
        // expected to close part-way.
        client.send_slowly("GET /trickle HTTP/1.1\r\nX-Padding: " + std::string(40, 'p') + "\r\n\r\n", 100ms);
    });

    // All four cases are already running before the first get() waits. Pointers are used because
    // futures cannot be copied into the list.
    for (auto* pending : {&silent, &bare_line_feeds, &half_head, &trickle}) {
        Outcome outcome = pending->get();
        EXPECT_EQ(outcome.stalled_answer, std::string()) << "dropped without an answer";
        EXPECT_EQ(outcome.next_answer, echo("GET /next"));
        // Only the well-behaved request reached the handler. The check is fatal because the next
        // line indexes the list.
        ASSERT_EQ(outcome.served.size(), 1u);
        EXPECT_EQ(outcome.served[0].target, "/next");
        if (pending != &trickle) {
            // Shows that the drop came from the time-out and not from an early refusal. The 100 ms
            // of slack covers the clock starting after the connection was made.
            EXPECT_GE(outcome.stalled_for, 1900ms);
        }
    }
}

TEST_F(ResponderTest, ClientsThatDoNotReadTheAnswerCannotHoldTheServer) {
    auto start = Clock::now();
    {
        // Asks for a body far larger than the socket buffers and never reads it.
        test::WireClient never_reads(m_port);
        ASSERT_TRUE(never_reads.connected());
        never_reads.send(test::request_for(m_port, "GET", "/large"));
        // The server is writing the answer that nobody reads before the next client comes.
        ASSERT_TRUE(never_reads.has_answer_begun()) << "the large answer never began";
        // The first client is still connected and unread here, so a server that answered one
        // connection at a time would be held up by it.
        EXPECT_EQ(test::exchange(m_port, test::request_for(m_port, "GET", "/after-stall")),
                  echo("GET /after-stall"));
        EXPECT_LT(Clock::now() - start, 8s);
        // Connections are answered side by side, so the stalled answer may still be under way: when its
        // client reads at last, it gets what was sent so far and then the server's close.
        auto late = never_reads.read_to_end(30s);
        ASSERT_TRUE(late.has_value()) << "the server never closed the stalled connection";
        // Only the start is compared, because the body is cut off wherever the server gave up.
        EXPECT_TRUE(late->starts_with("HTTP/1.1 200 OK\r\n"));
    }
    {
        // Asks for the same body and hangs up at once: the server's write fails and it carries on.
        test::WireClient hangs_up(m_port);
        // The client is destroyed at the end of this block, which closes its socket while the
        // large answer is due.
        hangs_up.send(test::request_for(m_port, "GET", "/large"));
    }
    EXPECT_EQ(test::exchange(m_port, test::request_for(m_port, "GET", "/after-hang-up")),
              echo("GET /after-hang-up"));
    EXPECT_TRUE(m_server->is_running());
}

TEST_F(ResponderTest, ReleasingStopsTheServerQuickly) {
    // One full exchange first makes sure the loop is up, so the time measured is that of stopping
    // an idle server.
    ASSERT_EQ(test::exchange(m_port, test::request_for(m_port, "GET", "/")), echo("GET /"));
    auto start = Clock::now();
    m_server->release();
    EXPECT_LT(Clock::now() - start, 500ms) << "an idle loop looks at the stop flag every 25 ms";
    EXPECT_FALSE(m_server->is_running());
    EXPECT_TRUE(test::refuses_connections(m_port));
    m_server->release(); // a second release is harmless
}

TEST_F(ResponderTest, ServerThreadCarriesItsName) {
    // Once a request has been answered, the thread is certainly running and named.
    ASSERT_EQ(test::exchange(m_port, test::request_for(m_port, "GET", "/")), echo("GET /"));
    bool found = false;
    // Linux lists each thread of the process as a directory here. If it cannot be opened, found
    // stays false and the test fails.
    if (DIR* tasks = ::opendir("/proc/self/task")) {
        while (dirent* entry = ::readdir(tasks)) {
            std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
            // A fresh string per entry: when a comm file cannot be read, as for "." or a thread
            // that has just ended, the name is empty and matches nothing.
            std::string name;
            std::getline(comm, name);
            found = found || name == "hm-wire-test";
        }
        ::closedir(tasks);
    }
    EXPECT_TRUE(found);
}

TEST(ResponderLifecycle, RunningTurnsFalseWhenTheLoopEnds) {
    // Declared before the server, so it outlives the thread that sets it.
    std::promise<void> finished;
    auto started = servers::start_server(
        "hm-short-lived",
        [&finished](support::Descriptor, const std::atomic<bool>&) { finished.set_value(); }, texts);
    ASSERT_TRUE(started) << started.error();
    finished.get_future().wait();
    // The promise is set just before the loop returns, so the flag may turn false a moment later;
    // the wait is bounded so that a stuck flag fails the test.
    auto deadline = Clock::now() + 2s;
    while (started->is_running() && Clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    EXPECT_FALSE(started->is_running());
    EXPECT_TRUE(test::refuses_connections(test::port_of(started->url())))
        << "the listener is closed with the loop";
}

TEST(ResponderLifecycle, AFailureInsideTheServerEndsItQuietly) {
    auto started = servers::start_server(
        "hm-throwing",
        [](support::Descriptor, const std::atomic<bool>&) { throw std::runtime_error("broken"); }, texts);
    ASSERT_TRUE(started) << started.error();
    // An exception that escaped a thread would end the whole test program, so reaching this line
    // and passing it shows that the server caught it.
    started->release();
    EXPECT_FALSE(started->is_running());
}

TEST(ResponderLifecycle, ReplacingAHandleStopsTheOldServer) {
    // Captures nothing, so one loop function can serve both servers.
    auto serve = [](support::Descriptor listener, const std::atomic<bool>& stop) {
        servers::serve_loop(std::move(listener), stop, [](const auto& connection, const auto&) {
            (void)servers::write_demo_response(connection, 200, servers::plain_text_type, "ok", false);
        });
    };
    auto first = servers::start_server("hm-first", serve, texts);
    auto second = servers::start_server("hm-second", serve, texts);
    ASSERT_TRUE(first && second);
    // Both ports are read before the move, because the second handle is not used after it.
    int first_port = test::port_of(first->url());
    int second_port = test::port_of(second->url());
    ASSERT_NE(first_port, second_port);
    *first = std::move(*second);
    EXPECT_TRUE(test::refuses_connections(first_port));
    EXPECT_EQ(first->url(), "http://127.0.0.1:" + std::to_string(second_port) + "/");
    // The second server must keep serving through the move, now owned by the first handle.
    EXPECT_EQ(test::exchange(second_port, "GET / HTTP/1.1\r\n\r\n"),
              test::response_bytes("200 OK", "text/plain; charset=utf-8", "ok"));
}

} // namespace
