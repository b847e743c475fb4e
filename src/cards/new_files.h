// Which of a device's files are new: those whose content this installation has not received from any device.
#pragma once

#include "cards/card_scan.h"
#include "cards/import_ledger.h"

#include <vector>

namespace cards {

// Whether a device's file is already in the archive. The same name, size and time as an imported file count
// as the same file without reading it; otherwise a file whose size some imported file has is read and its
// digest looked for, which finds the same content under another name or from another device. A file that
// cannot be read counts as new, so that its import reports why.
bool is_imported(const CardFile& file, const Ledger& ledger);

// The files of `files` that are not in the archive yet, in their order.
std::vector<CardFile> new_files(const std::vector<CardFile>& files, const Ledger& ledger);

} // namespace cards
