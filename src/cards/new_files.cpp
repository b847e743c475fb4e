// Deciding what is new reads a device's file only when its size alone cannot settle it, and never writes.
#include "cards/new_files.h"

#include "cards/content_digest.h"

#include <algorithm>

namespace cards {

bool is_imported(const CardFile& file, const Ledger& ledger) {
    bool same_size = false;
    for (const LedgerEntry& entry : ledger.entries) {
        if (entry.size != file.size)
            continue;
        if (entry.modified == file.modified && entry.name == file.name)
            return true;
        same_size = true;
    }
    if (!same_size)
        return false;
    auto digest = file_digest(file.path);
    if (!digest)
        return false;
    return std::any_of(ledger.entries.begin(), ledger.entries.end(),
                       [&](const LedgerEntry& entry) { return entry.digest == *digest; });
}

std::vector<CardFile> new_files(const std::vector<CardFile>& files, const Ledger& ledger) {
    std::vector<CardFile> fresh;
    for (const CardFile& file : files)
        if (!is_imported(file, ledger))
            fresh.push_back(file);
    return fresh;
}

} // namespace cards
