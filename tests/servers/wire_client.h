// A raw TCP client for the servers' wire tests: bytes out exactly as written, bytes back exactly as they
// came, so the tests see the real status lines, header lines and body boundaries.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace test {

// The port of an address "http://127.0.0.1:{port}/"; 0 when the address has another form.
inline int port_of(std::string_view url) {
    constexpr std::string_view prefix = "http://127.0.0.1:";
    if (!url.starts_with(prefix) || !url.ends_with("/"))
        return 0;
    std::string digits(url.substr(prefix.size(), url.size() - prefix.size() - 1));
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos)
        return 0;
    return std::stoi(digits);
}

class WireClient {
  public:
    // Connects to 127.0.0.1:port; check connected() before using it.
    explicit WireClient(int port) : WireClient(Unconnected{}) {
        if (!connect_to(port)) {
            ::close(m_descriptor);
            m_descriptor = -1;
        }
    }
    // A socket made now and connected later with connect_to: making it takes a descriptor, connecting it
    // does not, so a test that runs out of descriptors on purpose makes its clients first.
    struct Unconnected {};
    explicit WireClient(Unconnected) { m_descriptor = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); }
    ~WireClient() {
        if (m_descriptor >= 0)
            ::close(m_descriptor);
    }
    WireClient(const WireClient&) = delete;
    WireClient& operator=(const WireClient&) = delete;

    bool connect_to(int port) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(port));
        return ::connect(m_descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    }

    bool connected() const { return m_descriptor >= 0; }
    int descriptor() const { return m_descriptor; }

    // False when the server has already gone (the write failed).
    bool send(std::string_view bytes) {
        while (!bytes.empty()) {
            ssize_t sent = ::send(m_descriptor, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (sent <= 0)
                return false;
            bytes.remove_prefix(static_cast<size_t>(sent));
        }
        return true;
    }

    // Sends one byte at a time with a pause after each, as a slow network would deliver them.
    bool send_slowly(std::string_view bytes, std::chrono::milliseconds pause) {
        for (char byte : bytes) {
            if (!send(std::string_view(&byte, 1)))
                return false;
            std::this_thread::sleep_for(pause);
        }
        return true;
    }

    // Everything the server sends until it closes the connection; nullopt when it has not closed within
    // `limit` (whatever arrived is then lost to the caller, which only needs to know it did not end).
    std::optional<std::string> read_to_end(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        std::string received;
        auto deadline = std::chrono::steady_clock::now() + limit;
        char buffer[65536];
        while (true) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return std::nullopt;
            pollfd wanted{m_descriptor, POLLIN, 0};
            if (::poll(&wanted, 1, static_cast<int>(left.count())) <= 0)
                continue;
            ssize_t count = ::recv(m_descriptor, buffer, sizeof buffer, 0);
            if (count <= 0)
                return received;
            received.append(buffer, static_cast<size_t>(count));
        }
    }

    // What one read takes once the first bytes have arrived: everything the server sent in one write (up to
    // 64 KiB on loopback), or just its first piece when it wrote in several. Nullopt when nothing came within
    // `limit`.
    std::optional<std::string>
    read_first_arrival(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        pollfd wanted{m_descriptor, POLLIN, 0};
        if (::poll(&wanted, 1, static_cast<int>(limit.count())) <= 0)
            return std::nullopt;
        char buffer[65536];
        ssize_t count = ::recv(m_descriptor, buffer, sizeof buffer, 0);
        if (count <= 0)
            return std::nullopt;
        return std::string(buffer, static_cast<size_t>(count));
    }

    // Whether the server's first bytes have arrived within `limit`, leaving them unread.
    bool has_answer_begun(std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
        pollfd wanted{m_descriptor, POLLIN, 0};
        return ::poll(&wanted, 1, static_cast<int>(limit.count())) > 0;
    }

    // One read of at most `size` bytes: an empty text once the server has closed the connection, nullopt when
    // nothing came within `limit`.
    std::optional<std::string> read_some(size_t size, std::chrono::milliseconds limit) {
        pollfd wanted{m_descriptor, POLLIN, 0};
        if (::poll(&wanted, 1, static_cast<int>(limit.count())) <= 0)
            return std::nullopt;
        std::string buffer(size, '\0');
        ssize_t count = ::recv(m_descriptor, buffer.data(), size, 0);
        buffer.resize(count > 0 ? static_cast<size_t>(count) : 0);
        return buffer;
    }

  private:
    int m_descriptor = -1;
};

