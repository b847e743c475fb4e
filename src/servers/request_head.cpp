// The request head's rules: a request line of three pieces in UTF-8, and a Host line naming this server.
#include "servers/request_head.h"

#include "support/text.h"
#include "support/url_ascii.h"

namespace servers {
namespace {

bool equals_ignoring_ascii_case(std::string_view left, std::string_view right) {
    if (left.size() != right.size())
        return false;
    for (size_t index = 0; index < left.size(); ++index) {
        if (support::url::to_ascii_lower(static_cast<unsigned char>(left[index])) !=
            support::url::to_ascii_lower(static_cast<unsigned char>(right[index])))
            return false;
    }
    return true;
}

std::string_view trim_spaces_and_tabs(std::string_view text) {
    size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// The one header line the servers read. A web page can make the browser resolve its own host name to
// 127.0.0.1 (DNS rebinding) and then read the answers of this port as if they came from its own origin; the
// browser still sends the page's host name in Host, so anything but our own address is refused. A request
// without Host (a hand-made HTTP/1.0 client) is allowed: browsers always send one.
bool names_a_foreign_host(std::string_view header_lines, int port) {
    std::string port_text = std::to_string(port);
    std::string numeric = "127.0.0.1:" + port_text;
    std::string named = "localhost:" + port_text;
    while (!header_lines.empty()) {
        size_t end = header_lines.find('\n');
        std::string_view line = header_lines.substr(0, end);
        header_lines = end == std::string_view::npos ? std::string_view() : header_lines.substr(end + 1);
        while (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        size_t colon = line.find(':');
        if (colon == std::string_view::npos || !equals_ignoring_ascii_case(line.substr(0, colon), "host"))
            continue;
        std::string_view value = trim_spaces_and_tabs(line.substr(colon + 1));
        if (value != numeric && !equals_ignoring_ascii_case(value, named))
            return true;
    }
    return false;
}

} // namespace

HeadCollector::State HeadCollector::add(std::string_view bytes) {
    // The blank line may straddle two pieces, so the search starts three bytes before the new ones.
    size_t search_from = m_bytes.size() >= 3 ? m_bytes.size() - 3 : 0;
    m_bytes.append(bytes);
    size_t blank_line = m_bytes.size() >= 4 ? m_bytes.find("\r\n\r\n", search_from) : std::string::npos;
    if (blank_line != std::string::npos) {
        m_end = blank_line + 4;
        return State::Complete;
    }
    return m_bytes.size() > head_limit ? State::TooLarge : State::Incomplete;
}

HeadVerdict judge_head(std::string_view head, int port) {
    size_t line_end = head.find('\n');
    std::string_view request_line = head.substr(0, line_end);
    if (!support::is_valid_utf8(request_line))
        return {};
    while (!request_line.empty() && request_line.back() == '\r')
        request_line.remove_suffix(1);

    auto pieces = support::split_on_white_space(request_line);
    if (pieces.size() != 3 || !pieces[2].starts_with("HTTP/1."))
        return {std::nullopt, 400};

    std::string_view header_lines = head.substr(line_end + 1);
    if (names_a_foreign_host(header_lines, port))
        return {std::nullopt, 403};
    return {Request{std::string(pieces[0]), std::string(pieces[1])}, 0};
}

} // namespace servers
