// The loopback HTTP responder: plain POSIX sockets, one thread per server, one request per connection.
#include "servers/http_responder.h"

#include "support/files.h"
#include "support/text.h"
#include "support/url_ascii.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <initializer_list>
#include <system_error>

namespace servers {
namespace {

using namespace std::chrono_literals;

constexpr auto io_time_limit = 2s;
// How long an idle accept loop waits for a connection before it looks at `stop` again.
constexpr int idle_wait_milliseconds = 25;
constexpr size_t head_limit = 16384;
constexpr size_t read_size = 2048;
// Thread names on Linux hold 15 bytes and a NUL; longer names are refused, so they are cut.
constexpr size_t thread_name_limit = 15;

void set_time_limit(int descriptor, int option) {
    timeval limit{};
    limit.tv_sec = std::chrono::duration_cast<std::chrono::seconds>(io_time_limit).count();
    ::setsockopt(descriptor, SOL_SOCKET, option, &limit, sizeof limit);
}

bool set_blocking(int descriptor, bool blocking) {
    int flags = ::fcntl(descriptor, F_GETFL);
    if (flags < 0)
        return false;
    int wanted = blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK;
    return ::fcntl(descriptor, F_SETFL, wanted) == 0;
}

// Errors that concern only the connection being accepted, never the listener; the loop goes on after them.
bool is_passing_accept_error(int error_number) {
    return error_number == EINTR || error_number == ECONNABORTED;
}

// Sends every byte of the head and then the body, in as few calls as the system allows. MSG_NOSIGNAL: a peer
// that has gone must give an error here, not a SIGPIPE that would end the whole application.
support::Status send_all(int descriptor, std::string_view head, std::string_view body = {}) {
    std::array<iovec, 2> vectors{};
    size_t used = 0;
    for (std::string_view piece : {head, body}) {
        if (!piece.empty())
            vectors[used++] = iovec{const_cast<char*>(piece.data()), piece.size()};
    }
    size_t next = 0;
    while (next < used) {
        msghdr message{};
        message.msg_iov = vectors.data() + next;
        message.msg_iovlen = used - next;
        ssize_t sent = ::sendmsg(descriptor, &message, MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR)
                continue;
            return support::fail(support::system_error_text(errno));
        }
        auto remaining = static_cast<size_t>(sent);
        while (next < used && remaining >= vectors[next].iov_len) {
            remaining -= vectors[next].iov_len;
            ++next;
        }
        if (next < used) {
            vectors[next].iov_base = static_cast<char*>(vectors[next].iov_base) + remaining;
            vectors[next].iov_len -= remaining;
        }
    }
    return {};
}

void answer_bad_request(const support::Descriptor& connection) {
    (void)write_demo_response(connection, 400, plain_text_type, "Bad request", false);
}

bool equals_ignoring_ascii_case(std::string_view left, std::string_view right) {
    if (left.size() != right.size())
        return false;
    for (size_t index = 0; index < left.size(); ++index) {
        if (support::url::to_ascii_lower(static_cast<unsigned char>(left[index])) !=
            support::url::to_ascii_lower(static_cast<unsigned char>(right[index])))
            return false;
    }
    return true;
}

std::string_view trim_spaces_and_tabs(std::string_view text) {
    size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

int local_port(int descriptor) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (::getsockname(descriptor, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return 0;
    return ntohs(address.sin_port);
}

// The one header line the servers read. A web page can make the browser resolve its own host name to
// 127.0.0.1 (DNS rebinding) and then read the answers of this port as if they came from its own origin; the
// browser still sends the page's host name in Host, so anything but our own address is refused. A request
// without Host (a hand-made HTTP/1.0 client) is allowed: browsers always send one.
bool names_a_foreign_host(std::string_view header_lines, int port) {
    std::string port_text = std::to_string(port);
    std::string numeric = "127.0.0.1:" + port_text;
    std::string named = "localhost:" + port_text;
    while (!header_lines.empty()) {
        size_t end = header_lines.find('\n');
        std::string_view line = header_lines.substr(0, end);
        header_lines = end == std::string_view::npos ? std::string_view() : header_lines.substr(end + 1);
        while (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        size_t colon = line.find(':');
        if (colon == std::string_view::npos || !equals_ignoring_ascii_case(line.substr(0, colon), "host"))
            continue;
        std::string_view value = trim_spaces_and_tabs(line.substr(colon + 1));
        if (value != numeric && !equals_ignoring_ascii_case(value, named))
            return true;
    }
    return false;
}

// Waits until the connection has bytes to read or the head's time is up. The whole head must arrive within
// the time limit: a client that trickles one byte at a time would otherwise hold the server, which serves one
// connection at a time, for as long as it likes.
bool wait_for_bytes(int descriptor, std::chrono::steady_clock::time_point deadline) {
    while (true) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd wanted{descriptor, POLLIN, 0};
        int ready = ::poll(&wanted, 1, static_cast<int>(left.count()));
        if (ready > 0)
            return true;
        if (ready < 0 && errno != EINTR)
            return false;
    }
}

// One read of what has arrived so far, waiting (within the head's time) only when nothing has: a browser
// sends its request with the connection, so the first read usually needs no wait at all.
ssize_t receive_some(int descriptor, char* into, size_t size,
                     std::chrono::steady_clock::time_point deadline) {
    while (true) {
        if (std::chrono::steady_clock::now() >= deadline)
            return -1;
        ssize_t received = ::recv(descriptor, into, size, MSG_DONTWAIT);
        if (received >= 0)
            return received;
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return -1;
        if (!wait_for_bytes(descriptor, deadline))
            return -1;
    }
}

} // namespace

DemoServer::DemoServer(std::string url, std::shared_ptr<std::atomic<bool>> stop,
                       std::shared_ptr<std::atomic<bool>> running, std::thread thread)
    : m_url(std::move(url)), m_stop(std::move(stop)), m_running(std::move(running)),
      m_thread(std::move(thread)) {}

DemoServer& DemoServer::operator=(DemoServer&& other) noexcept {
    if (this != &other) {
        release();
        m_url = std::move(other.m_url);
        m_stop = std::move(other.m_stop);
        m_running = std::move(other.m_running);
        m_thread = std::move(other.m_thread);
        other.m_thread.reset();
    }
    return *this;
}

bool DemoServer::is_running() const {
    return m_running && m_running->load(std::memory_order_acquire);
}

void DemoServer::release() {
    if (m_stop)
        m_stop->store(true);
    if (m_thread) {
        std::thread thread = std::move(*m_thread);
        m_thread.reset();
        if (thread.joinable())
            thread.join();
    }
}

support::Result<DemoServer> start_server(const std::string& thread_name, ServeFunction serve,
                                         const ServerTexts& texts) {
    support::Descriptor listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!listener.valid())
        return support::fail(texts.start_failure + support::system_error_text(errno));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    // Set once on the listener, every connection inherits it: the answer leaves in one write and the
    // connection closes, so nothing of it should ever wait for an acknowledgement of an earlier piece.
    int no_delay = 1;
    ::setsockopt(listener.get(), IPPROTO_TCP, TCP_NODELAY, &no_delay, sizeof no_delay);
    if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener.get(), SOMAXCONN) != 0)
        return support::fail(texts.start_failure + support::system_error_text(errno));

    socklen_t length = sizeof address;
    if (::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return support::fail(texts.address_failure + support::system_error_text(errno));
    std::string url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/";

    auto stop = std::make_shared<std::atomic<bool>>(false);
    auto running = std::make_shared<std::atomic<bool>>(true);
    std::string name = thread_name.substr(0, thread_name_limit);
    try {
        std::thread thread(
            [name, serve = std::move(serve), listener = std::move(listener), stop, running]() mutable {
                ::pthread_setname_np(::pthread_self(), name.c_str());
                try {
                    serve(std::move(listener), *stop);
                } catch (...) {
                    // A failure inside the server ends it like a failed accept; its owner starts a new one.
                }
                running->store(false);
            });
        return DemoServer(std::move(url), std::move(stop), std::move(running), std::move(thread));
    } catch (const std::system_error& error) {
        return support::fail(texts.start_failure + support::system_error_text(error.code().value()));
    }
}

