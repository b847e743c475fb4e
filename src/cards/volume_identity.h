// Who a volume is across insertions, so that the ledger can tell a card met before from another camera's
// card that names, sizes and times its files alike.
#pragma once

#include <filesystem>
#include <string>

namespace cards {

// The identity of the device whose files lie below `folder`: "uuid:{UUID}" of its file system, else
// "label:{LABEL}:{bytes}" (its label and size), followed by "@{path}" when `folder` is a folder inside the
// file system rather than its top. Empty when neither can be learned (a folder on a file system without
// either, such as tmpfs): the device is then unknown and every file of it is read before it counts as
// already in the archive.
std::string volume_identity(const std::filesystem::path& folder);

} // namespace cards
