// The /proc/net socket tables as the owner check reads them: the exact form of a socket's two ends, and which
// line's owner counts (only a live socket's, found by both of its ends, in either table).
#include "servers/socket_table.h"

#include "common/scratch.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <string>
#include <vector>

namespace {

// Builds one end of a connection from dotted IPv4 text and a port from 0 to 65535. Address and
// port are both stored in network byte order, as a real sockaddr_in holds them, so the formatting
// under test has to do the conversion itself.
sockaddr_in end_of(const char* address, int port) {
    sockaddr_in end{};
    end.sin_family = AF_INET;
    ::inet_pton(AF_INET, address, &end.sin_addr);
    end.sin_port = htons(static_cast<uint16_t>(port));
    return end;
}

// Starts the IPv4 tables below, so the lookup has to get past a line that holds no socket. The
// tcp6 case spells out its own heading because its address columns are wider.
constexpr const char* tcp_heading =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";

TEST(SocketTable, EndsAreWrittenAsTheKernelPrintsThem) {
    // The address is printed as a 32-bit word in little-endian host order, so the bytes 7F 00 00
    // 01 become 0100007F. The port is printed as a plain number: 54321 is D431 and 8080 is 1F90.
    EXPECT_EQ(servers::socket_table_ends(servers::TableFamily::Inet, end_of("127.0.0.1", 54321),
                                         end_of("127.0.0.1", 8080)),
              "0100007F:D431 0100007F:1F90");
    EXPECT_EQ(servers::socket_table_ends(servers::TableFamily::Inet6, end_of("127.0.0.1", 54321),
                                         end_of("127.0.0.1", 8080)),
              "0000000000000000FFFF00000100007F:D431 0000000000000000FFFF00000100007F:1F90");
}

TEST(SocketTable, OnlyTheLiveSocketWithBothEndsNamesItsOwner) {
    const sockaddr_in client = end_of("127.0.0.1", 54321);
    const sockaddr_in server = end_of("127.0.0.1", 8080);
    struct Case {
        const char* name;
        servers::TableFamily family;
        std::string lines;
        // Nullopt means the table was read but no line counted, which is a different result from a
        // failed read.
        std::optional<uid_t> owner;
    };
    // The closing socket matches both ends, so only its zero inode keeps user 0 from being named
    // as owner. The cut line also matches but stops before the uid column, and must yield no owner
    // rather than an error.
    const std::vector<Case> cases = {
        {"the client socket of user 1000", servers::TableFamily::Inet,
         std::string(tcp_heading) + "   0: 0100007F:1F90 00000000:0000 0A 00000000:00000000 00:00000000 "
                                    "00000000     0        0 1232 1 0\n"
                                    "   1: 0100007F:D431 0100007F:1F90 01 00000000:00000000 00:00000000 "
                                    "00000000  1000        0 4711 1 0\n",
         1000},
        {"the server's own end of the connection is not the client", servers::TableFamily::Inet,
         std::string(tcp_heading) + "   1: 0100007F:1F90 0100007F:D431 01 00000000:00000000 00:00000000 "
                                    "00000000     0        0 4712 1 0\n",
         std::nullopt},
        {"a closing socket shows user 0 and no inode", servers::TableFamily::Inet,
         std::string(tcp_heading) + "   1: 0100007F:D431 0100007F:1F90 06 00000000:00000000 03:00000F6E "
                                    "00000000     0        0 0 3 0\n",
         std::nullopt},
        {"another port", servers::TableFamily::Inet,
         std::string(tcp_heading) + "   1: 0100007F:D432 0100007F:1F90 01 00000000:00000000 00:00000000 "
                                    "00000000  1000        0 4711 1 0\n",
         std::nullopt},
        {"a dual-stack client in tcp6", servers::TableFamily::Inet6,
         "  sl  local_address                         remote_address                        st tx_queue "
         "rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
         "   0: 0000000000000000FFFF00000100007F:D431 0000000000000000FFFF00000100007F:1F90 01 "
         "00000000:00000000 00:00000000 00000000 65534        0 9001 1 0\n",
         65534},
        {"a cut line", servers::TableFamily::Inet,
         std::string(tcp_heading) + "   1: 0100007F:D431 0100007F:1F90 01 00000000:00000000", std::nullopt},
    };
    test::ScratchFolder scratch;
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        auto table = scratch.write("tcp", each.lines);
        auto owner = servers::socket_table_owner(table, each.family, client, server);
        // The outer result says whether the table could be read; the optional inside it is the
        // owner.
        ASSERT_TRUE(owner) << owner.error();
        EXPECT_EQ(*owner, each.owner);
    }
}

TEST(SocketTable, AMissingTableIsAFailureNotAStranger) {
    test::ScratchFolder scratch;
    // The ports are arbitrary, since there is no table to search.
    auto owner = servers::socket_table_owner(scratch / "no-such-table", servers::TableFamily::Inet,
                                             end_of("127.0.0.1", 1), end_of("127.0.0.1", 2));
    ASSERT_FALSE(owner);
    EXPECT_EQ(owner.error(), "No such file or directory");
}

} // namespace