void serve_loop(support::Descriptor listener, const std::atomic<bool>& stop, const RequestHandler& handler) {
    if (!set_blocking(listener.get(), false))
        return;
    // Every connection arrives on the listener's port, so the Host check needs to ask for it only once.
    int port = local_port(listener.get());
    while (!stop.load(std::memory_order_acquire)) {
        support::Descriptor connection(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!connection.valid()) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                // Waiting in poll rather than sleeping: a connection is taken the moment it arrives, and
                // `stop` is still seen within the same 25 ms when nothing comes.
                pollfd wanted{listener.get(), POLLIN, 0};
                ::poll(&wanted, 1, idle_wait_milliseconds);
                continue;
            }
            if (is_passing_accept_error(errno))
                continue;
            return;
        }
#if !defined(__linux__)
        // Elsewhere a connection may inherit the listener's non-blocking mode; on Linux accept4 without
        // SOCK_NONBLOCK always hands over a blocking one.
        set_blocking(connection.get(), true);
#endif
        if (auto request = parse_http_head(connection, port))
            handler(connection, *request);
    }
}

std::optional<Request> parse_http_head(const support::Descriptor& connection) {
    return parse_http_head(connection, local_port(connection.get()));
}

std::optional<Request> parse_http_head(const support::Descriptor& connection, int port) {
    int descriptor = connection.get();
    set_time_limit(descriptor, SO_RCVTIMEO);
    set_time_limit(descriptor, SO_SNDTIMEO);
    auto deadline = std::chrono::steady_clock::now() + io_time_limit;

    std::string buffer;
    buffer.reserve(read_size);
    char scratch[read_size];
    size_t blank_line = std::string::npos;
    while (blank_line == std::string::npos) {
        ssize_t received = receive_some(descriptor, scratch, sizeof scratch, deadline);
        if (received <= 0)
            return std::nullopt;
        // The blank line may straddle two reads, so the search starts three bytes before the new ones.
        size_t search_from = buffer.size() >= 3 ? buffer.size() - 3 : 0;
        buffer.append(scratch, static_cast<size_t>(received));
        if (buffer.size() >= 4)
            blank_line = buffer.find("\r\n\r\n", search_from);
        if (blank_line == std::string::npos && buffer.size() > head_limit) {
            answer_bad_request(connection);
            return std::nullopt;
        }
    }

    size_t line_end = buffer.find('\n');
    std::string_view request_line = std::string_view(buffer).substr(0, line_end);
    if (!support::is_valid_utf8(request_line))
        return std::nullopt;
    while (!request_line.empty() && request_line.back() == '\r')
        request_line.remove_suffix(1);

    auto pieces = support::split_on_white_space(request_line);
    if (pieces.size() != 3 || !pieces[2].starts_with("HTTP/1.")) {
        answer_bad_request(connection);
        return std::nullopt;
    }

    std::string_view header_lines =
        std::string_view(buffer).substr(line_end + 1, blank_line + 2 - (line_end + 1));
    if (names_a_foreign_host(header_lines, port)) {
        (void)write_demo_response(connection, 403, plain_text_type, "Forbidden", false);
        return std::nullopt;
    }
    return Request{std::string(pieces[0]), std::string(pieces[1])};
}

