// Download files on disk. The final move is atomic and refuses to replace (renameat2 with RENAME_NOREPLACE,
// or a hard link where the file system lacks it), so two downloads of one name, or a file the user made
// meanwhile, can never be overwritten.
#include "desktop/portal/download_files.h"

#include "support/files.h"
#include "support/free_name.h"
#include "support/text.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <random>
#include <unistd.h>

namespace desktop::portal {
namespace {

constexpr int most_numbered_names = 9999;
constexpr std::string_view partial_suffix = ".part";
constexpr size_t random_tag_length = 10;
// A file name holds at most 255 bytes on the usual file systems. The partial file adds a dot before the name
// and a dot, its tag and its suffix after it; the longest numbering adds " (9999)", which is less.
constexpr size_t longest_name_bytes = 255 - (1 + 1 + random_tag_length + partial_suffix.size());

std::string random_tag() {
    std::random_device device;
    constexpr std::string_view letters = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string tag;
    for (size_t index = 0; index < random_tag_length; ++index)
        tag += letters[device() % letters.size()];
    return tag;
}

// The length of the longest start of `text` within `bytes` that does not cut a character in two.
size_t whole_characters_within(std::string_view text, size_t bytes) {
    if (text.size() <= bytes)
        return text.size();
    while (bytes > 0 && (static_cast<unsigned char>(text[bytes]) & 0xC0) == 0x80)
        --bytes;
    return bytes;
}

// A name too long for its partial file loses the end of its stem; its extension stays, so it still opens with
// the right application.
std::string shortened_to_fit(std::string name) {
    if (name.size() <= longest_name_bytes)
        return name;
    auto dot = name.rfind('.');
    std::string extension = dot != std::string::npos && dot > 0 ? name.substr(dot) : std::string();
    if (extension.size() >= longest_name_bytes / 2)
        extension.clear();
    std::string stem = name.substr(0, name.size() - extension.size());
    stem.resize(whole_characters_within(stem, longest_name_bytes - extension.size()));
    return stem + extension;
}

} // namespace

int move_without_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    if (::link(from.c_str(), to.c_str()) != 0)
        return errno;
    ::unlink(from.c_str());
    return 0;
}

std::string download_file_name(std::string_view suggested) {
    std::string text = support::decode_lossy(suggested);
    if (auto slash = text.find_last_of("/\\"); slash != std::string::npos)
        text.erase(0, slash + 1);
    std::string name;
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte != 0x7f)
            name += c;
    }
    name = std::string(support::trim(name));
    // A leading dot would hide the file from the person who asked for it.
    while (!name.empty() && (name.front() == '.' || support::is_white_space(name.front())))
        name.erase(0, 1);
    return name.empty() ? "download" : shortened_to_fit(std::move(name));
}

std::string numbered_file_name(std::string_view name, int number) {
    if (number <= 1)
        return std::string(name);
    std::string suffix = " (" + std::to_string(number) + ")";
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0)
        return std::string(name) + suffix;
    return std::string(name.substr(0, dot)) + suffix + std::string(name.substr(dot));
}

support::Result<std::filesystem::path> create_partial_file(const std::filesystem::path& folder,
                                                           std::string_view name) {
    TRY_STATUS(support::create_folders(folder));
    for (int attempt = 0; attempt < 16; ++attempt) {
        // Built by appending: GCC 12 at -O3 warns (-Wrestrict) about the inlined '"." + text', wrongly.
        std::string hidden = ".";
        hidden += name;
        hidden += '.';
        hidden += random_tag();
        hidden += partial_suffix;
        auto path = folder / hidden;
        support::Descriptor created(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
        if (created.valid())
            return path;
        if (errno != EEXIST)
            return support::system_failure(errno);
    }
    return support::system_failure(EEXIST);
}

support::Result<std::filesystem::path> move_to_free_name(const std::filesystem::path& partial,
                                                         const std::filesystem::path& folder,
                                                         std::string_view name) {
    auto taken =
        TRY(support::first_free_number(most_numbered_names, [&](int number) -> support::Result<bool> {
            int error = move_without_replacing(partial, folder / numbered_file_name(name, number));
            if (error != 0 && error != EEXIST)
                return support::system_failure(error);
            return error == 0;
        }));
    if (!taken)
        return support::system_failure(EEXIST);
    return folder / numbered_file_name(name, *taken);
}

} // namespace desktop::portal
