// Nettle does the hashing; this file only feeds it and reads files for it.
#include "cards/content_digest.h"

#include "support/descriptor.h"
#include "support/files.h"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <memory>
#include <nettle/sha2.h>
#include <unistd.h>

namespace cards {

struct ContentDigest::State {
    sha256_ctx context;
    State() { sha256_init(&context); }
};

ContentDigest::ContentDigest() : m_state(std::make_unique<State>()) {}
ContentDigest::~ContentDigest() = default;

void ContentDigest::add(std::string_view bytes) {
    sha256_update(&m_state->context, bytes.size(), reinterpret_cast<const std::uint8_t*>(bytes.data()));
}

std::string ContentDigest::hex() {
    std::uint8_t digest[SHA256_DIGEST_SIZE];
    sha256_digest(&m_state->context, sizeof digest, digest);
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (std::uint8_t byte : digest) {
        text += digits[byte >> 4];
        text += digits[byte & 0xf];
    }
    return text;
}

support::Result<std::string> file_digest(const std::filesystem::path& path) {
    // O_NOATIME keeps even the access time of a card's file as it was; only the file's owner may ask for it.
    auto file = support::open_regular_file(path, O_RDONLY | O_NOATIME);
    if (!file && file.error() == support::system_error_text(EPERM))
        file = support::open_regular_file(path, O_RDONLY);
    if (!file)
        return support::fail(file.error());
    ::fcntl(file->get(), F_SETFL, ::fcntl(file->get(), F_GETFL) & ~O_NONBLOCK);
    ContentDigest digest;
    // Left unfilled: clearing a megabyte for every photo of a card costs more than reading the photo.
    constexpr size_t buffer_size = size_t(1) << 20;
    auto buffer = std::make_unique_for_overwrite<char[]>(buffer_size);
    for (;;) {
        ssize_t got = ::read(file->get(), buffer.get(), buffer_size);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return support::fail(support::system_error_text(errno));
        if (got == 0)
            return digest.hex();
        digest.add(std::string_view(buffer.get(), static_cast<size_t>(got)));
    }
}

std::string text_digest(std::string_view text) {
    ContentDigest digest;
    digest.add(text);
    return digest.hex();
}

} // namespace cards