std::string_view reason_phrase(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 400:
        return "Bad Request";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 409:
        return "Conflict";
    case 500:
        return "Internal Server Error";
    default:
        return "Error";
    }
}

support::Status write_demo_response(const support::Descriptor& connection, int status,
                                    std::string_view content_type, std::string_view body, bool head_only) {
    std::string head;
    head.reserve(160 + content_type.size());
    head.append("HTTP/1.1 ").append(std::to_string(status)).append(" ").append(reason_phrase(status));
    head.append("\r\nContent-Type: ").append(content_type);
    head.append("\r\nContent-Length: ").append(std::to_string(body.size()));
    head.append("\r\nCache-Control: no-store"
                "\r\nX-Content-Type-Options: nosniff"
                "\r\nConnection: close\r\n\r\n");
    // Head and body leave in one call, so the body never waits behind the head for an acknowledgement.
    return send_all(connection.get(), head, head_only ? std::string_view() : body);
}

support::Status write_redirect(const support::Descriptor& connection, std::string_view location) {
    std::string head = "HTTP/1.1 302 Found\r\n";
    head += "Location: " + std::string(location) + "\r\n";
    head += "Content-Length: 0\r\n";
    head += "Cache-Control: no-store\r\n";
    head += "Connection: close\r\n\r\n";
    return send_all(connection.get(), head);
}

} // namespace servers
