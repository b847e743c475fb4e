// A small file system of its own for a test, so that a full disk is a real one: mounted for one test and
// unmounted when it ends, and filled to the last byte when the test wants no room left. Header-only, like the
// other shared test helpers ("common/small_file_system.h").
#pragma once

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <string>
#include <sys/mount.h>
#include <unistd.h>
#include <variant>

namespace test {

// Mounting needs root; where it is not allowed, mount() answers the reason instead, for the test to skip.
class SmallFileSystem {
  public:
    static std::variant<std::unique_ptr<SmallFileSystem>, std::string> mount(const std::filesystem::path& at,
                                                                             size_t bytes) {
        std::filesystem::create_directories(at);
        std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
        if (::mount("hollowmere-test", at.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0)
            return std::string(std::strerror(errno));
        return std::unique_ptr<SmallFileSystem>(new SmallFileSystem(at));
    }
    ~SmallFileSystem() { ::umount2(m_at.c_str(), MNT_DETACH); }
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;

  private:
    explicit SmallFileSystem(std::filesystem::path at) : m_at(std::move(at)) {}
    std::filesystem::path m_at;
};

// Writes `file` until the disk says it is full, so that not one more block can be had. Answers the error
// that ended the writing: "No space left on device" when the disk was filled, anything else when it was not.
inline std::string fill_disk(const std::filesystem::path& file) {
    int descriptor = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (descriptor < 0)
        return std::strerror(errno);
    // One byte at a time at the end, so that the last partly used block is filled too.
    const std::string chunk(4096, 'f');
    int error = 0;
    for (size_t size = chunk.size(); error == 0;) {
        ssize_t written = ::write(descriptor, chunk.data(), size);
        if (written < 0 && errno == ENOSPC && size > 1)
            size = 1;
        else if (written < 0 && errno != EINTR)
            error = errno;
    }
    ::close(descriptor);
    return std::strerror(error);
}

} // namespace test
