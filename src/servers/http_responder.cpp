// The loopback HTTP responder: plain POSIX sockets, the server thread and its handle, the response forms.
#include "servers/http_responder.h"

#include "support/files.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <initializer_list>
#include <system_error>
#include <vector>

namespace servers {
namespace {

// Thread names on Linux hold 15 bytes and a NUL; longer names are refused, so they are cut.
constexpr size_t thread_name_limit = 15;
// A file is answered a piece at a time, so neither a large file nor many clients that read slowly make the
// process grow: each answer under way holds one piece. A small file still leaves with its head in one call.
constexpr size_t file_piece_size = 64 * 1024;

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
            return support::system_failure(errno);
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

// The head of every answer but the redirect: six fixed header lines.
std::string response_head(int status, std::string_view content_type, uint64_t content_length) {
    std::string head;
    head.reserve(160 + content_type.size());
    head.append("HTTP/1.1 ").append(std::to_string(status)).append(" ").append(reason_phrase(status));
    head.append("\r\nContent-Type: ").append(content_type);
    head.append("\r\nContent-Length: ").append(std::to_string(content_length));
    head.append("\r\nCache-Control: no-store"
                "\r\nX-Content-Type-Options: nosniff"
                "\r\nConnection: close\r\n\r\n");
    return head;
}

// Reads up to `size` bytes, fewer only at the end of the file.
support::Result<size_t> read_piece(int descriptor, char* buffer, size_t size) {
    size_t filled = 0;
    while (filled < size) {
        ssize_t count = ::read(descriptor, buffer + filled, size - filled);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return support::system_failure(errno);
        if (count == 0)
            break;
        filled += static_cast<size_t>(count);
    }
    return filled;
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
    case 503:
        return "Service Unavailable";
    default:
        return "Error";
    }
}

support::Status write_demo_response(const support::Descriptor& connection, int status,
                                    std::string_view content_type, std::string_view body, bool head_only) {
    std::string head = response_head(status, content_type, body.size());
    // Head and body leave in one call, so the body never waits behind the head for an acknowledgement.
    return send_all(connection.get(), head, head_only ? std::string_view() : body);
}

support::Status write_file_response(const support::Descriptor& connection, std::string_view content_type,
                                    const support::Descriptor& file, uint64_t size, bool head_only) {
    std::string head = response_head(200, content_type, size);
    if (head_only || size == 0)
        return send_all(connection.get(), head);
    std::vector<char> piece(static_cast<size_t>(std::min<uint64_t>(size, file_piece_size)));
    uint64_t left = size;
    while (left > 0) {
        auto wanted = static_cast<size_t>(std::min<uint64_t>(left, piece.size()));
        size_t filled = TRY(read_piece(file.get(), piece.data(), wanted));
        // The file shrank since its size was taken: the connection ends short of its announced length,
        // which the client sees as a cut answer rather than a wrong one.
        if (filled == 0)
            return support::fail("The file ended before its announced length.");
        // The head leaves with the first piece, in one call, as with any other answer.
        TRY_STATUS(send_all(connection.get(), head, std::string_view(piece.data(), filled)));
        head.clear();
        left -= filled;
    }
    return {};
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
