// Who is at the other end of a loopback connection. Every account on the computer can connect to a port on
// 127.0.0.1, and the servers hand out private pages, so each connection is checked against the user id that
// owns the client's socket.
#pragma once

#include <optional>
#include <sys/types.h>

namespace servers {

// The user id owning the client socket of an accepted IPv4 TCP connection on this computer; nothing when the
// kernel cannot say (the client is gone, or the connection is not a local TCP one).
std::optional<uid_t> peer_owner(int connection);

// True when the client socket belongs to the user this process runs as; anything unknown counts as a
// stranger.
bool is_own_user(int connection);

} // namespace servers
