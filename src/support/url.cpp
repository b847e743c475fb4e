// The basic URL parser of the URL Standard for absolute addresses (no base URL, no state override), and the
// URL serializer that gives every accepted address its one normalised form.
#include "support/url.h"

#include "support/text.h"
#include "support/url_ascii.h"
#include "support/url_host.h"
#include "support/url_percent.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <vector>

namespace support::url {
namespace {

constexpr int end_of_input = -1;

// The parts of a parsed address before they are written out.
struct UrlRecord {
    std::string scheme;
    std::string username;
    std::string password;
    std::optional<Host> host;
    std::optional<std::uint16_t> port;
    std::vector<std::string> path;
    // Set instead of `path` for addresses such as "mailto:someone", whose path is not a list of segments.
    std::optional<std::string> opaque_path;
    std::optional<std::string> query;
    std::optional<std::string> fragment;
};

enum class State {
    SchemeStart,
    Scheme,
    SpecialAuthoritySlashes,
    SpecialAuthorityIgnoreSlashes,
    PathOrAuthority,
    Authority,
    Host,
    Port,
    File,
    FileSlash,
    FileHost,
    PathStart,
    Path,
    OpaquePath,
    Query,
    Fragment,
};

bool equals_ignoring_ascii_case(std::string_view text, std::string_view lower_case) {
    return std::equal(text.begin(), text.end(), lower_case.begin(), lower_case.end(),
                      [](char a, char b) { return to_ascii_lower(static_cast<unsigned char>(a)) == b; });
}

bool is_special_scheme(std::string_view scheme) {
    return scheme == "ftp" || scheme == "file" || scheme == "http" || scheme == "https" || scheme == "ws" ||
           scheme == "wss";
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "ftp")
        return 21;
    if (scheme == "http" || scheme == "ws")
        return 80;
    if (scheme == "https" || scheme == "wss")
        return 443;
    return std::nullopt;
}

// "c:" or "c|": how a path can start with a drive on Windows.
bool is_windows_drive_letter(std::string_view text) {
    return text.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(text[0])) &&
           (text[1] == ':' || text[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view text) {
    return is_windows_drive_letter(text) && text[1] == ':';
}

// "." written plainly or with its percent-encoded form.
bool is_single_dot_segment(std::string_view segment) {
    return segment == "." || equals_ignoring_ascii_case(segment, "%2e");
}

bool is_double_dot_segment(std::string_view segment) {
    return segment == ".." || equals_ignoring_ascii_case(segment, ".%2e") ||
           equals_ignoring_ascii_case(segment, "%2e.") || equals_ignoring_ascii_case(segment, "%2e%2e");
}

bool is_c0_control_or_space(char c) {
    return static_cast<unsigned char>(c) <= 0x20;
}

bool is_ascii_tab_or_newline(char c) {
    return c == '\t' || c == '\n' || c == '\r';
}

// Leading and trailing controls and spaces are dropped, and tabs and line breaks anywhere are ignored, so an
// address pasted with a stray line break still parses. Most addresses need none of it, and they are read
// where they stand; `storage` holds the text only when it had to change.
std::string_view clean_input(std::string_view input, std::string& storage) {
    std::string_view text = input;
    if (!is_valid_utf8(text)) {
        storage = decode_lossy(text);
        text = storage;
    }
    size_t begin = 0;
    while (begin < text.size() && is_c0_control_or_space(text[begin]))
        ++begin;
    size_t end = text.size();
    while (end > begin && is_c0_control_or_space(text[end - 1]))
        --end;
    text = text.substr(begin, end - begin);
    if (std::none_of(text.begin(), text.end(), is_ascii_tab_or_newline))
        return text;
    std::string kept;
    kept.reserve(text.size());
    std::copy_if(text.begin(), text.end(), std::back_inserter(kept),
                 [](char c) { return !is_ascii_tab_or_newline(c); });
    storage = std::move(kept);
    return storage;
}

// Removes the last path segment for "..", except that a file address never climbs above its drive letter.
void shorten_path(UrlRecord& url) {
    if (url.scheme == "file" && url.path.size() == 1 && is_normalized_windows_drive_letter(url.path[0]))
        return;
    if (!url.path.empty())
        url.path.pop_back();
}

// Walks the input one byte at a time. The text is valid UTF-8 by then, and every state treats bytes above
// U+007F alike (they are copied into a buffer or percent-encoded), so bytes stand in for code points.
class Parser {
  public:
    // The buffer never holds more than the whole input, so one allocation serves it throughout: the parts are
    // copied out of it rather than moved, which keeps its room.
    explicit Parser(std::string_view input) : m_input(input) {
        m_buffer.reserve(input.size());
        // Room for the segments of most paths, so that the list does not grow one step at a time.
        m_url.path.reserve(4);
    }

    // The parts are left in the parser, for the caller to take, rather than copied out.
    UrlRecord* run() {
        for (;;) {
            int c = code_point_at(m_pointer);
            if (!run_state(c))
                return nullptr;
            if (m_pointer >= static_cast<std::ptrdiff_t>(m_input.size()))
                return &m_url;
            ++m_pointer;
        }
    }

  private:
    int code_point_at(std::ptrdiff_t index) const {
        if (index < 0 || index >= static_cast<std::ptrdiff_t>(m_input.size()))
            return end_of_input;
        return static_cast<unsigned char>(m_input[static_cast<size_t>(index)]);
    }

    // What follows the byte being looked at.
    bool remaining_starts_with(std::string_view text) const {
        auto next = static_cast<size_t>(m_pointer) + 1;
        return next <= m_input.size() && m_input.substr(next).starts_with(text);
    }

    // The byte being looked at and the ones after it that `is_ordinary` accepts. A state hands such a run on
    // in one piece, exactly as it would byte by byte, and goes on from its last byte.
    template <typename Ordinary> std::string_view take_run(Ordinary is_ordinary) {
        auto start = static_cast<size_t>(m_pointer);
        size_t end = start + 1;
        while (end < m_input.size() && is_ordinary(static_cast<unsigned char>(m_input[end])))
            ++end;
        m_pointer = static_cast<std::ptrdiff_t>(end) - 1;
        return m_input.substr(start, end - start);
    }

    bool is_special() const { return m_is_special; }

    // A slash ends a part of every address; special schemes also accept a backslash, as browsers always have.
    bool is_slash(int c) const { return c == '/' || (is_special() && c == '\\'); }

    // What ends the authority, its host and each path segment.
    bool ends_part(int c) const { return c == end_of_input || is_slash(c) || c == '?' || c == '#'; }

    bool run_state(int c) {
        switch (m_state) {
        case State::SchemeStart:
            return scheme_start_state(c);
        case State::Scheme:
            return scheme_state(c);
        case State::SpecialAuthoritySlashes:
            return special_authority_slashes_state(c);
        case State::SpecialAuthorityIgnoreSlashes:
            return special_authority_ignore_slashes_state(c);
        case State::PathOrAuthority:
            return path_or_authority_state(c);
        case State::Authority:
            return authority_state(c);
        case State::Host:
            return host_state(c);
        case State::Port:
            return port_state(c);
        case State::File:
            return file_state(c);
        case State::FileSlash:
            return file_slash_state(c);
        case State::FileHost:
            return file_host_state(c);
        case State::PathStart:
            return path_start_state(c);
        case State::Path:
            return path_state(c);
        case State::OpaquePath:
            return opaque_path_state(c);
        case State::Query:
            return query_state(c);
        case State::Fragment:
            return fragment_state(c);
        }
        return false;
    }

    // Without a base URL there is nothing to resolve a relative reference against, so an input that does not
    // start with a scheme fails.
    bool scheme_start_state(int c) {
        if (!is_ascii_alpha(c))
            return false;
        m_buffer += to_ascii_lower(c);
        m_state = State::Scheme;
        return true;
    }

    bool scheme_state(int c) {
        auto is_scheme_byte = [](int next) {
            return is_ascii_alphanumeric(next) || next == '+' || next == '-' || next == '.';
        };
        if (is_scheme_byte(c)) {
            for (char byte : take_run(is_scheme_byte))
                m_buffer += to_ascii_lower(static_cast<unsigned char>(byte));
            return true;
        }
        if (c != ':')
            return false;
        m_url.scheme = m_buffer;
        m_buffer.clear();
        m_is_special = is_special_scheme(m_url.scheme);
        if (m_url.scheme == "file") {
            m_state = State::File;
        } else if (is_special()) {
            m_state = State::SpecialAuthoritySlashes;
        } else if (remaining_starts_with("/")) {
            m_state = State::PathOrAuthority;
            ++m_pointer;
        } else {
            m_url.opaque_path = std::string();
            m_state = State::OpaquePath;
        }
        return true;
    }

    // Special addresses accept any number of slashes and backslashes before the authority, even none.
    bool special_authority_slashes_state(int c) {
        m_state = State::SpecialAuthorityIgnoreSlashes;
        if (c == '/' && remaining_starts_with("/"))
            ++m_pointer;
        else
            --m_pointer;
        return true;
    }

    bool special_authority_ignore_slashes_state(int c) {
        if (c != '/' && c != '\\') {
            m_state = State::Authority;
            --m_pointer;
        }
        return true;
    }

    bool path_or_authority_state(int c) {
        if (c == '/') {
            m_state = State::Authority;
        } else {
            m_state = State::Path;
            --m_pointer;
        }
        return true;
    }

    // Collects everything up to the end of the authority; the last "@" separates the credentials from the
    // host, and earlier ones belong to the credentials.
    bool authority_state(int c) {
        if (c == '@') {
            if (m_at_sign_seen)
                m_buffer.insert(0, "%40");
            m_at_sign_seen = true;
            for (char code_unit : m_buffer) {
                if (code_unit == ':' && !m_password_token_seen) {
                    m_password_token_seen = true;
                    continue;
                }
                std::string& target = m_password_token_seen ? m_url.password : m_url.username;
                append_percent_encoded(target, code_unit, EncodeSet::Userinfo);
            }
            m_buffer.clear();
        } else if (ends_part(c)) {
            // Credentials followed by nothing leave the address without a host.
            if (m_at_sign_seen && m_buffer.empty())
                return false;
            m_pointer -= static_cast<std::ptrdiff_t>(m_buffer.size()) + 1;
            m_buffer.clear();
            m_state = State::Host;
        } else {
            m_buffer += take_run([this](int next) { return next != '@' && !ends_part(next); });
        }
        return true;
    }

    // A colon inside brackets belongs to an IPv6 address; outside them it starts the port.
    bool host_state(int c) {
        if (c == ':' && !m_inside_brackets) {
            if (m_buffer.empty())
                return false;
            if (!take_host())
                return false;
            m_state = State::Port;
        } else if (ends_part(c)) {
            --m_pointer;
            if (is_special() && m_buffer.empty())
                return false;
            if (!take_host())
                return false;
            m_state = State::PathStart;
        } else if (c == '[' || c == ']') {
            m_inside_brackets = c == '[';
            m_buffer += static_cast<char>(c);
        } else {
            m_buffer += take_run(
                [this](int next) { return next != ':' && next != '[' && next != ']' && !ends_part(next); });
        }
        return true;
    }

    bool take_host() {
        auto host = parse_host(m_buffer, !is_special());
        if (!host)
            return false;
        m_url.host = std::move(*host);
        m_buffer.clear();
        return true;
    }

    bool port_state(int c) {
        if (is_ascii_digit(c)) {
            m_buffer += static_cast<char>(c);
            return true;
        }
        if (!ends_part(c))
            return false;
        if (!m_buffer.empty()) {
            // Leading zeros are allowed, so the value is checked as it grows rather than by length.
            std::uint32_t port = 0;
            for (char digit : m_buffer) {
                port = port * 10 + static_cast<std::uint32_t>(digit - '0');
                // A port above 65535 cannot be stored, so the address is rejected.
                if (port > 65535)
                    return false;
            }
            if (port == default_port(m_url.scheme))
                m_url.port.reset();
            else
                m_url.port = static_cast<std::uint16_t>(port);
            m_buffer.clear();
        }
        m_state = State::PathStart;
        --m_pointer;
        return true;
    }

    // A file address always has a host, empty unless one is written after "//".
    bool file_state(int c) {
        m_url.scheme = "file";
        m_is_special = true;
        m_url.host = Host(std::in_place_type<std::string>);
        if (c == '/' || c == '\\') {
            m_state = State::FileSlash;
        } else {
            m_state = State::Path;
            --m_pointer;
        }
        return true;
    }

    bool file_slash_state(int c) {
        if (c == '/' || c == '\\') {
            m_state = State::FileHost;
        } else {
            m_state = State::Path;
            --m_pointer;
        }
        return true;
    }

    bool file_host_state(int c) {
        if (c != end_of_input && c != '/' && c != '\\' && c != '?' && c != '#') {
            m_buffer += static_cast<char>(c);
            return true;
        }
        --m_pointer;
        if (is_windows_drive_letter(m_buffer)) {
            // "file://C:/x" names a drive, not a host: the buffer is kept and becomes the first path segment.
            m_state = State::Path;
        } else if (m_buffer.empty()) {
            m_url.host = Host(std::in_place_type<std::string>);
            m_state = State::PathStart;
        } else {
            auto host = parse_host(m_buffer, !is_special());
            if (!host)
                return false;
            // "localhost" is this computer, which a file address writes as the empty host.
            if (*host == Host(std::in_place_type<std::string>, "localhost"))
                *host = Host(std::in_place_type<std::string>);
            m_url.host = std::move(*host);
            m_buffer.clear();
            m_state = State::PathStart;
        }
        return true;
    }

    bool path_start_state(int c) {
        if (is_special()) {
            m_state = State::Path;
            if (c != '/' && c != '\\')
                --m_pointer;
        } else if (c == '?') {
            m_url.query = std::string();
            m_state = State::Query;
        } else if (c == '#') {
            m_url.fragment = std::string();
            m_state = State::Fragment;
        } else if (c != end_of_input) {
            m_state = State::Path;
            if (c != '/')
                --m_pointer;
        }
        return true;
    }

    // Each segment is finished at a slash, a query, a fragment or the end; "." and ".." segments are
    // resolved at once, so the stored path never holds them.
    bool path_state(int c) {
        if (!ends_part(c)) {
            append_percent_encoded(m_buffer, take_run([this](int next) { return !ends_part(next); }),
                                   EncodeSet::Path);
            return true;
        }
        if (is_double_dot_segment(m_buffer)) {
            shorten_path(m_url);
            // "a/.." keeps a trailing slash, so the path still ends in an empty segment.
            if (!is_slash(c))
                m_url.path.emplace_back();
        } else if (is_single_dot_segment(m_buffer) && !is_slash(c)) {
            m_url.path.emplace_back();
        } else if (!is_single_dot_segment(m_buffer)) {
            // A drive letter written "C|" is stored as "C:".
            if (m_url.scheme == "file" && m_url.path.empty() && is_windows_drive_letter(m_buffer))
                m_buffer[1] = ':';
            m_url.path.emplace_back(m_buffer);
        }
        m_buffer.clear();
        if (c == '?') {
            m_url.query = std::string();
            m_state = State::Query;
        }
        if (c == '#') {
            m_url.fragment = std::string();
            m_state = State::Fragment;
        }
        return true;
    }

    // A space just before the query or fragment is encoded, so that it survives if the query or fragment is
    // later removed from the address.
    bool opaque_path_state(int c) {
        if (c == '?') {
            m_url.query = std::string();
            m_state = State::Query;
        } else if (c == '#') {
            m_url.fragment = std::string();
            m_state = State::Fragment;
        } else if (c == ' ') {
            if (remaining_starts_with("?") || remaining_starts_with("#"))
                *m_url.opaque_path += "%20";
            else
                *m_url.opaque_path += ' ';
        } else if (c != end_of_input) {
            append_percent_encoded(*m_url.opaque_path, static_cast<char>(c), EncodeSet::C0Control);
        }
        return true;
    }

    bool query_state(int c) {
        if (c == '#' || c == end_of_input) {
            EncodeSet set = is_special() ? EncodeSet::SpecialQuery : EncodeSet::Query;
            append_percent_encoded(*m_url.query, m_buffer, set);
            m_buffer.clear();
            if (c == '#') {
                m_url.fragment = std::string();
                m_state = State::Fragment;
            }
        } else {
            m_buffer += take_run([](int next) { return next != '#'; });
        }
        return true;
    }

    bool fragment_state(int c) {
        if (c != end_of_input)
            append_percent_encoded(*m_url.fragment, take_run([](int) { return true; }), EncodeSet::Fragment);
        return true;
    }

    std::string_view m_input;
    std::ptrdiff_t m_pointer = 0;
    State m_state = State::SchemeStart;
    std::string m_buffer;
    bool m_at_sign_seen = false;
    bool m_inside_brackets = false;
    bool m_password_token_seen = false;
    // Asked for nearly every byte, so it is worked out once when the scheme is known.
    bool m_is_special = false;
    UrlRecord m_url;
};

void append_path(std::string& output, const UrlRecord& url) {
    if (url.opaque_path) {
        output += *url.opaque_path;
        return;
    }
    for (const std::string& segment : url.path) {
        output += '/';
        output += segment;
    }
}

// `host` is the record's host already written out, which the caller keeps as well.
std::string serialize_url(const UrlRecord& url, const std::optional<std::string>& host) {
    std::string output;
    output.reserve(64);
    output += url.scheme;
    output += ':';
    if (host) {
        output += "//";
        if (!url.username.empty() || !url.password.empty()) {
            output += url.username;
            if (!url.password.empty()) {
                output += ':';
                output += url.password;
            }
            output += '@';
        }
        output += *host;
        if (url.port) {
            output += ':';
            output += std::to_string(*url.port);
        }
    }
    // Without "/." a path starting with an empty segment would be read back as "//host".
    if (!host && !url.opaque_path && url.path.size() > 1 && url.path[0].empty())
        output += "/.";
    append_path(output, url);
    if (url.query) {
        output += '?';
        output += *url.query;
    }
    if (url.fragment) {
        output += '#';
        output += *url.fragment;
    }
    return output;
}

} // namespace

std::optional<Url> parse_url(std::string_view input) {
    std::string storage;
    Parser parser(clean_input(input, storage));
    UrlRecord* record = parser.run();
    if (!record)
        return std::nullopt;
    Url url;
    if (record->host) {
        // A name is already in its written form and is taken as it is; addresses are written out.
        auto* name = std::get_if<std::string>(&*record->host);
        url.host = name ? std::move(*name) : serialize_host(*record->host);
        url.host_is_ip_address = !name;
    }
    url.href = serialize_url(*record, url.host);
    url.scheme = std::move(record->scheme);
    url.port = record->port;
    return url;
}

std::optional<std::uint16_t> effective_port(const Url& url) {
    return url.port ? url.port : default_port(url.scheme);
}

} // namespace support::url
