// Staging works file by file: a refused file gets its own message and the drop goes on, while a problem that
// concerns every file (no Sink, no free name) ends the command. Nothing that already exists in the Sink is
// ever replaced, and the dropped originals are only read.
#include "sink/staging.h"

#include "settings/installations.h"
#include "sink/sink_script.h"
#include "support/descriptor.h"
#include "support/files.h"
#include "support/free_name.h"
#include "support/text.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <linux/fs.h>
#include <memory>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>
#include <vector>

namespace sink {
namespace {

using support::Descriptor;
using support::fail;
using support::Json;
using support::Result;
using support::Status;

constexpr int last_numbered_name = 9999;

// One copy_file_range call may move this much; the kernel caps a single call below 2 GiB anyway.
constexpr size_t kernel_copy_chunk = size_t(1) << 30;
constexpr size_t buffered_copy_chunk = size_t(1) << 20;

Result<bool> copy_with_kernel(int input, int output) {
    // A clone shares the source's blocks where the file system can (Btrfs, XFS): no data moves at all.
    if (::ioctl(output, FICLONE, input) == 0)
        return true;
    size_t copied = 0;
    for (;;) {
        ssize_t moved = ::copy_file_range(input, nullptr, output, nullptr, kernel_copy_chunk, 0);
        if (moved > 0) {
            copied += static_cast<size_t>(moved);
            continue;
        }
        if (moved == 0)
            // Some file systems report no data to the kernel copy although the file has content; the
            // buffered loop reads it the ordinary way.
            return copied > 0;
        if (errno == EINTR)
            continue;
        // The kernel cannot copy between these two files (different file systems on old kernels, special
        // files, no support); nothing has moved yet, so the buffered loop starts from the beginning.
        if (copied == 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ||
                            errno == EPERM || errno == ETXTBSY || errno == EBADF))
            return false;
        return support::system_failure(errno);
    }
}

Status copy_with_buffer(int input, int output, const ChunkObserver* observer) {
    ::posix_fadvise(input, 0, 0, POSIX_FADV_SEQUENTIAL);
    // Left unfilled: clearing a megabyte for every photo of a card costs more than copying the photo.
    auto buffer = std::make_unique_for_overwrite<char[]>(buffered_copy_chunk);
    for (;;) {
        ssize_t got = ::read(input, buffer.get(), buffered_copy_chunk);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return support::system_failure(errno);
        }
        if (got == 0)
            return {};
        if (observer)
            TRY_STATUS((*observer)(std::string_view(buffer.get(), static_cast<size_t>(got))));
        const char* next = buffer.get();
        size_t left = static_cast<size_t>(got);
        while (left > 0) {
            ssize_t written = ::write(output, next, left);
            if (written < 0) {
                if (errno == EINTR)
                    continue;
                return support::system_failure(errno);
            }
            next += written;
            left -= static_cast<size_t>(written);
        }
    }
}

// A copy that is watched goes through the buffered loop, since only that one sees the bytes.
Status copy_contents(int input, int output, const ChunkObserver* observer) {
    if (!observer && TRY(copy_with_kernel(input, output)))
        return {};
    return copy_with_buffer(input, output, observer);
}

struct OpenSource {
    Descriptor descriptor;
    mode_t permissions = 0;
    const ChunkObserver* observer = nullptr;
    bool durable_each = true;
};

// Fills a target this call has just created; any failure leaves the caller to remove it.
Status fill_target(const OpenSource& input, int output) {
    TRY_STATUS(copy_contents(input.descriptor.get(), output, input.observer));
    if (::fchmod(output, input.permissions) != 0)
        return support::system_failure(errno);
    // The copy gets its name only once its data is on the disk, so a power cut after the name appears can
    // never leave a name on a half-written file. EINVAL: a file system without a notion of syncing. A copy
    // of a batch is synced with the whole batch, before any of them is named.
    if (input.durable_each && ::fsync(output) != 0 && errno != EINVAL)
        return support::system_failure(errno);
    return {};
}

// Removes an unfinished target, but only while the name still holds the file this call created, so a file
// someone else put there meanwhile survives.
void remove_unfinished(const std::filesystem::path& target, const struct stat& created) {
    struct stat now;
    if (::lstat(target.c_str(), &now) == 0 && now.st_dev == created.st_dev && now.st_ino == created.st_ino)
        ::unlink(target.c_str());
}

