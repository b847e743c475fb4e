// The kernel's own check (RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS) is one call and cannot be raced; the walk by
// steps gives the same guarantee, as each step opens only an entry of a folder that is already held open.
#include "support/open_beneath.h"

#include "support/files.h"

#include <cerrno>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace support {
namespace {

// A rename or mount anywhere on the system while the kernel resolves the path makes openat2 answer EAGAIN
// rather than risk a wrong answer; a few more tries get through.
constexpr int busy_attempts = 8;

// The error of a step that failed: a link asked to be a folder answers ENOTDIR, and is told as the link it
// is.
Error step_error(int folder, const std::filesystem::path& name) {
    int error_number = errno;
    struct stat info;
    if (error_number == ENOTDIR && ::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(info.st_mode))
        error_number = ELOOP;
    return system_failure(error_number);
}

} // namespace

Result<Descriptor> open_beneath_by_steps(int root, const std::filesystem::path& relative, int flags) {
    if (relative.empty() || relative.is_absolute())
        return system_failure(EXDEV);
    std::filesystem::path parts = relative.lexically_normal();
    std::filesystem::path last = parts.filename();
    Descriptor folder(::fcntl(root, F_DUPFD_CLOEXEC, 0));
    if (!folder.valid())
        return system_failure(errno);
    for (const std::filesystem::path& part : parts.parent_path()) {
        if (part == "..")
            return system_failure(EXDEV);
        if (part == "." || part.empty())
            continue;
        Descriptor next(
            ::openat(folder.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next.valid())
            return step_error(folder.get(), part);
        folder = std::move(next);
    }
    if (last.empty() || last == "..")
        return system_failure(EXDEV);
    Descriptor opened(::openat(folder.get(), last.c_str(), flags | O_NOFOLLOW | O_CLOEXEC));
    if (!opened.valid())
        return step_error(folder.get(), last);
    return opened;
}

Result<Descriptor> open_beneath(int root, const std::filesystem::path& relative, int flags) {
    if (relative.empty() || relative.is_absolute())
        return system_failure(EXDEV);
    open_how how{};
    how.flags = static_cast<unsigned long long>(flags | O_NOFOLLOW | O_CLOEXEC);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
    for (int attempt = 0; attempt < busy_attempts; ++attempt) {
        long opened = ::syscall(SYS_openat2, root, relative.c_str(), &how, sizeof how);
        if (opened >= 0)
            return Descriptor(static_cast<int>(opened));
        if (errno == EAGAIN || errno == EINTR)
            continue;
        // An older kernel, or a sandbox that filters the call, is walked by steps. So is a link asked to be
        // a folder, which the kernel answers with ENOTDIR: the walk, which cannot be led astray either, tells
        // a link from a file.
        if (errno == ENOSYS || errno == EPERM || errno == ENOTDIR)
            return open_beneath_by_steps(root, relative, flags);
        return system_failure(errno);
    }
    return open_beneath_by_steps(root, relative, flags);
}

} // namespace support
