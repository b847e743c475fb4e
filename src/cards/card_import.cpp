// The import copies and reads back one file at a time, and names and records its files a batch at a time,
// once their bytes are on the disk: the ledger is the only memory of an import, so it is never ahead of what
// the Sink would hold after a power cut.
#include "cards/card_import.h"

#include "cards/content_digest.h"
#include "cards/import_ledger.h"
#include "cards/new_files.h"
#include "sink/staging.h"
#include "support/descriptor.h"
#include "support/files.h"
#include "support/open_beneath.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <utility>

namespace cards {
namespace {

using support::fail;

// The text a cancelled copy fails with; it is never shown, as a cancel is reported as the run's end.
constexpr const char* cancelled_copy = "The import was cancelled.";
constexpr const char* disconnected = "This drive is no longer connected.";
constexpr const char* through_link =
    "It is reached through a link, and only the card's own files are copied.";

// A verified copy that waits, without a name, for its batch to reach the disk.
struct Copied {
    std::unique_ptr<sink::SinkCopy> copy;
    // The name the copy is to have: the card's own.
    std::filesystem::path leaf;
    std::string digest;
    std::uint64_t size = 0;
};

// What the file system says of a card's file; a copy is good only if this stayed the same all along.
struct Seen {
    std::uint64_t size = 0;
    std::int64_t modified = 0;
    dev_t device = 0;
    ino_t inode = 0;
};

bool same_file(const Seen& a, const Seen& b) {
    return a.size == b.size && a.modified == b.modified && a.device == b.device && a.inode == b.inode;
}

// A card's file held by its folder. The folder was reached from the card's root without following any link,
// so its name there is the card's own file, whatever becomes of the card's paths meanwhile.
struct CardEntry {
    support::Descriptor folder;
    std::filesystem::path leaf;

    // The file's name through the held folder, for calls that take a path: every step but the file's own
    // name is the kernel's handle of the folder, and the copy never follows a link in the last one.
    std::filesystem::path pinned() const {
        return std::filesystem::path("/proc/self/fd") / std::to_string(folder.get()) / leaf;
    }

