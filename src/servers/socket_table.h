// The kernel's TCP socket tables as /proc/net/tcp and /proc/net/tcp6 show them: the way to learn who owns a
// client socket where sock_diag is refused.
#pragma once

#include "support/result.h"

#include <netinet/in.h>
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

namespace servers {

enum class TableFamily {
    Inet,  // /proc/net/tcp: IPv4 addresses
    Inet6, // /proc/net/tcp6: an IPv4 client of a dual-stack socket appears here, mapped into IPv6
};

// The line prefix that names a socket in a table: its local and its remote address and port, as the kernel
// prints them ("0100007F:1F90 0100007F:D431" for 127.0.0.1:8080 to 127.0.0.1:54321).
std::string socket_table_ends(TableFamily family, const sockaddr_in& local, const sockaddr_in& remote);

// The owner of the live socket in `table` (a file in /proc/net/tcp's form) whose local end is `local` and
// whose remote end is `remote`: nothing when the table has no such socket, or only one that is closing (no
// longer tied to a process, it shows user 0). The file is opened without blocking and read in pieces, no
// further than a fixed ceiling; the failure is the system's text when it cannot be read.
support::Result<std::optional<uid_t>> socket_table_owner(const std::filesystem::path& table,
                                                         TableFamily family, const sockaddr_in& local,
                                                         const sockaddr_in& remote);

} // namespace servers
