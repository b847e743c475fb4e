// Acting at an exact point of another thread's walk over a mounted file system: the kernel's open permission
// events (fanotify) pause the first opening of an entry with a given name, and an action runs while the
// opener waits, with no timing involved. Header-only, like the other shared test helpers
// ("common/open_hold.h").
#pragma once

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <memory>
#include <poll.h>
#include <string>
#include <sys/eventfd.h>
#include <sys/fanotify.h>
#include <thread>
#include <unistd.h>
#include <variant>

namespace test {

// Needs root and a kernel with fanotify permission events; where either is missing, start() answers why,
// for the test to skip. The action runs on the hold's own thread and must not open anything on the mount,
// as that opening would wait for the very thread that runs it.
class OpenHold {
  public:
    static std::variant<std::unique_ptr<OpenHold>, std::string>
    start(const std::filesystem::path& mount, std::string name, std::function<void()> action) {
        int group = ::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_CLOEXEC);
        if (group < 0)
            return std::string("fanotify_init: ") + std::strerror(errno);
        // Folders too (FAN_ONDIR): a walk opens each folder before it reads it.
        if (::fanotify_mark(group, FAN_MARK_ADD | FAN_MARK_MOUNT, FAN_OPEN_PERM | FAN_ONDIR, AT_FDCWD,
                            mount.c_str()) != 0) {
            std::string reason = std::string("fanotify_mark: ") + std::strerror(errno);
            ::close(group);
            return reason;
        }
        return std::unique_ptr<OpenHold>(new OpenHold(group, std::move(name), std::move(action)));
    }

    ~OpenHold() {
        std::uint64_t one = 1;
        [[maybe_unused]] ssize_t told = ::write(m_stop, &one, sizeof one);
        m_thread.join();
        ::close(m_group);
        ::close(m_stop);
    }
    OpenHold(const OpenHold&) = delete;
    OpenHold& operator=(const OpenHold&) = delete;

    // Whether the action has run.
    bool acted() const { return m_acted.load(); }

  private:
    OpenHold(int group, std::string name, std::function<void()> action)
        : m_group(group), m_stop(::eventfd(0, EFD_CLOEXEC)), m_name(std::move(name)),
          m_action(std::move(action)) {
        m_thread = std::thread([this] { answer(); });
    }

    void answer() {
        alignas(fanotify_event_metadata) char buffer[4096];
        for (;;) {
            pollfd waiting[2] = {{m_group, POLLIN, 0}, {m_stop, POLLIN, 0}};
            if (::poll(waiting, 2, -1) < 0 && errno == EINTR)
                continue;
            if (waiting[1].revents)
                return;
            ssize_t got = ::read(m_group, buffer, sizeof buffer);
            if (got <= 0)
                continue;
            auto* event = reinterpret_cast<fanotify_event_metadata*>(buffer);
            for (; FAN_EVENT_OK(event, got); event = FAN_EVENT_NEXT(event, got)) {
                if (event->fd < 0)
                    continue;
                if (!m_acted && opened_name(event->fd) == m_name) {
                    m_action();
                    m_acted = true;
                }
                fanotify_response allow{event->fd, FAN_ALLOW};
                [[maybe_unused]] ssize_t answered = ::write(m_group, &allow, sizeof allow);
                ::close(event->fd);
            }
        }
    }

    static std::string opened_name(int descriptor) {
        std::error_code error;
        auto path = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(descriptor), error);
        return error ? std::string() : path.filename().string();
    }

    int m_group;
    int m_stop;
    std::string m_name;
    std::function<void()> m_action;
    std::atomic<bool> m_acted{false};
    std::thread m_thread;
};

} // namespace test
