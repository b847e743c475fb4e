// Any bytes a client may send before the server answers, through a real socket: the head reader never
// crashes, hands on only a complete request line of three pieces, and writes nothing but its two refusals.
#include "fuzz_check.h"
#include "servers/http_responder.h"

#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// More than the reader ever keeps (16384 bytes plus one read), so the limit itself is exercised.
constexpr size_t largest_input = 24 * 1024;

std::string read_everything(int descriptor) {
    std::string answer;
    char buffer[4096];
    for (;;) {
        ssize_t got = ::recv(descriptor, buffer, sizeof buffer, MSG_DONTWAIT);
        if (got <= 0)
            return answer;
        answer.append(buffer, static_cast<size_t>(got));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > largest_input)
        return -1;
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return 0;
    support::Descriptor client(pair[0]);
    support::Descriptor server_side(pair[1]);
    // Every input fits into the socket at once, and the end of input reads as the client hanging up.
    int buffer_size = 256 * 1024;
    ::setsockopt(client.get(), SOL_SOCKET, SO_SNDBUF, &buffer_size, sizeof buffer_size);
    ::setsockopt(server_side.get(), SOL_SOCKET, SO_RCVBUF, &buffer_size, sizeof buffer_size);
    fuzz::require(::send(client.get(), data, size, MSG_NOSIGNAL | MSG_DONTWAIT) == static_cast<ssize_t>(size),
                  "the whole input was sent");
    ::shutdown(client.get(), SHUT_WR);

    auto request = servers::parse_http_head(server_side);
    std::string input(fuzz::as_text(data, size));
    std::string answer = read_everything(client.get());
    if (request) {
        fuzz::require(input.find("\r\n\r\n") != std::string::npos, "a request comes only with a whole head");
        fuzz::require(!request->method.empty() && !request->target.empty(), "method and target are present");
        std::string_view line = std::string_view(input).substr(0, input.find('\n'));
        fuzz::require(line.find(request->method) != std::string_view::npos &&
                          line.find(request->target) != std::string_view::npos,
                      "method and target come from the request line");
        fuzz::require(answer.empty(), "nothing is written before the handler answers");
    } else {
        fuzz::require(answer.empty() || answer.starts_with("HTTP/1.1 400 Bad Request\r\n") ||
                          answer.starts_with("HTTP/1.1 403 Forbidden\r\n"),
                      "a refused request gets nothing, 400 or 403");
    }
    return 0;
}
