// Deciding what is new reads a device's file only when neither its place on the device nor its size can
// settle it, and never writes.
#include "cards/new_files.h"

#include "cards/content_digest.h"

#include <optional>

namespace cards {
namespace {

// How much of a file's start tells it apart from the files a run imported before it.
constexpr std::size_t head_size = 4096;

std::string place_of(const std::string& device, const std::string& name) {
    return device + '\0' + name;
}

// The size and the digest of the first block, or nothing when the file cannot be read.
std::optional<std::string> head_of(const CardFile& file) {
    auto digest = head_digest(file.path, head_size);
    if (!digest)
        return std::nullopt;
    return std::to_string(file.size) + ' ' + *digest;
}

} // namespace

LedgerIndex::LedgerIndex(const Ledger& ledger) {
    for (const LedgerEntry& entry : ledger.entries)
        add(entry);
}

void LedgerIndex::add(const LedgerEntry& entry) {
    m_sizes.insert(entry.size);
    add_known(entry);
}

void LedgerIndex::add_imported(const LedgerEntry& entry, const CardFile& file) {
    auto head = head_of(file);
    if (!head) {
        add(entry);
        return;
    }
    m_imported_sizes.insert(entry.size);
    m_imported_heads.insert(std::move(*head));
    add_known(entry);
}

void LedgerIndex::add_known(const LedgerEntry& entry) {
    m_digests.insert(entry.digest);
    // An entry without its device stands in for nothing: its file is always read.
    if (!entry.device.empty())
        m_places.emplace(place_of(entry.device, entry.name), std::pair(entry.size, entry.modified));
}

bool LedgerIndex::is_imported(const CardFile& file, const std::string& device) const {
    if (!device.empty()) {
        auto [first, last] = m_places.equal_range(place_of(device, file.name));
        for (auto place = first; place != last; ++place)
            if (place->second == std::pair(file.size, file.modified))
                return true;
    }
    if (!m_sizes.contains(file.size)) {
        if (!m_imported_sizes.contains(file.size))
            return false;
        // A file that cannot be read is read whole below, to fail there as it would.
        auto head = head_of(file);
        if (head && !m_imported_heads.contains(*head))
            return false;
    }
    auto digest = file_digest(file.path);
    return digest && m_digests.contains(*digest);
}

std::vector<CardFile> new_files(const std::vector<CardFile>& files, const Ledger& ledger,
                                const std::string& device) {
    LedgerIndex index(ledger);
    std::vector<CardFile> fresh;
    for (const CardFile& file : files)
        if (!index.is_imported(file, device))
            fresh.push_back(file);
    return fresh;
}

} // namespace cards
