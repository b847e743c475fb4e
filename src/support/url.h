// A WHATWG URL parser for absolute addresses: the basic URL parser without a base, and the serializer.
// Only what address validation needs, but exact for every special scheme.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace support::url {

struct Url {
    std::string scheme;                // lower case, without the colon
    std::string href;                  // the standard serialisation
    std::optional<std::string> host;   // as written in href (IPv6 in brackets); nullopt when there is none
    bool host_is_ip_address = false;   // an IPv4 or IPv6 address rather than a name
    std::optional<std::uint16_t> port; // as written in href: nullopt when absent or the scheme's default
};

// The port a connection to `url` goes to: its own, else its scheme's default; nullopt when neither exists.
std::optional<std::uint16_t> effective_port(const Url& url);

// Parses `input` as an absolute URL (no base). nullopt on failure. Bytes that are not UTF-8 are read as
// U+FFFD, as a browser reads them from a UTF-8 page.
std::optional<Url> parse_url(std::string_view input);

} // namespace support::url
