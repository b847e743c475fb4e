// Reading /proc/net/tcp: the kernel prints each address as the 32-bit words it stores, in hexadecimal, and
// each port in host order; one line per socket, the user id in the eighth column and the inode in the tenth.
#include "servers/socket_table.h"

#include "support/files.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

namespace servers {
namespace {

// A table of ten thousand sockets is about 1.5 MB (tcp6 about 2 MB); past this much the socket is taken as
// not found rather than reading on.
constexpr size_t table_read_limit = size_t(64) << 20;
constexpr size_t piece_size = 64 * 1024;
// A line is about 150 characters (tcp6: 180); a longer one is not a socket line.
constexpr size_t line_limit = 1024;

void append_word(std::string& text, const unsigned char* bytes) {
    uint32_t word;
    std::memcpy(&word, bytes, sizeof word);
    char digits[9];
    std::snprintf(digits, sizeof digits, "%08X", word);
    text += digits;
}

void append_end(std::string& text, TableFamily family, const sockaddr_in& end) {
    if (family == TableFamily::Inet6) {
        // ::ffff:a.b.c.d, the form an IPv4 peer of an IPv6 socket has.
        constexpr std::array<unsigned char, 12> mapped_prefix{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
        for (size_t offset = 0; offset < mapped_prefix.size(); offset += 4)
            append_word(text, mapped_prefix.data() + offset);
    }
    append_word(text, reinterpret_cast<const unsigned char*>(&end.sin_addr));
    char port[6];
    std::snprintf(port, sizeof port, "%04X", static_cast<unsigned>(ntohs(end.sin_port)));
    text += ':';
    text += port;
}

// The whitespace-separated columns of one line.
std::vector<std::string_view> columns_of(std::string_view line) {
    std::vector<std::string_view> columns;
    size_t start = line.find_first_not_of(' ');
    while (start != std::string_view::npos) {
        size_t end = line.find(' ', start);
        columns.push_back(line.substr(start, end == std::string_view::npos ? end : end - start));
        start = end == std::string_view::npos ? end : line.find_first_not_of(' ', end);
    }
    return columns;
}

std::optional<unsigned long> decimal(std::string_view text) {
    if (text.empty() || text.size() > 19 || text.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    unsigned long value = 0;
    for (char digit : text)
        value = value * 10 + static_cast<unsigned long>(digit - '0');
    return value;
}

// The owner named by one line, when the line is the wanted socket and the socket is live.
std::optional<uid_t> owner_on_line(std::string_view line, std::string_view wanted) {
    constexpr size_t uid_column = 7;
    constexpr size_t inode_column = 9;
    if (line.find(wanted) == std::string_view::npos)
        return std::nullopt;
    std::vector<std::string_view> columns = columns_of(line);
    if (columns.size() <= inode_column)
        return std::nullopt;
    // Columns 1 and 2 are the local and the remote end, one space apart.
    if (std::string(columns[1]) + ' ' + std::string(columns[2]) != wanted)
        return std::nullopt;
    auto uid = decimal(columns[uid_column]);
    auto inode = decimal(columns[inode_column]);
    if (!uid || !inode || *inode == 0)
        return std::nullopt;
    return static_cast<uid_t>(*uid);
}

} // namespace

std::string socket_table_ends(TableFamily family, const sockaddr_in& local, const sockaddr_in& remote) {
    std::string ends;
    append_end(ends, family, local);
    ends += ' ';
    append_end(ends, family, remote);
    return ends;
}

support::Result<std::optional<uid_t>> socket_table_owner(const std::filesystem::path& table,
                                                         TableFamily family, const sockaddr_in& local,
                                                         const sockaddr_in& remote) {
    support::Descriptor file = TRY(support::open_regular_file(table, O_RDONLY));
    std::string wanted = socket_table_ends(family, local, remote);
    std::string pending;
    std::vector<char> piece(piece_size);
    size_t total = 0;
    while (total < table_read_limit) {
        ssize_t count = ::read(file.get(), piece.data(), piece.size());
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return support::system_failure(errno);
        // The last line may lack its line end.
        if (count == 0)
            return owner_on_line(pending, wanted);
        total += static_cast<size_t>(count);
        pending.append(piece.data(), static_cast<size_t>(count));
        size_t start = 0;
        for (size_t end = pending.find('\n'); end != std::string::npos; end = pending.find('\n', start)) {
            if (auto owner = owner_on_line(std::string_view(pending).substr(start, end - start), wanted))
                return owner;
            start = end + 1;
        }
        pending.erase(0, start);
        // A line without its end this long is no socket line; it is skipped up to its end.
        if (pending.size() > line_limit)
            pending.clear();
    }
    return std::optional<uid_t>();
}

} // namespace servers
