// Finding what a camera card, a phone or a drive holds worth importing: photos, videos and their sidecars, in
// the order they were taken, without thumbnail caches, hidden files or anything that is not a regular file.
#pragma once

#include "support/result.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace cards {

// Where on a volume the files are looked for.
enum class ScanScope {
    // Only below the camera folder (DCIM), for a volume that was noticed on its own: a card or a phone
    // keeps everything the person shot there, and the rest of it is the device's business.
    CameraFolder,
    // The whole volume, for a drive the person picked themselves.
    WholeVolume,
};

// One file worth importing.
struct CardFile {
    std::filesystem::path path;
    // The path below the volume's folder, as text ("DCIM/100CANON/IMG_0001.CR3").
    std::string name;
    std::uint64_t size = 0;
    // Nanoseconds since the epoch: the capture order, as cameras set no other time a file system keeps.
    std::int64_t modified = 0;
};

// An entry the scan could not look into, and why ("Permission denied").
struct SkippedEntry {
    std::string name; // below the volume's folder, as text
    std::string reason;
};

// The camera folder of a volume ("DCIM", in any case), or an empty path when it has none.
std::filesystem::path camera_folder(const std::filesystem::path& volume);

// Whether a file name is a photo, a video or a sidecar that travels with one (".xmp", ".thm", ".aae").
bool is_camera_file(std::string_view file_name);

// The files worth importing below `volume` (its camera folder, or all of it), oldest first and by name
// within the same time. An entry that cannot be read is passed over and added to `skipped` with its reason,
// as is a folder that leads back to one that holds it (a bind mount into itself). A volume whose folder
// cannot be read at all fails with "Could not read {volume}: {error}"; one that is gone or replaced by the
// end of the scan fails with "This drive is no longer connected.", as its list would be a torn one.
support::Result<std::vector<CardFile>> scan_volume(const std::filesystem::path& volume, ScanScope scope,
                                                   std::vector<SkippedEntry>* skipped = nullptr);

} // namespace cards
