// The import copies, reads back and records one file at a time, and records each file the moment it is
// verified: the ledger is the only memory of an import, so it is never ahead of the Sink.
#include "cards/card_import.h"

#include "cards/content_digest.h"
#include "cards/import_ledger.h"
#include "cards/new_files.h"
#include "sink/staging.h"
#include "support/files.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace cards {
namespace {

using support::fail;

// The text a cancelled copy fails with; it is never shown, as a cancel is reported as the run's end.
constexpr const char* cancelled_copy = "The import was cancelled.";

struct Copied {
    std::string sink_name;
    std::string digest;
    std::uint64_t size = 0;
};

// Stages one file into the Sink while its digest is taken; the inner failure is this file's reason.
support::Result<support::Result<Copied>> copy_file(const ImportPlan& plan, const CardFile& file,
                                                   const ImportControls& controls, ImportProgress& progress) {
    ContentDigest digest;
    std::uint64_t size = 0;
    sink::ChunkObserver observer = [&](std::string_view chunk) -> support::Status {
        if (controls.cancelled && controls.cancelled())
            return fail(cancelled_copy);
        digest.add(chunk);
        size += chunk.size();
        progress.bytes_done += chunk.size();
        if (controls.progress)
            controls.progress(progress);
        return {};
    };
    auto placed =
        TRY(sink::place_in_folder(file.path, plan.sink, plan.holding, file.path.filename(), &observer));
    if (!placed)
        return support::Result<Copied>(fail(placed.error()));
    return support::Result<Copied>(Copied{std::move(*placed), digest.hex(), size});
}

// Reads the copy back from the Sink: only a copy whose contents match what was read from the device counts.
// A copy that differs is removed again, so that the next import brings the file afresh.
support::Status verify_copy(const ImportPlan& plan, const Copied& copied) {
    std::filesystem::path in_sink = plan.sink / copied.sink_name;
    auto digest = file_digest(in_sink);
    if (!digest)
        return fail("Could not read the copy back: " + digest.error());
    if (*digest != copied.digest) {
        ::unlink(in_sink.c_str());
        return fail("The copy in the Sink did not match the original.");
    }
    return {};
}

} // namespace

std::uint64_t volume_device(const std::filesystem::path& volume) {
    struct stat info;
    if (::stat(volume.c_str(), &info) != 0)
        return 0;
    return static_cast<std::uint64_t>(info.st_dev);
}

bool volume_present(const std::filesystem::path& volume, std::uint64_t device) {
    return device != 0 && volume_device(volume) == device;
}

namespace {

// Ends the file's step: its bytes count as done whatever became of it, so the time left stays honest.
void settle(const CardFile& file, std::uint64_t& settled, ImportProgress& progress,
            const ImportControls& controls) {
    settled += file.size;
    progress.bytes_done = settled;
    ++progress.files_done;
    if (controls.progress)
        controls.progress(progress);
}

support::Result<ImportReport> import_with(const ImportPlan& plan, const ImportControls& controls,
                                          LedgerWriter& writer) {
    LedgerIndex known(TRY(read_ledger(plan.ledger)));
    std::uint64_t device = volume_device(plan.volume);
    ImportProgress progress;
    progress.files_total = plan.files.size();
    for (const CardFile& file : plan.files)
        progress.bytes_total += file.size;
    if (controls.progress)
        controls.progress(progress);

    ImportReport report;
    std::uint64_t settled = 0;
    auto stopped = [&] { return controls.cancelled && controls.cancelled(); };
    for (const CardFile& file : plan.files) {
        if (stopped()) {
            report.end = ImportEnd::Cancelled;
            return report;
        }
        // Two files on one device may hold the same content; the second finds the first in the ledger.
        if (known.is_imported(file, plan.device)) {
            report.outcomes.push_back(FileOutcome{file.name, FileResult::AlreadyInArchive, {}});
            settle(file, settled, progress, controls);
            continue;
        }
        auto copied = TRY(copy_file(plan, file, controls, progress));
        support::Status verified =
            copied ? verify_copy(plan, *copied) : support::Status(fail(copied.error()));
        if (!verified && stopped()) {
            report.end = ImportEnd::Cancelled;
            return report;
        }
        if (!verified && !volume_present(plan.volume, device)) {
            report.end = ImportEnd::VolumeRemoved;
            return report;
        }
        if (!verified) {
            report.outcomes.push_back(FileOutcome{file.name, FileResult::Failed, verified.error()});
            settle(file, settled, progress, controls);
            continue;
        }
        LedgerEntry entry{copied->digest, copied->size, file.modified, file.name, plan.device};
        if (auto recorded = writer.append(entry); !recorded)
            return fail("Could not record the import: " + recorded.error());
        known.add_imported(entry, file);
        report.outcomes.push_back(FileOutcome{file.name, FileResult::Copied, copied->sink_name});
        ++report.copied;
        settle(file, settled, progress, controls);
    }
    return report;
}

} // namespace

support::Result<ImportReport> import_files(const ImportPlan& plan, const ImportControls& controls) {
    auto writer = LedgerWriter::open(plan.ledger);
    if (!writer)
        return fail("Could not record the import: " + writer.error());
    auto report = import_with(plan, controls, *writer);
    // However the import ended, its records are folded into the ledger's file; should that fail, they stay
    // in the journal, where every reading finds them.
    static_cast<void>(writer->compact());
    return report;
}

} // namespace cards
