// The import copies, reads back and records one file at a time, and records each file the moment it is
// verified: the ledger is the only memory of an import, so it is never ahead of the Sink.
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
#include <optional>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace cards {
namespace {

using support::fail;

// The text a cancelled copy fails with; it is never shown, as a cancel is reported as the run's end.
constexpr const char* cancelled_copy = "The import was cancelled.";
constexpr const char* disconnected = "This drive is no longer connected.";
constexpr const char* through_link =
    "It is reached through a link, and only the card's own files are copied.";

struct Copied {
    // The name the copy got in the Sink, as text for the person.
    std::string sink_name;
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
    if (!folder && (folder.error() == support::system_error_text(ELOOP) ||
                    folder.error() == support::system_error_text(EXDEV)))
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

// Removes a copy that is not to count, but only while the name still holds it.
void discard(const std::filesystem::path& in_sink, int copy) {
    struct stat named;
    struct stat open;
    if (::lstat(in_sink.c_str(), &named) == 0 && ::fstat(copy, &open) == 0 && named.st_dev == open.st_dev &&
        named.st_ino == open.st_ino)
        ::unlink(in_sink.c_str());
}

// Reads the copy back through its own descriptor, so that any name the Sink's file system allows can be
// verified. Only a copy whose contents match what was read counts; one that differs is removed again, so
// that the next import brings the file afresh.
support::Status settle_copy(const std::filesystem::path& in_sink, int copy, const std::string& digest) {
    auto read_back = descriptor_digest(copy);
    if (!read_back) {
        discard(in_sink, copy);
        return fail("Could not read the copy back: " + read_back.error());
    }
    if (*read_back != digest) {
        discard(in_sink, copy);
        return fail("The copy in the Sink did not match the original.");
    }
    return {};
}

// One reading of the card's file into the Sink while its digest is taken. The file must be as `expected`
// before the reading, and the same after it as before, with every byte of it read; nullopt means it was
// not, and nothing of it stayed in the Sink. The inner failure is this file's reason.
support::Result<support::Result<std::optional<Copied>>>
copy_once(const ImportPlan& plan, const CardEntry& entry, const Seen& expected,
          const ImportControls& controls, ImportProgress& progress) {
    using Outcome = support::Result<std::optional<Copied>>;
    auto before = entry.look();
    if (!before)
        return Outcome(fail(before.error()));
    if (before->size != expected.size || before->modified != expected.modified)
        return Outcome(std::nullopt);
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
    // Plain permissions before the copy has a name, so not even for a moment does the Sink hold a card's
    // world-writable or setuid bits.
    sink::CopyOptions options{.observer = &observer, .permissions = plain_mode()};
    auto placed = TRY(sink::place_in_folder(entry.pinned(), plan.sink, plan.holding, entry.leaf, options));
    if (!placed)
        return Outcome(fail(placed.error()));
    // The name comes back as text. Only the card's own name can have lost bytes on the way, as every other
    // name the Sink gives is made of text.
    std::filesystem::path exact =
        *placed == support::path_text(entry.leaf) ? entry.leaf : std::filesystem::path(*placed);
    std::filesystem::path in_sink = plan.sink / exact;
    auto copy = support::open_regular_file(in_sink, O_RDONLY | O_NOFOLLOW);
    if (!copy)
        return Outcome(fail("Could not read the copy back: " + copy.error()));
    auto after = entry.look();
    if (!after || !same_file(*before, *after) || size != after->size) {
        discard(in_sink, copy->get());
        return Outcome(std::nullopt);
    }
    std::string hex = digest.hex();
    if (auto settled = settle_copy(in_sink, copy->get(), hex); !settled)
        return Outcome(fail(settled.error()));
    return Outcome(Copied{std::move(*placed), std::move(hex), size});
}

// Brings one file into the Sink. The first reading must find the file as the scan saw it; a file that
// changed is read once more, expected as it is then, and one that changes again is not brought at all.
support::Result<support::Result<Copied>> copy_file(const ImportPlan& plan, std::uint64_t device,
                                                   const CardFile& file, const ImportControls& controls,
                                                   ImportProgress& progress) {
    auto entry = reach(plan, device, file);
    if (!entry)
        return support::Result<Copied>(fail(entry.error()));
    Seen expected{file.size, file.modified, 0, 0};
    const std::uint64_t start = progress.bytes_done;
    for (int reading = 0; reading < 2; ++reading) {
        progress.bytes_done = start;
        auto copied = TRY(copy_once(plan, *entry, expected, controls, progress));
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
        auto copied = TRY(copy_file(plan, device, file, controls, progress));
        support::Status verified = copied ? support::Status() : support::Status(fail(copied.error()));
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
