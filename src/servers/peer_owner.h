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

// Asks the kernel who owns the client sockets of the connections one listener accepts. It keeps one netlink
// socket and the listener's own address for all of them, so a connection costs a single question and its
// answer: the servers answer one request per connection, and this runs for every one.
class PeerOwners {
  public:
    explicit PeerOwners(int listener);

    // The user id owning the client socket whose address `accept` gave; nothing when the kernel cannot say
    // (the client is gone, or the connection is not a local IPv4 TCP one).
    std::optional<uid_t> owner(int connection, const sockaddr_in& remote);

    // True when that socket belongs to the user this process runs as; anything unknown counts as a stranger.
    bool is_own_user(int connection, const sockaddr_in& remote);

  private:
    std::optional<sockaddr_in> local_address(int connection) const;

    std::optional<sockaddr_in> m_listener_address;
    support::Descriptor m_diag;
    uint32_t m_sequence = 0;
    uid_t m_user;
};

} // namespace servers
