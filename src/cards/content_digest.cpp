// GLib's checksum does the hashing; this file only feeds it and reads files for it.
#include "cards/content_digest.h"

#include "support/descriptor.h"
#include "support/files.h"

#include <cerrno>
#include <fcntl.h>
#include <glib.h>
#include <unistd.h>
#include <vector>

namespace cards {

struct ContentDigest::State {
    GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
    ~State() { g_checksum_free(checksum); }
};

ContentDigest::ContentDigest() : m_state(std::make_unique<State>()) {}
ContentDigest::~ContentDigest() = default;

void ContentDigest::add(std::string_view bytes) {
    g_checksum_update(m_state->checksum, reinterpret_cast<const guchar*>(bytes.data()),
                      static_cast<gssize>(bytes.size()));
}

std::string ContentDigest::hex() {
    return g_checksum_get_string(m_state->checksum);
}

support::Result<std::string> file_digest(const std::filesystem::path& path) {
    // O_NOATIME keeps even the access time of a card's file as it was; only the file's owner may ask for it.
    auto file = support::open_regular_file(path, O_RDONLY | O_NOATIME);
    if (!file && file.error() == support::system_error_text(EPERM))
        file = support::open_regular_file(path, O_RDONLY);
    if (!file)
        return support::fail(file.error());
    ::fcntl(file->get(), F_SETFL, ::fcntl(file->get(), F_GETFL) & ~O_NONBLOCK);
    return descriptor_digest(file->get());
}

support::Result<std::string> descriptor_digest(int descriptor) {
    ContentDigest digest;
    std::vector<char> buffer(size_t(1) << 20);
    for (off_t offset = 0;;) {
        ssize_t got = ::pread(descriptor, buffer.data(), buffer.size(), offset);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return support::fail(support::system_error_text(errno));
        if (got == 0)
            return digest.hex();
        digest.add(std::string_view(buffer.data(), static_cast<size_t>(got)));
        offset += got;
    }
}

std::string text_digest(std::string_view text) {
    ContentDigest digest;
    digest.add(text);
    return digest.hex();
}

} // namespace cards
