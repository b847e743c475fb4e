// Deciding what is new reads a device's file only when neither its place on the device nor its size can
// settle it, and never writes.
#include "cards/new_files.h"

#include "cards/content_digest.h"

namespace cards {
namespace {

std::string place_of(const std::string& device, const std::string& name) {
    return device + '\0' + name;
}

} // namespace

LedgerIndex::LedgerIndex(const Ledger& ledger) {
    for (const LedgerEntry& entry : ledger.entries)
        add(entry);
}

void LedgerIndex::add(const LedgerEntry& entry) {
    m_sizes.insert(entry.size);
    m_digests.insert(entry.digest);
    // An entry without its device stands in for nothing: its file is always read.
    if (!entry.device.empty())
        m_places.emplace(place_of(entry.device, entry.name), std::pair(entry.size, entry.modified));
}

bool LedgerIndex::is_recorded_at(const CardFile& file, const std::string& device) const {
    if (device.empty())
        return false;
    auto [first, last] = m_places.equal_range(place_of(device, file.name));
    for (auto place = first; place != last; ++place)
        if (place->second == std::pair(file.size, file.modified))
            return true;
    return false;
}

bool LedgerIndex::holds(const std::string& digest) const {
    return m_digests.contains(digest);
}

bool LedgerIndex::is_imported(const CardFile& file, const std::string& device) const {
    if (is_recorded_at(file, device))
        return true;
    if (!m_sizes.contains(file.size))
        return false;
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
