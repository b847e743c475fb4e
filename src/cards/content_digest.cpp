// Nettle does the hashing; this file only feeds it and reads files for it.
#include "cards/content_digest.h"

#include "support/descriptor.h"
#include "support/files.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <limits>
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

namespace {

// Reads from the start of `descriptor`, without moving its offset, until `limit` bytes or its end.
support::Result<std::string> digest_from(int descriptor, std::size_t limit) {
    ContentDigest digest;
    // Left unfilled: clearing a megabyte for every photo of a card costs more than reading the photo.
    constexpr size_t buffer_size = size_t(1) << 20;
    auto buffer = std::make_unique_for_overwrite<char[]>(buffer_size);
    for (std::size_t read = 0;;) {
        ssize_t got = ::pread(descriptor, buffer.get(), std::min(buffer_size, limit - read), off_t(read));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return support::system_failure(errno);
        if (got == 0)
            return digest.hex();
        digest.add(std::string_view(buffer.get(), static_cast<size_t>(got)));
        read += static_cast<std::size_t>(got);
    }
}

support::Result<std::string> digest_of(const std::filesystem::path& path, std::size_t limit) {
    // Even the access time of a card's file stays as it was.
    support::Descriptor file = TRY(support::open_without_touching_access_time(path));
    TRY(support::regular_file_metadata(file.get()));
    support::read_blocking(file.get());
    return digest_from(file.get(), limit);
}

} // namespace

support::Result<std::string> file_digest(const std::filesystem::path& path) {
    return digest_of(path, std::numeric_limits<std::size_t>::max());
}

support::Result<std::string> head_digest(const std::filesystem::path& path, std::size_t bytes) {
    return digest_of(path, bytes);
}

support::Result<std::string> descriptor_digest(int descriptor) {
    return digest_from(descriptor, std::numeric_limits<std::size_t>::max());
}

std::string text_digest(std::string_view text) {
    ContentDigest digest;
    digest.add(text);
    return digest.hex();
}

} // namespace cards
