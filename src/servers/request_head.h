// What the servers read of a request: the head up to its blank line, judged without any socket, so the
// serving loop can collect heads from many connections at once and the rules can be tested on bytes alone.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace servers {

// What the servers keep of a request: the method and the request-target exactly as sent.
struct Request {
    std::string method;
    std::string target;
};

// The most a head may take before it counts as a bad request.
inline constexpr size_t head_limit = 16384;

// Collects the bytes of one connection until the blank line that ends its head.
class HeadCollector {
  public:
    enum class State { Incomplete, Complete, TooLarge };

    State add(std::string_view bytes);
    // The head up to and including its blank line; meaningful once `add` answered Complete.
    std::string_view head() const { return std::string_view(m_bytes).substr(0, m_end); }

  private:
    std::string m_bytes;
    size_t m_end = 0;
};

// What a complete head asks for: a request to hand to the handler, or the refusal to answer instead (400 or
// 403), or nothing at all (0) when the connection is simply closed.
struct HeadVerdict {
    std::optional<Request> request;
    int refusal = 0;
};

// Judges a complete head that arrived on `port`.
HeadVerdict judge_head(std::string_view head, int port);

} // namespace servers
