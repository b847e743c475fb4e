// Who is at the other end of a loopback connection. Every account on the computer can connect to a port on
// 127.0.0.1, and the servers hand out private pages, so each connection is checked against the user id that
// owns the client's socket.
#pragma once

#include "support/descriptor.h"

#include <netinet/in.h>
#include <sys/types.h>

#include <cstdint>
#include <optional>

namespace servers {

// What the owner check found for one connection.
enum class PeerOwner {
    ThisUser,
    // Another account, or a client the kernel no longer knows (it has gone): answered with nothing.
    Stranger,
    // Neither way of asking the kernel works here (netlink refused and /proc/net unreadable), so no
    // connection can ever be told apart from another account's.
    Unknowable,
};

// Asks the kernel who owns the client sockets of the connections one listener accepts. It keeps one netlink
// socket and the listener's own address for all of them, so a connection costs a single question and its
// answer: the servers answer one request per connection, and this runs for every one. Where sock_diag is
// refused (some container and seccomp policies do), the kernel's socket tables in /proc/net answer instead.
class PeerOwners {
  public:
    explicit PeerOwners(int listener);

    // The owner of the client socket whose address `accept` gave.
    PeerOwner check(int connection, const sockaddr_in& remote);

  private:
    std::optional<sockaddr_in> local_address(int connection) const;
    // The owner's user id through sock_diag: nothing when the kernel has no such live socket; `refused` is
    // set when netlink itself cannot be used.
    std::optional<uid_t> ask_netlink(const sockaddr_in& local, const sockaddr_in& remote, bool& refused);

    std::optional<sockaddr_in> m_listener_address;
    support::Descriptor m_diag;
    // Once sock_diag has been refused it stays refused for this process; it is not asked again.
    bool m_diag_refused = false;
    uint32_t m_sequence = 0;
    uid_t m_user;
};

} // namespace servers