// One request on a fresh connection, answered completely; an empty text when the connection could not be made
// or the server did not close it within ten seconds.
inline std::string exchange(int port, std::string_view request) {
    WireClient client(port);
    if (!client.connected()) {
        ADD_FAILURE() << "Could not connect to port " << port;
        return {};
    }
    client.send(request);
    auto answer = client.read_to_end();
    if (!answer) {
        ADD_FAILURE() << "The server did not finish its answer to: " << request;
        return {};
    }
    return *answer;
}

// "METHOD TARGET HTTP/1.1" with a Host line naming the server, as a browser would send it.
inline std::string request_for(int port, std::string_view method, std::string_view target) {
    return std::string(method) + " " + std::string(target) +
           " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nUser-Agent: wire-test\r\n\r\n";
}

// The exact bytes of a response in the responder's fixed form.
inline std::string response_bytes(std::string_view status_line, std::string_view content_type,
                                  std::string_view body, bool head_only = false) {
    std::string bytes = "HTTP/1.1 " + std::string(status_line) + "\r\n";
    bytes += "Content-Type: " + std::string(content_type) + "\r\n";
    bytes += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    bytes += "Cache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\nConnection: close\r\n\r\n";
    if (!head_only)
        bytes += body;
    return bytes;
}

inline std::string redirect_bytes(std::string_view location) {
    return "HTTP/1.1 302 Found\r\nLocation: " + std::string(location) +
           "\r\nContent-Length: 0\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n";
}

// One row of a route table: a request and the exact response it must get.
struct RouteRow {
    const char* method;
    const char* target;
    const char* status_line;
    std::string_view content_type;
    std::string_view body;
    bool head_only = false;
};

inline void expect_routes(int port, const std::vector<RouteRow>& rows) {
    for (const RouteRow& row : rows) {
        SCOPED_TRACE(std::string(row.method) + " " + row.target);
        EXPECT_EQ(test::exchange(port, request_for(port, row.method, row.target)),
                  response_bytes(row.status_line, row.content_type, row.body, row.head_only));
    }
}

// True when nothing listens on the port any more.
inline bool refuses_connections(int port) {
    WireClient client(port);
    return !client.connected();
}

// The account another person on this computer would have: "nobody".
constexpr uid_t stranger_uid = 65534;

// curl's exit statuses for a server that closed the connection without a byte of answer.
inline bool closed_without_answer(const support::ProcessOutcome& outcome) {
    return (outcome.exit_status == 52 || outcome.exit_status == 56) && outcome.output.empty();
}

// curl fetching `url`, as this process's user or, through setpriv (which needs root), as the stranger.
inline support::ProcessOutcome fetch_with_curl(const std::string& url, bool as_stranger) {
    support::ProcessRequest request;
    request.program = "/usr/bin/curl";
    request.arguments = {"--silent", "--max-time", "30", "--", url};
    if (as_stranger) {
        request.arguments.insert(request.arguments.begin(), {"--reuid=" + std::to_string(stranger_uid),
                                                             "--regid=" + std::to_string(stranger_uid),
                                                             "--clear-groups", "--", request.program});
        request.program = "/usr/bin/setpriv";
    }
    auto outcome = support::run_process(request);
    if (!outcome) {
        ADD_FAILURE() << request.program << " could not run: " << outcome.error();
        return {};
    }
    return *outcome;
}

} // namespace test
