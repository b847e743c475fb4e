// The record of what has come into one installation from cards, phones and drives: a content digest per
// file, with its device, size, time and name on the device for a quick first match. It lives in the
// application's data folder, one record per installation, and is what makes a second insertion offer only
// what is new.
#pragma once

#include "support/descriptor.h"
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
    // The device it came from (volume_identity). Empty in entries recorded before devices were told apart:
    // those never stand in for a file's content, which is then read.
    std::string device;
};

struct Ledger {
    std::vector<LedgerEntry> entries;
};

// The application's data folder: $XDG_DATA_HOME, else ~/.local/share, with the application's id below it.
support::Result<std::filesystem::path> application_data_folder();

// The ledger of the installation at `installation` (its canonical path) inside `data_folder`: this JSON
// file, with a journal and a lock file beside it.
std::filesystem::path ledger_path(const std::filesystem::path& data_folder,
                                  const std::filesystem::path& installation);

// The whole ledger: the file and the journal's records. A missing ledger is an empty one; one that cannot be
// read or understood fails with "Could not read the import record: {error}", so that nothing is taken as new
// by mistake. A journal's torn last record (an import killed while writing it) is passed over.
support::Result<Ledger> read_ledger(const std::filesystem::path& path);

// Replaces the ledger whole, journal included, so that an interruption leaves the old one or the new one.
support::Status write_ledger(const std::filesystem::path& path, const Ledger& ledger);

// The one way an import adds to a ledger: one journal record per file, written batch by batch under the
// installation's lock, so that imports in several threads or processes never lose one another's records and
// a record costs the same however long the ledger is. Folding the journal into the file (compact) happens
// when the import ends.
class LedgerWriter {
  public:
    // Fails with the system's error text when the data folder or the journal cannot be opened.
    static support::Result<LedgerWriter> open(const std::filesystem::path& path);

    support::Status append(const LedgerEntry& entry);
    // The records of a batch of files, in one write, on the disk when this answers.
    support::Status append(const std::vector<LedgerEntry>& entries);
    // Rewrites the file with every record and empties the journal. A failure leaves the records in the
    // journal, where the next reading still finds them.
    support::Status compact();

  private:
    LedgerWriter(std::filesystem::path path, support::Descriptor lock, support::Descriptor journal)
        : m_path(std::move(path)), m_lock(std::move(lock)), m_journal(std::move(journal)) {}

    std::filesystem::path m_path;
    support::Descriptor m_lock;
    support::Descriptor m_journal;
};

} // namespace cards
