// Static files for both servers. The lookup is deliberately strict: anything it cannot read one way only
// (a backslash, a colon, a trailing dot) is refused rather than interpreted.
#include "servers/demo_files.h"

#include "support/files.h"
#include "support/text.h"
#include "support/url_ascii.h"
#include "support/url_percent.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

namespace servers {
namespace {

bool is_hex_digit_at(std::string_view text, size_t index) {
    return support::url::is_ascii_hex_digit(static_cast<unsigned char>(text[index]));
}

// Every "%" must start an escape of two hex digits; a lenient decoder would keep a broken one as text.
bool has_only_complete_escapes(std::string_view text) {
    for (size_t index = 0; index < text.size(); ++index) {
        if (text[index] != '%')
            continue;
        if (index + 2 >= text.size() || !is_hex_digit_at(text, index + 1) ||
            !is_hex_digit_at(text, index + 2))
            return false;
        index += 2;
    }
    return true;
}

bool is_acceptable_segment(std::string_view segment) {
    if (segment == "." || segment == "..")
        return false;
    if (segment.find_first_of(std::string_view("\\:\0", 3)) != std::string_view::npos)
        return false;
    return segment.back() != ' ' && segment.back() != '.';
}

bool lies_inside(const std::filesystem::path& root, const std::filesystem::path& path) {
    auto [root_end, path_position] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
    (void)path_position;
    return root_end == root.end();
}

constexpr std::array<std::pair<std::string_view, std::string_view>, 13> content_types{{
    {"js", "text/javascript; charset=utf-8"},
    {"css", "text/css; charset=utf-8"},
    {"html", "text/html; charset=utf-8"},
    {"json", "application/json; charset=utf-8"},
    {"svg", "image/svg+xml"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"webp", "image/webp"},
    {"ico", "image/x-icon"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
}};

// The path `target` names relative to the served folder, or nothing when the target is refused outright:
// the query is cut, escapes decoded, every segment checked, and a folder stands for its index.html.
std::optional<std::filesystem::path> relative_path_for(std::string_view target) {
    std::string_view path = target.substr(0, target.find('?'));
    if (!has_only_complete_escapes(path))
        return std::nullopt;
    std::string decoded = support::url::percent_decode(path);
    if (!support::is_valid_utf8(decoded))
        return std::nullopt;

    std::filesystem::path relative;
    std::string_view rest = decoded;
    while (!rest.empty()) {
        size_t end = rest.find('/');
        std::string_view segment = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (segment.empty())
            continue;
        if (!is_acceptable_segment(segment))
            return std::nullopt;
        relative /= std::filesystem::path(std::string(segment));
    }
    if (relative.empty() || decoded.ends_with('/'))
        relative /= "index.html";
    return relative;
}

} // namespace

std::optional<std::filesystem::path> resolve_demo_file(const std::filesystem::path& root,
                                                       std::string_view target) {
    auto relative = relative_path_for(target);
    if (!relative)
        return std::nullopt;
    auto canonical = support::canonical_path(root / *relative);
    if (!canonical || !lies_inside(root, *canonical))
        return std::nullopt;
    return canonical;
}

namespace {

// Answers an open regular file with its size as the open descriptor has it now.
void send_opened_file(const support::Descriptor& connection, const support::Descriptor& file,
                      std::string_view content_type, bool head_only, std::string_view read_failure) {
    struct stat metadata;
    if (::fstat(file.get(), &metadata) != 0) {
        (void)write_demo_response(connection, 500, plain_text_type, read_failure, head_only);
        return;
    }
    (void)write_file_response(connection, content_type, file, static_cast<uint64_t>(metadata.st_size),
                              head_only);
}

} // namespace

std::string_view demo_content_type(const std::filesystem::path& path) {
    constexpr std::string_view fallback = "application/octet-stream";
    std::string name = path.filename().native();
    size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0)
        return fallback;
    std::string extension = name.substr(dot + 1);
    if (!support::is_valid_utf8(extension))
        return fallback;
    for (char& c : extension)
        c = support::url::to_ascii_lower(static_cast<unsigned char>(c));
    for (const auto& [known, type] : content_types) {
        if (extension == known)
            return type;
    }
    return fallback;
}

StaticAnswer answer_static_file(const support::Descriptor& connection, const std::filesystem::path& root,
                                std::string_view path, bool head_only, std::string_view read_failure) {
    auto relative = relative_path_for(path);
    if (!relative)
        return StaticAnswer::NotFound;
    // The usual request names a plain file with no link on its way from the root, which is canonical: then
    // the joined path is already the canonical one, and a single open that refuses every link proves it
    // without resolving the path component by component. Anything else (a link, a folder, a missing or
    // unreadable file) takes the exact way below.
    auto direct = root / *relative;
    if (auto opened = support::open_regular_file(direct, O_RDONLY, 0, support::Links::RefuseOrFail)) {
        send_opened_file(connection, *opened, demo_content_type(direct), head_only, read_failure);
        return StaticAnswer::Sent;
    }

    auto file = resolve_demo_file(root, path);
    if (!file)
        return StaticAnswer::NotFound;
    // Open first and look at what is there only afterwards: a test before the open could be overtaken by a
    // FIFO put in the file's place, and an open that waits for a writer would stop the server for good. The
    // path is canonical, so a link in it can only be a swap too.
    auto opened = support::open_regular_file(*file, O_RDONLY, 0, support::Links::Refuse);
    if (!opened) {
        if (!support::is_regular_file(*file))
            return StaticAnswer::NotFound;
        (void)write_demo_response(connection, 500, plain_text_type, read_failure, head_only);
        return StaticAnswer::Sent;
    }
    send_opened_file(connection, *opened, demo_content_type(*file), head_only, read_failure);
    return StaticAnswer::Sent;
}

} // namespace servers
