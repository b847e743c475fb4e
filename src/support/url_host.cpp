// Host parsing and serialisation: IPv4 in every number form, IPv6 with compression and embedded IPv4,
// opaque hosts of other schemes, and domains turned into ASCII through ICU's UTS #46 processing.
#include "support/url_host.h"

#include "support/text.h"
#include "support/url_ascii.h"
#include "support/url_percent.h"

#include <unicode/uidna.h>

#include <algorithm>
#include <charconv>
#include <memory>
#include <vector>

namespace support::url {
namespace {

constexpr int end_of_input = -1;

// The value of `c` as a digit in `radix` (8, 10 or 16), or -1.
int radix_digit_value(char c, int radix) {
    if (radix == 16)
        return hex_digit_value(static_cast<unsigned char>(c));
    if (c >= '0' && c < '0' + radix)
        return c - '0';
    return -1;
}

bool is_forbidden_host_code_point(char c) {
    switch (c) {
    case '\0':
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
        return true;
    default:
        return false;
    }
}

bool is_forbidden_domain_code_point(char c) {
    auto byte = static_cast<unsigned char>(c);
    return is_forbidden_host_code_point(c) || byte <= 0x1F || c == '%' || byte == 0x7F;
}

std::vector<std::string_view> split_on_dots(std::string_view input) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    for (;;) {
        size_t dot = input.find('.', start);
        if (dot == std::string_view::npos) {
            parts.push_back(input.substr(start));
            return parts;
        }
        parts.push_back(input.substr(start, dot - start));
        start = dot + 1;
    }
}

// Every number an IPv4 address can hold fits below this, so a part's value stops growing here rather than
// overflowing; anything this large is rejected by the address parser anyway.
constexpr std::uint64_t ipv4_number_ceiling = std::uint64_t(1) << 33;

// One dotted part: decimal, octal with a leading zero, or hexadecimal after "0x". A bare prefix is zero.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
    if (input.empty())
        return std::nullopt;
    int radix = 10;
    if (input.size() >= 2 && (input.starts_with("0x") || input.starts_with("0X"))) {
        input.remove_prefix(2);
        radix = 16;
    } else if (input.size() >= 2 && input.starts_with('0')) {
        input.remove_prefix(1);
        radix = 8;
    }
    if (input.empty())
        return 0;
    std::uint64_t value = 0;
    for (char c : input) {
        int digit = radix_digit_value(c, radix);
        if (digit < 0)
            return std::nullopt;
        value = std::min(value * radix + digit, ipv4_number_ceiling);
    }
    return value;
}

// A host whose last label is a number must be an IPv4 address, so "1.2.3.999" is refused rather than
// looked up as a name.
bool ends_in_a_number(std::string_view input) {
    if (input.empty())
        return false;
    // One trailing dot is allowed, as in "127.0.0.1.".
    if (input.ends_with('.'))
        input.remove_suffix(1);
    size_t last_dot = input.rfind('.');
    std::string_view last = last_dot == std::string_view::npos ? input : input.substr(last_dot + 1);
    if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos)
        return true;
    // Only "0x" followed by hex digits gets here as a number.
    return parse_ipv4_number(last).has_value();
}

std::optional<Ipv4Address> parse_ipv4(std::string_view input) {
    std::vector<std::string_view> parts = split_on_dots(input);
    if (parts.back().empty() && parts.size() > 1)
        parts.pop_back();
    if (parts.size() > 4)
        return std::nullopt;
    std::vector<std::uint64_t> numbers;
    for (std::string_view part : parts) {
        auto number = parse_ipv4_number(part);
        if (!number)
            return std::nullopt;
        numbers.push_back(*number);
    }
    for (size_t index = 0; index + 1 < numbers.size(); ++index) {
        if (numbers[index] > 255)
            return std::nullopt;
    }
    // The last number fills all the bytes the earlier parts left over.
    if (numbers.back() >= (std::uint64_t(1) << (8 * (5 - numbers.size()))))
        return std::nullopt;
    std::uint64_t ipv4 = numbers.back();
    for (size_t counter = 0; counter + 1 < numbers.size(); ++counter)
        ipv4 += numbers[counter] << (8 * (3 - counter));
    return static_cast<Ipv4Address>(ipv4);
}

