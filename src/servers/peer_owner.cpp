// The kernel's socket table is asked through sock_diag: the client's socket is the one whose source is the
// connection's remote end and whose destination is its local end. The answer carries the owner's user id,
// which no client can choose (unlike anything it sends).
#include "servers/peer_owner.h"

#include "support/descriptor.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace servers {
namespace {

// The kernel answers at once; the limit only keeps a broken netlink from holding a server.
constexpr time_t answer_limit_seconds = 1;

struct DiagRequest {
    nlmsghdr header;
    inet_diag_req_v2 body;
};

bool read_addresses(int connection, sockaddr_in& local, sockaddr_in& remote) {
    socklen_t length = sizeof local;
    if (::getsockname(connection, reinterpret_cast<sockaddr*>(&local), &length) != 0 ||
        local.sin_family != AF_INET)
        return false;
    length = sizeof remote;
    return ::getpeername(connection, reinterpret_cast<sockaddr*>(&remote), &length) == 0 &&
           remote.sin_family == AF_INET;
}

} // namespace

std::optional<uid_t> peer_owner(int connection) {
    sockaddr_in local{};
    sockaddr_in remote{};
    if (!read_addresses(connection, local, remote))
        return std::nullopt;

    support::Descriptor diag(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (!diag.valid())
        return std::nullopt;
    timeval limit{answer_limit_seconds, 0};
    ::setsockopt(diag.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);

    DiagRequest request{};
    request.header.nlmsg_len = sizeof request;
    request.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    request.header.nlmsg_flags = NLM_F_REQUEST;
    request.body.sdiag_family = AF_INET;
    request.body.sdiag_protocol = IPPROTO_TCP;
    request.body.idiag_states = ~0u;
    // The client's socket: its source is our peer, its destination is us.
    request.body.id.idiag_sport = remote.sin_port;
    request.body.id.idiag_dport = local.sin_port;
    std::memcpy(request.body.id.idiag_src, &remote.sin_addr, sizeof remote.sin_addr);
    std::memcpy(request.body.id.idiag_dst, &local.sin_addr, sizeof local.sin_addr);
    request.body.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    request.body.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(diag.get(), &request, sizeof request, 0, reinterpret_cast<sockaddr*>(&kernel),
                 sizeof kernel) != static_cast<ssize_t>(sizeof request))
        return std::nullopt;

    alignas(nlmsghdr) char answer[8192];
    ssize_t received;
    do {
        received = ::recv(diag.get(), answer, sizeof answer, 0);
    } while (received < 0 && errno == EINTR);
    if (received < 0)
        return std::nullopt;
    auto* message = reinterpret_cast<nlmsghdr*>(answer);
    auto length = static_cast<unsigned int>(received);
    if (!NLMSG_OK(message, length) || message->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
        message->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
        return std::nullopt;
    auto* socket = static_cast<const inet_diag_msg*>(NLMSG_DATA(message));
    // A socket in its closing states is no longer tied to a process and reports user 0; only a live socket
    // (one with an inode) has a real owner.
    if (socket->idiag_inode == 0)
        return std::nullopt;
    return static_cast<uid_t>(socket->idiag_uid);
}

bool is_own_user(int connection) {
    auto owner = peer_owner(connection);
    return owner && *owner == ::geteuid();
}

} // namespace servers