// Hidden names in the holding folder start with this, so a clean-up touches nothing else there.
constexpr std::string_view held_copy_prefix = ".copy-";
// Hidden names of copies held in the target folder itself. The import worker skips names starting with
// "._" (the resource-fork files other systems leave beside a file), so it never takes up a half copy, and
// the Sink's status never lists one.
constexpr std::string_view in_folder_copy_prefix = "._hollowmere-copy-";

// A copy on its way into the folder: without a name, or under a hidden name (`path`) in the holding folder
// or, where that is on another file system, in the folder itself.
struct HeldCopy {
    Descriptor descriptor;
    std::filesystem::path path;
};

Result<OpenSource> open_source(const std::filesystem::path& source, const CopyOptions& options) {
    // A FIFO swapped in for the checked file does not stall the open; fstat then refuses it. Even the access
    // time of a camera card's file stays as it was.
    Descriptor input = TRY(support::open_without_touching_access_time(source, O_NOFOLLOW));
    struct stat source_info;
    if (::fstat(input.get(), &source_info) != 0)
        return support::system_failure(errno);
    if (!S_ISREG(source_info.st_mode))
        return fail("It is no longer a regular file");
    support::read_blocking(input.get());
    mode_t permissions = options.permissions.value_or(static_cast<mode_t>(source_info.st_mode & 0777));
    return OpenSource{std::move(input), permissions, options.observer, options.durable_each};
}

