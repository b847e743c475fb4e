// Whole-file I/O on POSIX descriptors, so errors come back as the system's own texts. Every open here is one
// that must not wait: the paths are in folders that the user and their programs may change at any moment.
#include "support/files.h"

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
            return fail(system_error_text(errno));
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
        return fail(system_error_text(errno));
    if (::fstat(descriptor.get(), &metadata) != 0)
        return fail(system_error_text(errno));
    if (S_ISDIR(metadata.st_mode))
        return fail(system_error_text(EISDIR));
    if (!S_ISREG(metadata.st_mode))
        return fail("Not a regular file");
    return descriptor;
}

} // namespace

std::string system_error_text(int error_number) {
    char buffer[256];
    // The GNU strerror_r answers a pointer that may or may not be the buffer.
    return ::strerror_r(error_number, buffer, sizeof buffer);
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
        return fail(system_error_text(EFBIG));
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
            return fail(system_error_text(errno));
        }
        if (count == 0) {
            content.resize(filled);
            return content;
        }
        filled += static_cast<size_t>(count);
    }
    return fail(system_error_text(EFBIG));
}

Status write_file(const std::filesystem::path& path, std::string_view content, FileAccess access) {
    mode_t mode = access == FileAccess::Private ? 0600 : 0666;
    // Truncation waits until the permissions are right: an existing settings file may be world-readable.
    auto opened = open_regular_file(path, O_WRONLY | O_CREAT, mode);
    if (!opened)
        return fail(opened.error());
    int descriptor = opened->release();
    auto close_with = [&](Status status) {
        if (::close(descriptor) != 0 && status.has_value())
            return Status(fail(system_error_text(errno)));
        return status;
    };
    if (access == FileAccess::Private && ::fchmod(descriptor, 0600) != 0)
        return close_with(fail(system_error_text(errno)));
    if (::ftruncate(descriptor, 0) != 0)
        return close_with(fail(system_error_text(errno)));
    return close_with(write_all(descriptor, content));
}

Status create_folders(const std::filesystem::path& path) {
    std::error_code error;
    std::filesystem::create_directories(path, error);
    if (error)
        return fail(system_error_text(error.value()));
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

bool is_folder(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::is_directory(path, error);
}

std::string path_text(const std::filesystem::path& path) {
    return decode_lossy(path.native());
}

} // namespace support
