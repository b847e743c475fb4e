// SHA-256 digests of file contents: what decides whether a card's file is already in the archive.
#pragma once

#include "support/result.h"

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace cards {

// A digest fed piece by piece, as a copy passes the bytes by.
class ContentDigest {
  public:
    ContentDigest();
    ~ContentDigest();
    ContentDigest(const ContentDigest&) = delete;
    ContentDigest& operator=(const ContentDigest&) = delete;

    void add(std::string_view bytes);
    // The digest in lower-case hex; no more bytes may be added afterwards.
    std::string hex();

  private:
    struct State;
    std::unique_ptr<State> m_state;
};

// Reads a regular file whole, changing nothing about it (not even its access time where the system allows),
// and answers its digest, or the system's error text.
support::Result<std::string> file_digest(const std::filesystem::path& path);

// The digest of a regular file's first `bytes` bytes at most, read the same way.
support::Result<std::string> head_digest(const std::filesystem::path& path, std::size_t bytes);

// Reads the open regular file `descriptor` whole from its start, without moving its offset, and answers its
// digest, or the system's error text: for a file whose name may not be one the caller can spell again.
support::Result<std::string> descriptor_digest(int descriptor);

// The digest of a text, for names derived from one.
std::string text_digest(std::string_view text);

} // namespace cards
