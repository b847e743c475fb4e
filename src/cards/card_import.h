// Copying a device's new files into the Sink: each one opened below the device's folder without following any
// link, staged like a dropped file with its digest taken on the way, checked to have stayed as the scan saw
// it while it was read, read back from the Sink and compared before the ledger counts it, so that an import
// that stops for any reason resumes with exactly the files that are not yet verified.
#pragma once

#include "cards/card_scan.h"
#include "support/result.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace cards {

struct ImportPlan {
    // The volume's folder: the root below which every file is opened, and checked after a failed copy to tell
    // a removed device from a bad file.
    std::filesystem::path volume;
    // The files to bring in, in capture order (new_files of a scan).
    std::vector<CardFile> files;
    std::filesystem::path sink;
    // The installation's holding folder for copies into a Sink that cannot hold unnamed files.
    std::filesystem::path holding;
    std::filesystem::path ledger;
    // The device's identity (volume_identity), recorded with each file so that its next insertion is
    // recognised without reading the files again.
    std::string device;
};

struct ImportProgress {
    std::size_t files_done = 0;
    std::size_t files_total = 0;
    std::uint64_t bytes_done = 0;
    std::uint64_t bytes_total = 0;
};

enum class FileResult {
    Copied,
    // The same content arrived meanwhile, from this device under another name or from another one.
    AlreadyInArchive,
    Failed,
};

struct FileOutcome {
    std::string name; // below the volume's folder
    FileResult result = FileResult::Failed;
    // The name the copy got in the Sink, or why it failed.
    std::string detail;
};

enum class ImportEnd {
    Finished,
    Cancelled,
    // The device went away: the file being copied and all after it were left for the next time.
    VolumeRemoved,
};

struct ImportReport {
    ImportEnd end = ImportEnd::Finished;
    // One per file that was tried, in order; the files after a cancel or a removal have none.
    std::vector<FileOutcome> outcomes;
    std::size_t copied = 0;
};

struct ImportControls {
    // Called after every piece copied and after every file, on the importing thread.
    std::function<void(const ImportProgress&)> progress;
    // Asked between pieces; true stops the import and leaves the file being copied out of the Sink.
    std::function<bool()> cancelled;
};

// Whether the volume at `volume` is still the one that was scanned: the same file system device.
bool volume_present(const std::filesystem::path& volume, std::uint64_t device);

// The file system device of `volume`, or 0 when it cannot be read.
std::uint64_t volume_device(const std::filesystem::path& volume);

// Whether the Sink's disk has room for `files`; otherwise fails with "{volume name}: the {k} new files need
// {size}; the Sink's disk has {free} free.", sizes in megabytes as the card shows its progress.
support::Status check_room(const std::filesystem::path& sink, const std::vector<CardFile>& files,
                           const std::string& volume_name);

// Brings the plan's files into the Sink one by one, each with plain permissions (0644 as the umask allows),
// named and recorded in batches once their bytes are on the disk; a kill loses at most one batch's records,
// and the next run finds those files in the Sink by their contents.
// A file that changes while it is read is read once more; one that changes again fails with "{name} changed
// while it was being copied". A failed file is reported and the next one tried; a
// removed volume or a cancel ends the run. The failure is a ledger that cannot be read or written, which
// ends the run at once, since an import it cannot remember would be repeated.
support::Result<ImportReport> import_files(const ImportPlan& plan, const ImportControls& controls);

} // namespace cards
