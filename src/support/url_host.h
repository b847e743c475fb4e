// Hosts of addresses: parsing a host (domain, IPv4, IPv6 or opaque) and writing it back out.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace support::url {

using Ipv4Address = std::uint32_t;
using Ipv6Address = std::array<std::uint16_t, 8>;

// A domain, an opaque host and the empty host are text; the two address kinds are numbers, so that their
// written form is always the canonical one.
using Host = std::variant<std::string, Ipv4Address, Ipv6Address>;

// Parses the host part of an address. Special schemes pass `is_opaque` false and get domain-to-ASCII and
// IPv4 handling; other schemes keep their host as percent-encoded text. nullopt on failure.
std::optional<Host> parse_host(std::string_view input, bool is_opaque);

std::string serialize_host(const Host& host);

} // namespace support::url
