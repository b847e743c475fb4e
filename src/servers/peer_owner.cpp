// The kernel's socket table is asked through sock_diag: the client's socket is the one whose source is the
// connection's remote end and whose destination is its local end. The answer carries the owner's user id,
// which no client can choose (unlike anything it sends). Where netlink is refused, /proc/net/tcp and
// /proc/net/tcp6 list the same sockets with the same owners.
#include "servers/peer_owner.h"

#include "servers/socket_table.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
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

std::optional<sockaddr_in> socket_address(int descriptor) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (::getsockname(descriptor, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        address.sin_family != AF_INET)
        return std::nullopt;
    return address;
}

// Errors that say netlink's socket diagnostics cannot be used here at all, rather than failing just now.
bool is_refusal(int error_number) {
    return error_number == EPERM || error_number == EACCES || error_number == EAFNOSUPPORT ||
           error_number == EPROTONOSUPPORT || error_number == ENOSYS;
}

support::Descriptor open_diag() {
    support::Descriptor diag(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (diag.valid()) {
        timeval limit{answer_limit_seconds, 0};
        ::setsockopt(diag.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    }
    return diag;
}

// The owner from the socket tables: IPv4 first, then IPv6, where a dual-stack client appears. A failure only
// when neither table can be read.
support::Result<std::optional<uid_t>> owner_in_tables(const sockaddr_in& local, const sockaddr_in& remote) {
    // The client's socket: its local end is our peer, its remote end is us.
    auto in_tcp = socket_table_owner("/proc/net/tcp", TableFamily::Inet, remote, local);
    if (in_tcp && *in_tcp)
        return in_tcp;
    auto in_tcp6 = socket_table_owner("/proc/net/tcp6", TableFamily::Inet6, remote, local);
    if (in_tcp6 && *in_tcp6)
        return in_tcp6;
    if (!in_tcp && !in_tcp6)
        return in_tcp;
    return std::optional<uid_t>();
}

} // namespace

PeerOwners::PeerOwners(int listener) : m_user(::geteuid()) {
    // A listener on one address gives every connection that address; one on all addresses does not.
    auto address = socket_address(listener);
    if (address && address->sin_addr.s_addr != htonl(INADDR_ANY))
        m_listener_address = address;
}

std::optional<sockaddr_in> PeerOwners::local_address(int connection) const {
    return m_listener_address ? m_listener_address : socket_address(connection);
}

std::optional<uid_t> PeerOwners::ask_netlink(const sockaddr_in& local, const sockaddr_in& remote,
                                             bool& refused) {
    if (!m_diag.valid() && !m_diag_refused) {
        m_diag = open_diag();
        m_diag_refused = !m_diag.valid() && is_refusal(errno);
    }
    if (!m_diag.valid()) {
        refused = m_diag_refused;
        return std::nullopt;
    }

    DiagRequest request{};
    request.header.nlmsg_len = sizeof request;
    request.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    request.header.nlmsg_flags = NLM_F_REQUEST;
    request.header.nlmsg_seq = ++m_sequence;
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
    if (::sendto(m_diag.get(), &request, sizeof request, 0, reinterpret_cast<sockaddr*>(&kernel),
                 sizeof kernel) != static_cast<ssize_t>(sizeof request)) {
        // A seccomp policy may allow the socket and refuse its use.
        m_diag_refused = is_refusal(errno);
        refused = m_diag_refused;
        m_diag.reset();
        return std::nullopt;
    }

    alignas(nlmsghdr) char answer[8192];
    while (true) {
        ssize_t received = ::recv(m_diag.get(), answer, sizeof answer, 0);
        if (received < 0 && errno == EINTR)
            continue;
        if (received < 0) {
            // A late answer must never be read as the next connection's: the socket goes with the question.
            m_diag.reset();
            return std::nullopt;
        }
        auto* message = reinterpret_cast<nlmsghdr*>(answer);
        auto length = static_cast<unsigned int>(received);
        if (!NLMSG_OK(message, length))
            return std::nullopt;
        // An answer to an earlier question that had given up waiting; the one for this question follows.
        if (message->nlmsg_seq != m_sequence)
            continue;
        // NLMSG_ERROR: the kernel has no such socket.
        if (message->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
            message->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
            return std::nullopt;
        auto* socket = static_cast<const inet_diag_msg*>(NLMSG_DATA(message));
        // A socket in its closing states is no longer tied to a process and reports user 0; only a live
        // socket (one with an inode) has a real owner.
        if (socket->idiag_inode == 0)
            return std::nullopt;
        return static_cast<uid_t>(socket->idiag_uid);
    }
}

PeerOwner PeerOwners::check(int connection, const sockaddr_in& remote) {
    auto local = local_address(connection);
    if (!local || remote.sin_family != AF_INET)
        return PeerOwner::Stranger;
    bool refused = false;
    std::optional<uid_t> found = ask_netlink(*local, remote, refused);
    if (refused) {
        auto listed = owner_in_tables(*local, remote);
        if (!listed)
            return PeerOwner::Unknowable;
        found = *listed;
    }
    return found && *found == m_user ? PeerOwner::ThisUser : PeerOwner::Stranger;
}

} // namespace servers