// Where the IPv6 parser stands in the text between the brackets, and the address it has built so far.
struct Ipv6Parser {
    explicit Ipv6Parser(std::string_view input) : input(input) {}

    std::string_view input;
    size_t pointer = 0;
    Ipv6Address address{};
    size_t piece_index = 0;
    // Where the pieces read after "::" begin, once a "::" has been read.
    std::optional<size_t> compress;

    int code_point_at(size_t index) const {
        return index < input.size() ? static_cast<unsigned char>(input[index]) : end_of_input;
    }
    int code_point() const { return code_point_at(pointer); }
    bool at_end() const { return code_point() == end_of_input; }
};

// A "::" stands for at least one zero piece, so one piece is passed over at once. How many more there are
// is only known at the end, when the pieces read after it are moved to the back.
void begin_compression(Ipv6Parser& parser) {
    ++parser.piece_index;
    parser.compress = parser.piece_index;
}

// An address may open with "::" but not with a single colon, which would leave its first piece empty.
bool read_compressed_start(Ipv6Parser& parser) {
    if (parser.code_point() != ':')
        return true;
    if (parser.code_point_at(parser.pointer + 1) != ':')
        return false;
    parser.pointer += 2;
    begin_compression(parser);
    return true;
}

// The parser stands on the second colon of a "::" inside the address; only one is allowed, since two
// would leave the length of each zero run unknown.
bool read_compression(Ipv6Parser& parser) {
    if (parser.compress)
        return false;
    ++parser.pointer;
    begin_compression(parser);
    return true;
}

struct HexPiece {
    unsigned value = 0;
    size_t length = 0;
};

// Up to four hex digits; none at all is a piece of length 0, which the caller judges by what follows.
HexPiece read_hex_piece(Ipv6Parser& parser) {
    HexPiece piece;
    while (piece.length < 4 && is_ascii_hex_digit(parser.code_point())) {
        piece.value = piece.value * 0x10 + hex_digit_value(parser.code_point());
        ++parser.pointer;
        ++piece.length;
    }
    return piece;
}

// A piece ends at the end of the input or at one colon with more after it, so a trailing colon fails.
bool read_piece_end(Ipv6Parser& parser) {
    if (parser.at_end())
        return true;
    if (parser.code_point() != ':')
        return false;
    ++parser.pointer;
    return !parser.at_end();
}

// One decimal number of the IPv4 tail, from 0 to 255. A number with a leading zero, such as "01", is
// refused.
std::optional<unsigned> read_ipv4_number(Ipv6Parser& parser) {
    if (!is_ascii_digit(parser.code_point()))
        return std::nullopt;
    std::optional<unsigned> number;
    while (is_ascii_digit(parser.code_point())) {
        unsigned digit = parser.code_point() - '0';
        if (!number)
            number = digit;
        else if (*number == 0)
            return std::nullopt;
        else
            number = *number * 10 + digit;
        if (*number > 255)
            return std::nullopt;
        ++parser.pointer;
    }
    return number;
}

// The hex digits just read turned out to begin a dotted IPv4 address, which must run to the end of the
// input, so the parser steps back over them and reads four numbers, two to a piece.
bool read_ipv4_tail(Ipv6Parser& parser, size_t hex_digits_read) {
    if (hex_digits_read == 0)
        return false;
    parser.pointer -= hex_digits_read;
    if (parser.piece_index > 6)
        return false;
    int numbers_seen = 0;
    while (!parser.at_end()) {
        if (numbers_seen > 0) {
            if (parser.code_point() != '.' || numbers_seen >= 4)
                return false;
            ++parser.pointer;
        }
        auto number = read_ipv4_number(parser);
        if (!number)
            return false;
        std::uint16_t& piece = parser.address[parser.piece_index];
        piece = static_cast<std::uint16_t>(piece * 0x100 + *number);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4)
            ++parser.piece_index;
    }
    return numbers_seen == 4;
}

