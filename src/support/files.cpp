// Whole-file I/O on POSIX descriptors, so errors come back as the system's own texts.
#include "support/files.h"

#include "support/text.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

} // namespace

std::string system_error_text(int error_number) {
    char buffer[256];
    // The GNU strerror_r answers a pointer that may or may not be the buffer.
    return ::strerror_r(error_number, buffer, sizeof buffer);
}

Result<std::string> read_file(const std::filesystem::path& path) {
    int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        return fail(system_error_text(errno));
    std::string content;
    char buffer[65536];
    for (;;) {
        ssize_t count = ::read(descriptor, buffer, sizeof buffer);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            int error_number = errno;
            ::close(descriptor);
            return fail(system_error_text(error_number));
        }
        if (count == 0)
            break;
        content.append(buffer, static_cast<size_t>(count));
    }
    ::close(descriptor);
    return content;
}

Status write_file(const std::filesystem::path& path, std::string_view content, FileAccess access) {
    mode_t mode = access == FileAccess::Private ? 0600 : 0666;
    // Truncation waits until the permissions are right: an existing settings file may be world-readable.
    int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, mode);
    if (descriptor < 0)
        return fail(system_error_text(errno));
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