// The whole copy is written into a file that has no name in the folder yet, so neither the import worker
// nor anyone else can see it half-written, and a copy that fails leaves nothing behind under any name.
// An invalid descriptor means the folder's file system cannot hold unnamed files.
Result<Descriptor> copy_to_unnamed_file(const OpenSource& input, const std::filesystem::path& folder) {
    // Readable too, so that the copy can be read back before it is named.
    Descriptor output(::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (!output.valid()) {
        // EISDIR is how a kernel without unnamed files answers; EOPNOTSUPP, a file system without them
        // (FUSE, NFS, SMB, exFAT).
        if (errno == EOPNOTSUPP || errno == EISDIR)
            return Descriptor();
        return support::system_failure(errno);
    }
    TRY_STATUS(fill_target(input, output.get()));
    return output;
}

// Whether `path` is the same file as the open `descriptor`.
bool names_file(const std::filesystem::path& path, int descriptor) {
    struct stat named;
    struct stat open;
    return ::lstat(path.c_str(), &named) == 0 && ::fstat(descriptor, &open) == 0 &&
           named.st_dev == open.st_dev && named.st_ino == open.st_ino;
}

// Removes what a staging that ended without cleaning up (a crash, a power cut) left in the holding folder.
// A copy in progress holds a lock on its file for as long as it lives, so only files nobody holds go.
// An entry the walk cannot read (a network share that went away) is skipped: it is only a left-over that a
// later clean-up can take.
void remove_abandoned_copies(const std::filesystem::path& holding, std::string_view prefix) {
    std::error_code error;
    std::filesystem::directory_iterator entry(holding, error), end;
    for (; !error && entry != end; entry.increment(error)) {
        if (!entry->path().filename().native().starts_with(prefix))
            continue;
        Descriptor file(::open(entry->path().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (file.valid() && ::flock(file.get(), LOCK_EX | LOCK_NB) == 0 &&
            names_file(entry->path(), file.get()))
            ::unlink(entry->path().c_str());
    }
}

// Creates an empty hidden file in the holding folder and locks it. A file that another staging's clean-up
// took between its creation and the lock is left to that clean-up, and another name is made.
Result<HeldCopy> create_held_file(const std::filesystem::path& holding, std::string_view prefix) {
    constexpr int attempts = 8;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        std::string name = (holding / (std::string(prefix) + "XXXXXX")).native();
        // mkostemp creates the file exclusively, readable by its owner only until the copy is complete.
        Descriptor output(::mkostemp(name.data(), O_CLOEXEC));
        if (!output.valid())
            return support::system_failure(errno);
        bool locked = ::flock(output.get(), LOCK_EX | LOCK_NB) == 0;
        // A file system without locks cannot have its copies swept either, so an unlocked copy is safe there.
        if (!locked && errno != EWOULDBLOCK)
            locked = true;
        if (locked && names_file(name, output.get()))
            return HeldCopy{std::move(output), std::move(name)};
    }
    return support::system_failure(EEXIST);
}

// For a folder whose file system cannot hold unnamed files: the whole copy is written under a hidden name in
// the installation's holding folder, which neither the Sink nor its status lists, and only moved into the
// folder when it is complete. Where the holding folder is on another file system (a Sink on a network
// share), no move could carry the copy across, so it waits under a hidden name in the folder itself.
Result<HeldCopy> copy_to_held_file(const OpenSource& input, const std::filesystem::path& folder,
                                   const std::filesystem::path& holding) {
    if (auto created = support::create_folders(holding); !created)
        return std::move(created).take_error();
    struct stat holding_info;
    struct stat folder_info;
    if (::stat(holding.c_str(), &holding_info) != 0 || ::stat(folder.c_str(), &folder_info) != 0)
        return support::system_failure(errno);
    bool beside = holding_info.st_dev == folder_info.st_dev;
    const std::filesystem::path& place = beside ? holding : folder;
    std::string_view prefix = beside ? held_copy_prefix : in_folder_copy_prefix;
    remove_abandoned_copies(place, prefix);
    auto held = TRY(create_held_file(place, prefix));
    if (auto filled = fill_target(input, held.descriptor.get()); !filled) {
        ::unlink(held.path.c_str());
        return std::move(filled).take_error();
    }
    return held;
}

// Closes a copy that has its final name. Closing reports write-back errors on some file systems, so it is
// part of the copy: a copy that fails there loses its name again.
Result<CopyOutcome> close_named_copy(Descriptor& copy, const std::filesystem::path& target) {
    struct stat created;
    bool known = ::fstat(copy.get(), &created) == 0;
    if (::close(copy.release()) != 0) {
        int error_number = errno;
        if (known)
            remove_unfinished(target, created);
        return support::system_failure(error_number);
    }
    return CopyOutcome::Copied;
}

// Links a complete unnamed copy under `target`. A link never replaces an existing entry, so a name taken
// since it was found free is reported, and the copy waits for the next name.
Result<CopyOutcome> give_name(Descriptor& copy, const std::filesystem::path& target) {
    // Linking the descriptor itself (AT_EMPTY_PATH) needs a privilege; its /proc name does not.
    std::string handle = "/proc/self/fd/" + std::to_string(copy.get());
    if (::linkat(AT_FDCWD, handle.c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) != 0) {
        if (errno == EEXIST)
            return CopyOutcome::NameTaken;
        return support::system_failure(errno);
    }
    return close_named_copy(copy, target);
}

bool refused_by_file_system(int error_number) {
    return error_number == EINVAL || error_number == ENOSYS || error_number == EOPNOTSUPP ||
           error_number == EPERM;
}

// Moves a complete held copy to `target` without ever replacing an entry there: a rename that refuses to
// replace where the file system has one (FUSE and NFS often have not), else a second link and the hidden
// name's removal. A file system with neither gets a plain rename right after a check that the name is free.
Result<CopyOutcome> publish_held(Descriptor& copy, std::filesystem::path& held_at,
                                 const std::filesystem::path& target) {
    const char* held = held_at.c_str();
    bool moved = ::renameat2(AT_FDCWD, held, AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0;
    if (!moved && errno == EEXIST)
        return CopyOutcome::NameTaken;
    if (!moved && !refused_by_file_system(errno))
        return support::system_failure(errno);
    if (!moved && ::link(held, target.c_str()) == 0) {
        moved = true;
        // A hidden name that stays behind is only a second name of the published file; the next clean-up
        // removes it.
        ::unlink(held);
    }
    if (!moved && errno == EEXIST)
        return CopyOutcome::NameTaken;
    if (!moved && !refused_by_file_system(errno))
        return support::system_failure(errno);
    if (!moved) {
        struct stat existing;
        if (::lstat(target.c_str(), &existing) == 0)
            return CopyOutcome::NameTaken;
        if (::rename(held, target.c_str()) != 0)
            return support::system_failure(errno);
    }
    held_at.clear();
    return close_named_copy(copy, target);
}

// Copies the source once, into a file without a name where the folder's file system allows it, else under a
// hidden name on the folder's file system.
Result<HeldCopy> prepare_copy(const std::filesystem::path& source, const std::filesystem::path& folder,
                              const std::filesystem::path& holding, const CopyOptions& options) {
    auto input = TRY(open_source(source, options));
    auto unnamed = TRY(copy_to_unnamed_file(input, folder));
    if (unnamed.valid())
        return HeldCopy{std::move(unnamed), {}};
    return copy_to_held_file(input, folder, holding);
}

// True when something exists under `path`, following symbolic links: a dangling link counts as free here,
// and it is the exclusive creation that then refuses it.
bool name_in_use(const std::filesystem::path& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0;
}

struct NameParts {
    std::string stem;
    std::optional<std::string> extension;
};

// "archive.tar.gz" splits into "archive.tar" and "gz"; a name whose only dot leads it (".profile") is all
// stem.
NameParts split_name(const std::string& file_name) {
    NameParts parts{file_name, std::nullopt};
    auto dot = file_name.rfind('.');
    if (dot != std::string::npos && dot > 0) {
        parts.stem = file_name.substr(0, dot);
        std::string extension = file_name.substr(dot + 1);
        if (support::is_valid_utf8(extension))
            parts.extension = std::move(extension);
    }
    if (parts.stem.empty() || !support::is_valid_utf8(parts.stem))
        parts.stem = "import";
    return parts;
}

std::string numbered_name(const NameParts& parts, int number) {
    std::string name = parts.stem + "-" + std::to_string(number);
    if (parts.extension)
        name += "." + *parts.extension;
    return name;
}

// The stage error for an entry that is not a regular file with content, or nothing when it may be copied.
std::optional<std::string> refusal(const std::string& path) {
    struct stat info;
    // The kernel would read a path with a NUL in it only up to that NUL, which names another entry.
    if (path.find('\0') != std::string::npos)
        return "Could not read " + path + ": " + support::system_error_text(EINVAL);
    if (::lstat(path.c_str(), &info) != 0)
        return "Could not read " + path + ": " + support::system_error_text(errno);
    if (S_ISLNK(info.st_mode))
        return path + " is a symbolic link and was skipped.";
    if (!S_ISREG(info.st_mode))
        return path + " is not a file.";
    if (info.st_size == 0)
        return path + " is empty.";
    return std::nullopt;
}

// FUSE (a NAS mounted through it) and network file systems pass a file's sync on to where its data lives,
// but a sync of the whole file system may stop at this machine.
bool passes_file_syncs_only(const struct statfs& disk) {
    constexpr std::uint32_t fuse = 0x65735546, nfs = 0x6969, smb = 0x517B, smb2 = 0xFE534D42,
                            cifs = 0xFF534D42;
    auto type = static_cast<std::uint32_t>(disk.f_type);
    return type == fuse || type == nfs || type == smb || type == smb2 || type == cifs;
}

// Whether the entry at `path` is a regular file (not followed through a link) that `same` finds to hold the
// copy's contents already.
bool holds_same(const std::filesystem::path& path, const SameContent& same) {
    auto file = support::open_regular_file(path, O_RDONLY | O_NOFOLLOW);
    if (!file)
        return false;
    ::fcntl(file->get(), F_SETFL, ::fcntl(file->get(), F_GETFL) & ~O_NONBLOCK);
    return same(file->get());
}

bool has_usable_name(const std::filesystem::path& file_name) {
    return !file_name.empty() && file_name != "." && file_name != "..";
}

} // namespace

Result<Result<Placement>> name_copy(SinkCopy& copy, const std::filesystem::path& file_name,
                                    const SameContent* same) {
    NameParts parts = split_name(file_name.native());
    auto name_for = [&](int number) {
        return number == 1 ? file_name : std::filesystem::path(numbered_name(parts, number));
    };
    bool existing = false;
    auto taken = support::first_free_number(last_numbered_name, [&](int number) -> Result<bool> {
        std::filesystem::path name = copy.folder() / name_for(number);
        if (name_in_use(name)) {
            existing = same && holds_same(name, *same);
            return existing;
        }
        return TRY(copy.place_as(name_for(number))) == CopyOutcome::Copied;
    });
    if (!taken)
        return Result<Placement>(fail(taken.error()));
    if (!*taken)
        return fail("Hollowmere could not choose a free name in the Sink.");
    return Result<Placement>(Placement{support::path_text(name_for(**taken)), existing});
}

Result<Result<std::string>> place_in_folder(const std::filesystem::path& source,
                                            const std::filesystem::path& sink,
                                            const std::filesystem::path& holding,
                                            const std::filesystem::path& file_name,
                                            const CopyOptions& options) {
    SinkCopy copy(source, sink, holding, options);
    auto placed = TRY(name_copy(copy, file_name));
    if (!placed)
        return Result<std::string>(fail(placed.error()));
    return Result<std::string>(std::move(placed->name));
}

Status sync_copies(const std::filesystem::path& folder, const std::vector<int>& copies) {
    Descriptor opened(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct statfs disk;
    if (!opened.valid() || ::fstatfs(opened.get(), &disk) != 0)
        return fail(support::system_error_text(errno));
    if (!passes_file_syncs_only(disk)) {
        if (::syncfs(opened.get()) != 0)
            return fail(support::system_error_text(errno));
        return {};
    }
    for (int copy : copies)
        if (::fdatasync(copy) != 0 && errno != EINVAL)
            return fail(support::system_error_text(errno));
    return {};
}

Status sync_names(const std::filesystem::path& folder) {
    Descriptor opened(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // EINVAL: a file system without a notion of syncing.
    if (!opened.valid() || (::fsync(opened.get()) != 0 && errno != EINVAL))
        return fail(support::system_error_text(errno));
    return {};
}

Result<CopyOutcome> copy_new_file(const std::filesystem::path& source, const std::filesystem::path& target,
                                  const std::filesystem::path& holding) {
    return SinkCopy(source, target.parent_path(), holding).place_as(target.filename());
}

std::filesystem::path holding_folder(const std::filesystem::path& installation) {
    return installation / "local" / "state" / "staging";
}

SinkCopy::SinkCopy(std::filesystem::path source, std::filesystem::path folder, std::filesystem::path holding,
                   CopyOptions options)
    : m_source(std::move(source)), m_folder(std::move(folder)), m_holding(std::move(holding)),
      m_options(options) {}

SinkCopy::~SinkCopy() {
    // A held copy that got no name (every name taken, or the command stopped) must not stay behind.
    if (!m_held_at.empty())
        ::unlink(m_held_at.c_str());
}

Status SinkCopy::prepare() {
    if (!m_prepared) {
        m_prepared = true;
        auto prepared = prepare_copy(m_source, m_folder, m_holding, m_options);
        if (prepared) {
            m_held_at = std::move(prepared->path);
            m_copy = std::move(prepared->descriptor);
        } else {
            m_copy = std::move(prepared).take_error();
        }
    }
    if (!m_copy)
        return fail(m_copy.error(), m_copy.error_number());
    return {};
}

int SinkCopy::descriptor() const {
    return m_copy ? m_copy->get() : -1;
}

Result<CopyOutcome> SinkCopy::place_as(const std::filesystem::path& name) {
    static_cast<void>(prepare());
    if (!m_copy)
        return fail(m_copy.error(), m_copy.error_number());
    if (!m_held_at.empty())
        return publish_held(*m_copy, m_held_at, m_folder / name);
    return give_name(*m_copy, m_folder / name);
}

Result<Json> stage_sink_files(std::string_view instance_path, const std::vector<std::string>& paths) {
    if (paths.empty())
        return fail("Drop at least one file into Hollowmere Desktop.");
    auto installation = TRY(settings::installed_instance(instance_path));
    auto prepared = TRY(sink_json(installation, "ensure"));
    auto sink = TRY(sink_folder(prepared));
    auto folder = support::create_folders(sink);
    if (!folder)
        return fail("Could not prepare the Sink: " + folder.error());

    std::vector<std::string> staged_files;
    std::vector<std::string> stage_errors;
    for (const std::string& path : paths) {
        if (auto refused = refusal(path)) {
            stage_errors.push_back(std::move(*refused));
            continue;
        }
        auto file_name = std::filesystem::path(path).filename();
        if (!has_usable_name(file_name))
            return fail("A dropped file has no usable name.");
        auto placed = TRY(place_in_folder(path, sink, holding_folder(installation), file_name));
        if (placed)
            staged_files.push_back(std::move(*placed));
        else
            stage_errors.push_back("Could not add " + path + ": " + placed.error());
    }

    if (staged_files.empty())
        return fail(stage_errors.empty() ? "No files reached the Sink." : stage_errors.front());
    Json document = TRY(sink_json(installation, "status"));
    if (document.is_null())
        document = Json::object();
    if (!document.is_object())
        return fail("The Sink returned an invalid status update.");
    document["staged_files"] = staged_files;
    document["stage_errors"] = stage_errors;
    return document;
}

} // namespace sink
