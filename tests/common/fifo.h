// FIFOs put where the application expects a file, and a bounded wait for code that must never block on one.
// Header-only, like the other shared test helpers ("common/fifo.h").
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <future>
#include <signal.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace test {

// Makes a FIFO at `path`, creating its parent folders, and answers the path.
inline std::filesystem::path make_fifo(const std::filesystem::path& path) {
    std::filesystem::create_directories(path.parent_path());
    if (::mkfifo(path.c_str(), 0600) != 0)
        ADD_FAILURE() << "Could not make a FIFO at " << path << ": " << std::strerror(errno);
    return path;
}

// Runs `work` on a thread and answers whether it finished within a generous bound. When it did not, it is
// taken to wait in an open() of one of `fifos`: their other ends are then opened and closed until the work
// ends, which lets a stuck open (and what follows it) finish, so the test fails instead of hanging.
template <typename Work>
bool finishes_despite_fifos(const std::vector<std::filesystem::path>& fifos, Work work) {
    // A released writer may find its reader gone already; that must fail its write, not end the tests.
    ::signal(SIGPIPE, SIG_IGN);
    std::promise<void> done;
    std::future<void> finished = done.get_future();
    std::thread worker([&] {
        work();
        done.set_value();
    });
    bool in_time = finished.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    while (finished.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
        for (const std::filesystem::path& fifo : fifos) {
            for (int end : {O_WRONLY, O_RDONLY}) {
                int descriptor = ::open(fifo.c_str(), end | O_NONBLOCK | O_CLOEXEC);
                if (descriptor >= 0)
                    ::close(descriptor);
            }
        }
    }
    worker.join();
    return in_time;
}

} // namespace test