    support::Result<Seen> look() const {
        struct stat info;
        if (::fstatat(folder.get(), leaf.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
            return fail(support::system_error_text(errno));
        return Seen{static_cast<std::uint64_t>(info.st_size),
                    std::int64_t(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec, info.st_dev,
                    info.st_ino};
    }
};

// Opens the folder of `file` below the volume that was scanned; a volume now mounted elsewhere, or gone,
// has none of its files.
support::Result<CardEntry> reach(const ImportPlan& plan, std::uint64_t device, const CardFile& file) {
    support::Descriptor root(::open(plan.volume.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat info;
    if (!root.valid() || ::fstat(root.get(), &info) != 0 || static_cast<std::uint64_t>(info.st_dev) != device)
        return fail(disconnected);
    std::filesystem::path relative = file.path.lexically_relative(plan.volume);
    std::filesystem::path parent = relative.parent_path();
    auto folder = parent.empty() || parent == "."
                      ? support::Result<support::Descriptor>(std::move(root))
                      : support::open_beneath(root.get(), parent, O_RDONLY | O_DIRECTORY);
    if (!folder && (folder.error_number() == ELOOP || folder.error_number() == EXDEV))
        return fail(through_link);
    if (!folder)
        return fail(folder.error());
    if (relative.empty() || relative.filename() == "..")
        return fail(through_link);
    return CardEntry{std::move(*folder), relative.filename()};
}

// Copies in the Sink are plain documents whatever the card said: readable by all, written by the owner, as
// the process's umask narrows that. Linux tells the umask without changing it, unlike umask(2).
mode_t plain_mode() {
    mode_t mask = 022;
    auto status = support::read_file("/proc/self/status", 64 * 1024);
    if (status) {
        auto line = status->find("\nUmask:");
        if (line != std::string::npos)
            mask = static_cast<mode_t>(std::strtoul(status->c_str() + line + 7, nullptr, 8)) & 0777;
    }
    return 0644 & ~mask;
}

// Reads the copy back through its own descriptor before it has a name. Only a copy whose contents match
// what was read counts; one that differs is dropped, so that the next import brings the file afresh.
support::Status verify_copy(const sink::SinkCopy& copy, const std::string& digest) {
    auto read_back = descriptor_digest(copy.descriptor());
    if (!read_back)
        return fail("Could not read the copy back: " + read_back.error());
    if (*read_back != digest)
        return fail("The copy in the Sink did not match the original.");
    return {};
}

// What every file of one run shares.
struct Run {
    const ImportPlan& plan;
    std::uint64_t device = 0;
    // The copies' permission bits, from the umask as the run starts.
    mode_t permissions = 0;
    const ImportControls& controls;
    ImportProgress& progress;
};

// One reading of the card's file into a copy without a name while its digest is taken. The file must be as
// `expected` before the reading, and the same after it as before, with every byte of it read; nullopt means
// it was not, and the copy was dropped. The inner failure is this file's reason.
support::Result<support::Result<std::optional<Copied>>> copy_once(const Run& run, const CardEntry& entry,
                                                                  const Seen& expected) {
    using Outcome = support::Result<std::optional<Copied>>;
    auto before = entry.look();
    if (!before)
        return Outcome(fail(before.error()));
    if (before->size != expected.size || before->modified != expected.modified)
        return Outcome(std::nullopt);
    ContentDigest digest;
    std::uint64_t size = 0;
    sink::ChunkObserver observer = [&](std::string_view chunk) -> support::Status {
        if (run.controls.cancelled && run.controls.cancelled())
            return fail(cancelled_copy);
        digest.add(chunk);
        size += chunk.size();
        run.progress.bytes_done += chunk.size();
        if (run.controls.progress)
            run.controls.progress(run.progress);
        return {};
    };
    // Plain permissions before the copy has a name, so not even for a moment does the Sink hold a card's
    // world-writable or setuid bits. The batch makes the copy durable before it is named.
    sink::CopyOptions options{.observer = &observer, .permissions = run.permissions, .durable_each = false};
    auto copy = std::make_unique<sink::SinkCopy>(entry.pinned(), run.plan.sink, run.plan.holding, options);
    if (auto prepared = copy->prepare(); !prepared)
        return Outcome(fail(prepared.error()));
    auto after = entry.look();
    if (!after || !same_file(*before, *after) || size != after->size)
        return Outcome(std::nullopt);
    std::string hex = digest.hex();
    if (auto verified = verify_copy(*copy, hex); !verified)
        return Outcome(fail(verified.error()));
    return Outcome(Copied{std::move(copy), entry.leaf, std::move(hex), size});
}

// Copies one file. The first reading must find the file as the scan saw it; a file that changed is read
// once more, expected as it is then, and one that changes again is not brought at all.
support::Result<support::Result<Copied>> copy_file(const Run& run, const CardFile& file) {
    auto entry = reach(run.plan, run.device, file);
    if (!entry)
        return support::Result<Copied>(fail(entry.error()));
    Seen expected{file.size, file.modified, 0, 0};
    const std::uint64_t start = run.progress.bytes_done;
    for (int reading = 0; reading < 2; ++reading) {
        run.progress.bytes_done = start;
        auto copied = TRY(copy_once(run, *entry, expected));
        if (!copied)
            return support::Result<Copied>(fail(copied.error()));
        if (*copied)
            return support::Result<Copied>(std::move(**copied));
        auto now = entry->look();
        if (!now)
            return support::Result<Copied>(fail(now.error()));
        expected = *now;
    }
    return support::Result<Copied>(fail(file.name + " changed while it was being copied"));
}

std::string megabytes(std::uint64_t bytes) {
    double amount = double(bytes) / 1e6;
    char text[32];
    if (amount < 10)
        std::snprintf(text, sizeof text, "%.1f MB", amount);
    else
        std::snprintf(text, sizeof text, "%.0f MB", std::round(amount));
    return text;
}

} // namespace

support::Status check_room(const std::filesystem::path& sink, const std::vector<CardFile>& files,
                           const std::string& volume_name) {
    std::uint64_t needed = 0;
    for (const CardFile& file : files)
        needed += file.size;
    struct statvfs disk;
    // A Sink whose disk cannot be asked is left to the copies, which fail one by one with the reason.
    if (::statvfs(sink.c_str(), &disk) != 0)
        return {};
    std::uint64_t free = std::uint64_t(disk.f_bavail) * disk.f_frsize;
    if (needed <= free)
        return {};
    return fail(volume_name + ": the " + std::to_string(files.size()) + " new files need " +
                megabytes(needed) + "; the Sink's disk has " + megabytes(free) + " free.");
}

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

// A batch ends at 64 files or 64 MB, whichever comes first. Each batch costs one sync of the Sink's disk,
// one of its folder and one of the ledger's journal, in place of a sync per file, and 64 photos of a card
// are few enough that a kill loses little: at most the records of one batch, whose files are then found in
// the Sink by their content. 64 MB keeps a batch of large videos from holding gigabytes in the page cache
// until its sync, which would then stall the disk for long; 64 files keep the copies held open without a
// name (one descriptor each) far below any limit on descriptors.
constexpr std::size_t batch_files = 64;
constexpr std::uint64_t batch_bytes = std::uint64_t(64) << 20;

struct Pending {
    // The file's place in the report, whose outcome waits for the batch.
    std::size_t outcome = 0;
    const CardFile* file = nullptr;
    Copied copied;
};

struct Batch {
    std::vector<Pending> files;
    std::uint64_t bytes = 0;

    bool full() const { return files.size() >= batch_files || bytes >= batch_bytes; }
};

// Whether the open regular file holds the contents that `digest` names.
bool holds_digest(int descriptor, std::uint64_t size, const std::string& digest) {
    struct stat info;
    if (::fstat(descriptor, &info) != 0 || static_cast<std::uint64_t>(info.st_size) != size)
        return false;
    auto found = descriptor_digest(descriptor);
    return found && *found == digest;
}

// Makes the batch's copies durable, names them, makes the names durable and only then records them, so that
// the ledger never holds a file whose bytes or name a power cut could still take, and no name ever stands
// on bytes that are not on the disk. A file whose contents the Sink holds already under a name it would get
// (brought in by a run that stopped before recording it) is recorded as it is, neither copied twice nor
// replaced. A failure here concerns every file and ends the run: nothing of the batch is recorded, and the
// next insertion offers it again.
support::Status finish_batch(const Run& run, Batch& batch, ImportReport& report, LedgerWriter& writer) {
    if (batch.files.empty())
        return {};
    std::vector<Pending> files = std::exchange(batch.files, {});
    batch.bytes = 0;
    std::vector<int> copies;
    for (const Pending& pending : files)
        copies.push_back(pending.copied.copy->descriptor());
    if (auto synced = sink::sync_copies(run.plan.sink, copies); !synced)
        return fail("Could not save the copies on the Sink's disk: " + synced.error());
    std::vector<LedgerEntry> entries;
    for (Pending& pending : files) {
        FileOutcome& outcome = report.outcomes[pending.outcome];
        const Copied& copied = pending.copied;
        sink::SameContent same = [&](int descriptor) {
            return holds_digest(descriptor, copied.size, copied.digest);
        };
        auto placed = TRY(sink::name_copy(*copied.copy, copied.leaf, &same));
        if (!placed) {
            outcome = FileOutcome{outcome.name, FileResult::Failed, placed.error()};
            continue;
        }
        outcome.result = placed->existing ? FileResult::AlreadyInArchive : FileResult::Copied;
        if (!placed->existing) {
            outcome.detail = std::move(placed->name);
            ++report.copied;
        }
        entries.push_back(LedgerEntry{copied.digest, copied.size, pending.file->modified, pending.file->name,
                                      run.plan.device});
    }
    if (auto named = sink::sync_names(run.plan.sink); !named)
        return fail("Could not save the copies on the Sink's disk: " + named.error());
    if (auto recorded = writer.append(entries); !recorded)
        return fail("Could not record the import: " + recorded.error());
    return {};
}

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
    ImportProgress progress;
    progress.files_total = plan.files.size();
    for (const CardFile& file : plan.files)
        progress.bytes_total += file.size;
    if (controls.progress)
        controls.progress(progress);

    Run run{plan, volume_device(plan.volume), plain_mode(), controls, progress};
    ImportReport report;
    Batch batch;
    std::uint64_t settled = 0;
    auto stopped = [&] { return controls.cancelled && controls.cancelled(); };
    // However the run ends, the files copied before are kept and recorded.
    auto end_with = [&](ImportEnd end) -> support::Result<ImportReport> {
        TRY_STATUS(finish_batch(run, batch, report, writer));
        report.end = end;
        return report;
    };
    for (const CardFile& file : plan.files) {
        if (stopped())
            return end_with(ImportEnd::Cancelled);
        // Recorded from this very place meanwhile (another run of the same device): nothing to read.
        if (known.is_recorded_at(file, plan.device)) {
            report.outcomes.push_back(FileOutcome{file.name, FileResult::AlreadyInArchive, {}});
            settle(file, settled, progress, controls);
            continue;
        }
        auto copied = TRY(copy_file(run, file));
        if (!copied && stopped())
            return end_with(ImportEnd::Cancelled);
        if (!copied && !volume_present(plan.volume, run.device))
            return end_with(ImportEnd::VolumeRemoved);
        if (!copied) {
            report.outcomes.push_back(FileOutcome{file.name, FileResult::Failed, copied.error()});
            settle(file, settled, progress, controls);
            continue;
        }
        // The same content on the card twice, or recorded meanwhile from elsewhere: the digest taken on the
        // way tells, without reading the file once more, and the copy is dropped before it has a name.
        if (known.holds(copied->digest)) {
            report.outcomes.push_back(FileOutcome{file.name, FileResult::AlreadyInArchive, {}});
            settle(file, settled, progress, controls);
            continue;
        }
        known.add(LedgerEntry{copied->digest, copied->size, file.modified, file.name, plan.device});
        report.outcomes.push_back(FileOutcome{file.name, FileResult::Copied, {}});
        batch.bytes += copied->size;
        batch.files.push_back(Pending{report.outcomes.size() - 1, &file, std::move(*copied)});
        settle(file, settled, progress, controls);
        if (batch.full())
            TRY_STATUS(finish_batch(run, batch, report, writer));
    }
    return end_with(ImportEnd::Finished);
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
