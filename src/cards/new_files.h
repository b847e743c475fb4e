// Which of a device's files are new: those whose content this installation has not received from any device.
#pragma once

#include "cards/card_scan.h"
#include "cards/import_ledger.h"

#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace cards {

// A ledger arranged for the question "is this file already in the archive?", so that each answer costs
// the same however many files the ledger holds.
class LedgerIndex {
  public:
    explicit LedgerIndex(const Ledger& ledger);

    void add(const LedgerEntry& entry);

    // Whether a file of the device `device` (volume_identity; empty when unknown) is already in the archive.
    // Only an imported file of the same device at the same path, with the same size and time, stands in for
    // its content without reading it; anything else whose size some imported file has is read and its
    // digest looked for, which finds the same content under another name or from another device. Two
    // cameras that name, size and time two photos alike are thus told apart by what they hold. A file that
    // cannot be read counts as new, so that its import reports why.
    bool is_imported(const CardFile& file, const std::string& device) const;

    // Whether an imported file of the device `device` at the same path, with the same size and time, stands
    // in for this one without reading it.
    bool is_recorded_at(const CardFile& file, const std::string& device) const;
    // Whether some file with these contents (the digest's hex) is already in the archive.
    bool holds(const std::string& digest) const;

  private:
    std::unordered_set<std::string> m_digests;
    std::unordered_set<std::uint64_t> m_sizes;
    // By device and path: the sizes and times imported from there.
    std::unordered_multimap<std::string, std::pair<std::uint64_t, std::int64_t>> m_places;
};

// The files of `files` (all of the device `device`) that are not in the archive yet, in their order.
std::vector<CardFile> new_files(const std::vector<CardFile>& files, const Ledger& ledger,
                                const std::string& device);

} // namespace cards