// The pieces read after "::" were written straight after it; they move to the end of the address, and the
// zero pieces they leave behind are the run that "::" stands for. Without "::", all eight must be there.
std::optional<Ipv6Address> finish_compression(Ipv6Parser& parser) {
    if (!parser.compress) {
        if (parser.piece_index != 8)
            return std::nullopt;
        return parser.address;
    }
    size_t compress = *parser.compress;
    size_t swaps = parser.piece_index - compress;
    for (size_t piece_index = 7; piece_index != 0 && swaps > 0; --piece_index, --swaps)
        std::swap(parser.address[piece_index], parser.address[compress + swaps - 1]);
    return parser.address;
}

// Reads the address between the brackets: up to eight hex pieces, one "::" standing for a run of zero
// pieces, and optionally a dotted IPv4 address as the last two pieces.
std::optional<Ipv6Address> parse_ipv6(std::string_view input) {
    Ipv6Parser parser(input);
    if (!read_compressed_start(parser))
        return std::nullopt;
    while (!parser.at_end()) {
        if (parser.piece_index == 8)
            return std::nullopt;
        if (parser.code_point() == ':') {
            if (!read_compression(parser))
                return std::nullopt;
            continue;
        }
        HexPiece piece = read_hex_piece(parser);
        if (parser.code_point() == '.') {
            if (!read_ipv4_tail(parser, piece.length))
                return std::nullopt;
            break;
        }
        if (!read_piece_end(parser))
            return std::nullopt;
        parser.address[parser.piece_index] = static_cast<std::uint16_t>(piece.value);
        ++parser.piece_index;
    }
    return finish_compression(parser);
}

// Hosts of schemes this parser knows nothing about are kept as written, only percent-encoded.
std::optional<std::string> parse_opaque_host(std::string_view input) {
    for (char c : input) {
        if (is_forbidden_host_code_point(c))
            return std::nullopt;
    }
    std::string output;
    append_percent_encoded(output, input, EncodeSet::C0Control);
    return output;
}

using Uts46 = std::unique_ptr<UIDNA, decltype(&uidna_close)>;

// Opening the processor loads ICU's mapping data, so it is done once. ICU allows one processor to be used
// from several threads at the same time.
const UIDNA* uts46_processor() {
    static const Uts46 processor = [] {
        UErrorCode status = U_ZERO_ERROR;
        UIDNA* opened = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ |
                                            UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE,
                                        &status);
        if (U_FAILURE(status))
            opened = nullptr;
        return Uts46(opened, &uidna_close);
    }();
    return processor.get();
}

// ICU's time grows with the square of a domain's length when it holds many labels, and ICU refuses a label
// of more than about a thousand characters anyway, so longer Unicode domains are refused before reaching it.
// Real names are far shorter: DNS allows 253 bytes.
constexpr size_t maximum_unicode_domain_length = 16 * 1024;

// ICU always checks lengths and hyphens; addresses on the web allow empty labels, long labels and names,
// and hyphens anywhere, so those findings are not failures here.
constexpr std::uint32_t tolerated_idna_errors =
    UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
    UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

bool is_ascii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::string to_ascii_lower_case(std::string_view text) {
    std::string output(text);
    for (char& c : output)
        c = to_ascii_lower(static_cast<unsigned char>(c));
    return output;
}

