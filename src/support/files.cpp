// Whole-file I/O on POSIX descriptors, so errors come back as the system's own texts. Every open here is one
// that must not wait: the paths are in folders that the user and their programs may change at any moment.
#include "support/files.h"

#include "support/free_name.h"
#include "support/text.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <linux/openat2.h>
#include <sys/syscall.h>
#endif

namespace support {
namespace {

Status write_all(int descriptor, std::string_view content) {
    while (!content.empty()) {
        ssize_t written = ::write(descriptor, content.data(), content.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return system_failure(errno);
        }
        content.remove_prefix(static_cast<size_t>(written));
    }
    return {};
}

// Where the kernel offers it, Links::Refuse is enforced for every component of the path; elsewhere the last
// component at least is never followed. Links::RefuseOrFail has no such fallback.
int open_without_blocking(const std::filesystem::path& path, int flags, unsigned mode, Links links) {
    if (links == Links::Follow)
        return ::open(path.c_str(), flags, mode);
#if defined(__linux__) && defined(SYS_openat2)
    open_how how{};
    how.flags = static_cast<unsigned long long>(flags);
    how.mode = (flags & O_CREAT) ? mode : 0;
    how.resolve = RESOLVE_NO_SYMLINKS;
    long descriptor = ::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how);
    // An older kernel, or a sandbox that filters the call, gets the plain open below.
    if (descriptor >= 0 || (errno != ENOSYS && errno != EPERM) || links == Links::RefuseOrFail)
        return static_cast<int>(descriptor);
#else
    if (links == Links::RefuseOrFail) {
        errno = ENOSYS;
        return -1;
    }
#endif
    return ::open(path.c_str(), flags | O_NOFOLLOW, mode);
}

// Opens like open_regular_file and keeps what the check learnt about the file.
Result<Descriptor> open_regular_file_with(const std::filesystem::path& path, int flags, unsigned mode,
                                          Links links, struct stat& metadata) {
    Descriptor descriptor(
        open_without_blocking(path, flags | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, mode, links));
    if (!descriptor.valid())
        return system_failure(errno);
    metadata = TRY(regular_file_metadata(descriptor.get()));
    return descriptor;
}

// The file a write replaces. A rename replaces whatever has the last name in the path, link or not, so a
// link there is followed first, as an open would: through canonical_path while it leads to a file, and one
// step at a time when it leads nowhere yet, so that the file it names is created as an open would create it.
// Links among the folders need nothing: the kernel follows them for every call made with the path.
Result<std::filesystem::path> replaced_file(const std::filesystem::path& path) {
    std::filesystem::path current = path;
    // As many links as Linux follows in one path before giving up.
    for (int links = 0; links <= 40; ++links) {
        if (auto resolved = canonical_path(current))
            return *resolved;
        std::error_code error;
        std::filesystem::path next = std::filesystem::read_symlink(current, error);
        // Not a link, or nothing there: the later calls find out which, and say so in the system's words.
        if (error)
            return current;
        current = next.is_absolute() ? next : current.parent_path() / next;
    }
    return system_failure(ELOOP);
}

std::filesystem::path folder_of(const std::filesystem::path& file) {
    return file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
}

// Refuses, before anything is written, what an open for writing would refuse, in the same words: a FIFO, a
// device, a folder, or a file this account may not write to. Answers the permission bits of an existing
// file, for a shared file keeps its own; nullopt when there is no file yet.
Result<std::optional<mode_t>> check_replaceable(const std::filesystem::path& target, FileAccess access) {
    struct stat metadata;
    if (::stat(target.c_str(), &metadata) != 0 && errno == ENOENT)
        return std::optional<mode_t>();
    Descriptor existing = TRY(open_regular_file_with(target, O_WRONLY, 0, Links::Follow, metadata));
    // The old secret stays readable until the rename, so it is narrowed now, as the new file will be.
    if (access == FileAccess::Private && ::fchmod(existing.get(), 0600) != 0)
        return system_failure(errno);
    return std::optional<mode_t>(metadata.st_mode & 0777);
}

// Creates a new hidden file beside `name` in `folder`, with its final permissions from the start, and
// answers its name. O_EXCL makes sure it is a file that no one else has opened, not something planted under
// the name.
Result<std::pair<std::string, Descriptor>> create_hidden_file(int folder, const std::string& name,
                                                              mode_t mode) {
    std::string hidden;
    Descriptor created;
    auto take = [&](int number) -> Result<bool> {
        hidden = "." + name + "." + std::to_string(number) + ".new";
        created.reset(
            ::openat(folder, hidden.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, mode));
        if (created.valid())
            return true;
        if (errno == EEXIST)
            return false;
        return system_failure(errno);
    };
    // Another writer of the same file, or one cut off by a crash, may hold the first few names.
    if (!TRY(first_free_number(100, take)))
        return system_failure(EEXIST);
    return std::pair(std::move(hidden), std::move(created));
}

// Sets exact permissions (where the umask may have narrowed them at creation) while the file is still
// empty, writes the content, and makes sure it is on the disk before it takes the target's name.
Status fill_and_flush(Descriptor file, std::string_view content, std::optional<mode_t> exact_mode) {
    if (exact_mode && ::fchmod(file.get(), *exact_mode) != 0)
        return system_failure(errno);
    TRY_STATUS(write_all(file.get(), content));
    if (::fsync(file.get()) != 0)
        return system_failure(errno);
    // Some file systems report a failed write only when the file is closed.
    if (::close(file.release()) != 0)
        return system_failure(errno);
    return {};
}

} // namespace

