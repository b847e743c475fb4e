// Percent-encoding for the URL parser: the encode sets each part of an address uses, and percent-decoding.
// Text is handled as UTF-8 bytes: every byte of a multi-byte character is above U+007E and so is encoded
// by every set, which makes byte-wise encoding the same as encoding whole characters.
#pragma once

#include <string>
#include <string_view>

namespace support::url {

// Each set contains the one before it in this list, except that the fragment set and the query set both
// extend the C0 control set independently.
enum class EncodeSet {
    C0Control,    // controls and everything above U+007E; opaque paths and opaque hosts
    Fragment,     // adds space, ", <, > and `
    Query,        // adds space, ", #, < and >
    SpecialQuery, // the query set and '; queries of special schemes
    Path,         // the query set and ?, ^, `, { and }
    Userinfo,     // the path set and /, :, ;, =, @, [, \, ] and |
};

bool is_in_encode_set(unsigned char byte, EncodeSet set);

// Appends `text` to `output`, writing each byte in `set` as %XX with upper-case hex digits.
void append_percent_encoded(std::string& output, std::string_view text, EncodeSet set);
void append_percent_encoded(std::string& output, char byte, EncodeSet set);

// Turns each %XX with two hex digits into its byte; any other percent sign stays as it is.
std::string percent_decode(std::string_view text);

} // namespace support::url