// Maps a Unicode domain to its ASCII form (case folding, normalisation, Punycode) and refuses names with
// disallowed characters, broken Punycode, bidirectional text that could be misread, or misplaced joiners.
// A name already written in ASCII is only lower-cased: real sites use "xn--" labels that full processing
// would refuse, and browsers open them.
std::optional<std::string> domain_to_ascii(std::string_view domain) {
    if (is_ascii(domain))
        return to_ascii_lower_case(domain);
    const UIDNA* processor = uts46_processor();
    if (!processor || domain.size() > maximum_unicode_domain_length)
        return std::nullopt;
    auto length = static_cast<std::int32_t>(domain.size());
    std::string result(domain.size() + 16, '\0');
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    UErrorCode status = U_ZERO_ERROR;
    std::int32_t written = uidna_nameToASCII_UTF8(processor, domain.data(), length, result.data(),
                                                  static_cast<std::int32_t>(result.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        result.assign(static_cast<size_t>(written), '\0');
        info = UIDNA_INFO_INITIALIZER;
        status = U_ZERO_ERROR;
        written = uidna_nameToASCII_UTF8(processor, domain.data(), length, result.data(),
                                         static_cast<std::int32_t>(result.size()), &info, &status);
    }
    if (U_FAILURE(status) || (info.errors & ~tolerated_idna_errors) != 0)
        return std::nullopt;
    result.resize(static_cast<size_t>(written));
    if (result.empty())
        return std::nullopt;
    return result;
}

std::string serialize_ipv4(Ipv4Address address) {
    std::string output;
    for (int shift = 24; shift >= 0; shift -= 8) {
        output += std::to_string((address >> shift) & 0xFF);
        if (shift != 0)
            output += '.';
    }
    return output;
}

// The first longest run of two or more zero pieces is written as "::"; hex digits are lower case.
std::string serialize_ipv6(const Ipv6Address& address) {
    std::optional<size_t> compress;
    size_t longest_run = 1;
    for (size_t start = 0; start < address.size();) {
        size_t end = start;
        while (end < address.size() && address[end] == 0)
            ++end;
        if (end - start > longest_run) {
            compress = start;
            longest_run = end - start;
        }
        start = end == start ? start + 1 : end;
    }

    std::string output;
    bool ignore_zero = false;
    for (size_t piece_index = 0; piece_index < address.size(); ++piece_index) {
        if (ignore_zero && address[piece_index] == 0)
            continue;
        ignore_zero = false;
        if (compress == piece_index) {
            output += piece_index == 0 ? "::" : ":";
            ignore_zero = true;
            continue;
        }
        char digits[4];
        auto written = std::to_chars(digits, digits + sizeof digits, address[piece_index], 16);
        output.append(digits, written.ptr);
        if (piece_index != 7)
            output += ':';
    }
    return output;
}

} // namespace

std::optional<Host> parse_host(std::string_view input, bool is_opaque) {
    if (input.starts_with('[')) {
        if (!input.ends_with(']'))
            return std::nullopt;
        auto address = parse_ipv6(input.substr(1, input.size() - 2));
        if (!address)
            return std::nullopt;
        return Host(std::in_place_type<Ipv6Address>, *address);
    }
    if (is_opaque) {
        auto host = parse_opaque_host(input);
        if (!host)
            return std::nullopt;
        return Host(std::in_place_type<std::string>, std::move(*host));
    }
    // Percent-encoded bytes of a special host are decoded first, so "%41" and "A" name the same host;
    // bytes that are not UTF-8 become U+FFFD, which no domain may contain.
    std::string decoded;
    std::string_view domain = input;
    if (domain.find('%') != std::string_view::npos || !is_valid_utf8(domain)) {
        decoded = decode_lossy(percent_decode(input));
        domain = decoded;
    }
    auto ascii_domain = domain_to_ascii(domain);
    if (!ascii_domain)
        return std::nullopt;
    for (char c : *ascii_domain) {
        if (is_forbidden_domain_code_point(c))
            return std::nullopt;
    }
    if (ends_in_a_number(*ascii_domain)) {
        auto address = parse_ipv4(*ascii_domain);
        if (!address)
            return std::nullopt;
        return Host(std::in_place_type<Ipv4Address>, *address);
    }
    return Host(std::in_place_type<std::string>, std::move(*ascii_domain));
}

std::string serialize_host(const Host& host) {
    if (const auto* address = std::get_if<Ipv4Address>(&host))
        return serialize_ipv4(*address);
    if (const auto* address = std::get_if<Ipv6Address>(&host)) {
        // Built by appending: GCC 12 at -O3 warns (-Wrestrict) about the inlined '"[" + text', wrongly.
        std::string text = "[";
        text += serialize_ipv6(*address);
        text += ']';
        return text;
    }
    return std::get<std::string>(host);
}

} // namespace support::url