std::string system_error_text(int error_number) {
    char buffer[256];
    // The GNU strerror_r answers a pointer that may or may not be the buffer.
    return ::strerror_r(error_number, buffer, sizeof buffer);
}

Error system_failure(int error_number) {
    return fail(system_error_text(error_number), error_number);
}

Result<struct stat> regular_file_metadata(int descriptor) {
    struct stat metadata;
    if (::fstat(descriptor, &metadata) != 0)
        return system_failure(errno);
    if (S_ISDIR(metadata.st_mode))
        return system_failure(EISDIR);
    if (!S_ISREG(metadata.st_mode))
        return fail("Not a regular file");
    return metadata;
}

Result<Descriptor> open_without_touching_access_time(const std::filesystem::path& path, int flags) {
    flags |= O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
    Descriptor descriptor(::open(path.c_str(), flags | O_NOATIME));
    if (!descriptor.valid() && errno == EPERM)
        descriptor.reset(::open(path.c_str(), flags));
    if (!descriptor.valid())
        return system_failure(errno);
    return descriptor;
}

void read_blocking(int descriptor) {
    ::fcntl(descriptor, F_SETFL, ::fcntl(descriptor, F_GETFL) & ~O_NONBLOCK);
}

Result<Descriptor> open_regular_file(const std::filesystem::path& path, int flags, unsigned mode,
                                     Links links) {
    struct stat metadata;
    return open_regular_file_with(path, flags, mode, links, metadata);
}

Result<std::string> read_file(const std::filesystem::path& path, size_t size_limit, Links links) {
    struct stat metadata;
    Descriptor descriptor = TRY(open_regular_file_with(path, O_RDONLY, 0, links, metadata));
    if (static_cast<unsigned long long>(metadata.st_size) > size_limit)
        return system_failure(EFBIG);
    // Read straight into the answer, sized for the whole file and one byte more: a file that has not changed
    // since the check then needs no second buffer and no copy, and one that grew only makes the room grow.
    std::string content(static_cast<size_t>(metadata.st_size) + 1, '\0');
    size_t filled = 0;
    // One byte more than the limit may be asked for: a file that grew past it since the check is refused too.
    while (filled <= size_limit) {
        if (filled == content.size())
            content.resize(std::min(content.size() * 2, size_limit + 1));
        ssize_t count = ::read(descriptor.get(), content.data() + filled, content.size() - filled);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            return system_failure(errno);
        }
        if (count == 0) {
            content.resize(filled);
            return content;
        }
        filled += static_cast<size_t>(count);
    }
    return system_failure(EFBIG);
}

Status write_file(const std::filesystem::path& path, std::string_view content, FileAccess access) {
    std::filesystem::path target = TRY(replaced_file(path));
    std::optional<mode_t> kept_mode = TRY(check_replaceable(target, access));
    Descriptor folder(::open(folder_of(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.valid())
        return system_failure(errno);
    // A new shared file gets the usual permissions, as the umask allows; any other gets exactly its own.
    mode_t creation_mode = access == FileAccess::Private ? 0600 : kept_mode.value_or(0666);
    std::optional<mode_t> exact_mode = access == FileAccess::Private ? 0600 : kept_mode;
    auto [name, hidden] = TRY(create_hidden_file(folder.get(), target.filename().native(), creation_mode));
    Status replaced = fill_and_flush(std::move(hidden), content, exact_mode);
    if (replaced && ::renameat(folder.get(), name.c_str(), folder.get(), target.filename().c_str()) != 0)
        replaced = system_failure(errno);
    if (!replaced) {
        // The first failure is the one to report; the hidden file is only tidied away.
        ::unlinkat(folder.get(), name.c_str(), 0);
        return replaced;
    }
    // Without this the rename could still be lost in a power cut, bringing the old file back.
    if (::fsync(folder.get()) != 0)
        return system_failure(errno);
    return {};
}

Status create_folders(const std::filesystem::path& path) {
    std::error_code error;
    std::filesystem::create_directories(path, error);
    if (error)
        return system_failure(error.value());
    return {};
}

std::optional<std::filesystem::path> canonical_path(const std::filesystem::path& path) {
    std::error_code error;
    auto resolved = std::filesystem::canonical(path, error);
    if (error)
        return std::nullopt;
    return resolved;
}

bool is_regular_file(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::is_regular_file(path, error);
}

bool is_private_folder(const std::filesystem::path& folder) {
    struct stat metadata;
    if (!folder.is_absolute() || ::stat(folder.c_str(), &metadata) != 0)
        return false;
    return S_ISDIR(metadata.st_mode) && metadata.st_uid == ::getuid() && (metadata.st_mode & 077) == 0;
}

bool is_folder(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::is_directory(path, error);
}

std::string path_text(const std::filesystem::path& path) {
    return decode_lossy(path.native());
}

} // namespace support
