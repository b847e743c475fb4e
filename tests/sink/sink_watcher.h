// Watching a Sink folder through inotify while files are staged into it, to see whether any name ever held
// less than its whole file.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <poll.h>
#include <set>
#include <string>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace test {

// Watches a folder through inotify from its own thread. Every name that appears is looked at the moment its
// event arrives; every write the kernel reports under a name is remembered.
class SinkWatcher {
  public:
    explicit SinkWatcher(const std::filesystem::path& folder) : m_folder(folder) {
        m_inotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        EXPECT_GE(m_inotify, 0);
        EXPECT_GE(::inotify_add_watch(m_inotify, folder.c_str(),
                                      IN_CREATE | IN_MOVED_TO | IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE),
                  0);
        m_thread = std::thread([this] { watch(); });
    }
    ~SinkWatcher() {
        stop();
        ::close(m_inotify);
    }

    // Stops watching once every event that happened so far has been read.
    void stop() {
        m_stopping = true;
        if (m_thread.joinable())
            m_thread.join();
    }

    // The size each name had when it appeared.
    std::map<std::string, off_t> sizes_on_appearance() const {
        std::lock_guard lock(m_mutex);
        return m_appeared;
    }
    // Names under which data or permission bits were written.
    std::set<std::string> written_names() const {
        std::lock_guard lock(m_mutex);
        return m_written;
    }

    // A name's appearance (created, linked or moved in) or a writer's close, with the size the name had when
    // the event was read.
    struct Event {
        std::string name;
        std::string kind;
        off_t size;
        auto operator<=>(const Event&) const = default;
    };
    std::vector<Event> events() const {
        std::lock_guard lock(m_mutex);
        return m_events;
    }

  private:
    void watch() {
        for (;;) {
            bool last_round = m_stopping;
            pollfd ready{m_inotify, POLLIN, 0};
            ::poll(&ready, 1, 20);
            alignas(inotify_event) char buffer[64 * 1024];
            for (;;) {
                ssize_t got = ::read(m_inotify, buffer, sizeof buffer);
                if (got <= 0)
                    break;
                for (char* at = buffer; at < buffer + got;) {
                    auto* event = reinterpret_cast<inotify_event*>(at);
                    record(*event);
                    at += sizeof(inotify_event) + event->len;
                }
            }
            if (last_round)
                return;
        }
    }

    void record(const inotify_event& event) {
        std::string name = event.len ? event.name : "";
        if (event.mask & (IN_CREATE | IN_MOVED_TO | IN_CLOSE_WRITE)) {
            struct stat info {};
            bool seen = ::lstat((m_folder / name).c_str(), &info) == 0;
            off_t size = seen ? info.st_size : -1;
            std::string kind = (event.mask & IN_CREATE)     ? "created"
                               : (event.mask & IN_MOVED_TO) ? "moved in"
                                                            : "closed";
            std::lock_guard lock(m_mutex);
            if (!(event.mask & IN_CLOSE_WRITE))
                m_appeared[name] = size;
            m_events.push_back({name, kind, size});
        }
        if (event.mask & (IN_MODIFY | IN_ATTRIB)) {
            std::lock_guard lock(m_mutex);
            m_written.insert(name);
        }
    }

    std::filesystem::path m_folder;
    int m_inotify = -1;
    std::atomic<bool> m_stopping = false;
    std::thread m_thread;
    mutable std::mutex m_mutex;
    std::map<std::string, off_t> m_appeared;
    std::set<std::string> m_written;
    std::vector<Event> m_events;
};

} // namespace test
