// The record of what has come into one installation from cards, phones and drives: a content digest per
// file, with its size, time and name on the device for a quick first match. It lives in the application's
// data folder, one file per installation, and is what makes a second insertion offer only what is new.
#pragma once

#include "cards/card_scan.h"
#include "support/result.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace cards {

struct LedgerEntry {
    std::string digest; // SHA-256 of the contents, lower-case hex
    std::uint64_t size = 0;
    std::int64_t modified = 0;
    std::string name; // the file's path below the volume's folder when it was imported
};

struct Ledger {
    std::vector<LedgerEntry> entries;
};

// The application's data folder: $XDG_DATA_HOME, else ~/.local/share, with the application's id below it.
support::Result<std::filesystem::path> application_data_folder();

// The ledger file of the installation at `installation` (its canonical path) inside `data_folder`.
std::filesystem::path ledger_path(const std::filesystem::path& data_folder,
                                  const std::filesystem::path& installation);

// A missing ledger is an empty one; one that cannot be read or understood fails with
// "Could not read the import record: {error}", so that nothing is taken as new by mistake.
support::Result<Ledger> read_ledger(const std::filesystem::path& path);

// Replaces the ledger whole, so that an interruption leaves the old one or the new one.
support::Status write_ledger(const std::filesystem::path& path, const Ledger& ledger);

} // namespace cards
