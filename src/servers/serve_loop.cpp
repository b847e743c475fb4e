// One poll loop collects request heads from every arriving connection; a small pool of workers writes the
// answers. Each connection has two deadlines of its own, set once and never extended by progress: one for its
// head, one for its whole answer. An answer past its deadline is cut by shutting its socket down, which
// wakes the worker blocked in writing it. Nothing that goes wrong with one connection, not even an exception,
// ends the loop: the process running out of descriptors only pauses accepting.
#include "servers/serve_loop.h"

#include "servers/http_responder.h"
#include "servers/peer_owner.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <list>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace servers {
namespace {

using Clock = std::chrono::steady_clock;

// How long an idle loop waits before it looks at `stop` again.
constexpr auto idle_wait = std::chrono::milliseconds(25);
constexpr size_t read_size = 2048;

bool set_blocking(int descriptor, bool blocking) {
    int flags = ::fcntl(descriptor, F_GETFL);
    if (flags < 0)
        return false;
    int wanted = blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK;
    return ::fcntl(descriptor, F_SETFL, wanted) == 0;
}

void set_time_limit(int descriptor, int option, std::chrono::milliseconds time) {
    timeval limit{};
    limit.tv_sec = static_cast<time_t>(time.count() / 1000);
    limit.tv_usec = static_cast<suseconds_t>(time.count() % 1000 * 1000);
    ::setsockopt(descriptor, SOL_SOCKET, option, &limit, sizeof limit);
}

int local_port(int descriptor) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (::getsockname(descriptor, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return 0;
    return ntohs(address.sin_port);
}

// The page every connection gets when no connection's owner can be known: it holds nothing of the archive,
// and says why the window stays without its pages.
constexpr std::string_view unknowable_owner_page =
    "<!DOCTYPE html>\n<html lang=\"en\"><meta charset=\"utf-8\"><title>Hollowmere</title>\n"
    "<p>Hollowmere could not check which account is connecting, so it answered nobody.</p>\n</html>\n";

// Errors that concern only the connection being accepted, never the listener; the loop goes on after them.
bool is_passing_accept_error(int error_number) {
    return error_number == EINTR || error_number == ECONNABORTED;
}

// Errors that say the listener itself is gone; any other failure to accept (the process or the system out
// of descriptors or memory, a firewall's refusal) passes, so accepting pauses and tries again.
bool is_listener_error(int error_number) {
    return error_number == EBADF || error_number == EINVAL || error_number == ENOTSOCK ||
           error_number == EOPNOTSUPP;
}

bool is_descriptor_shortage(int error_number) {
    return error_number == EMFILE || error_number == ENFILE;
}

bool has_waiting_connection(int listener) {
    pollfd listened{listener, POLLIN, 0};
    return ::poll(&listened, 1, 0) > 0;
}

// A failure that reached a thread's edge is told on the standard error; the connection it concerned is
// closed, and the thread goes on serving.
void report_escaped(const char* where) noexcept {
    const char* what = "an unknown failure";
    try {
        throw;
    } catch (const std::exception& error) {
        what = error.what();
    } catch (...) {
    }
    std::fprintf(stderr, "Hollowmere's local server closed a connection after a failure in its %s: %s\n",
                 where, what);
}

// A connection whose head is still arriving.
struct Arriving {
    support::Descriptor connection;
    HeadCollector head;
    Clock::time_point deadline;
    // Neither way of asking the kernel for the client's owner works: the connection gets only the page that
    // says so.
    bool owner_unknowable = false;
};

// The complete requests and the workers that answer them. Workers start only when a request finds none
// free, so an idle server keeps one thread.
class Answerers {
  public:
    Answerers(const RequestHandler& handler, const ServeLimits& limits)
        : m_handler(handler), m_limits(limits) {}
    ~Answerers() { close(); }
    Answerers(const Answerers&) = delete;
    Answerers& operator=(const Answerers&) = delete;

    void submit(support::Descriptor connection, Request request) {
        std::lock_guard lock(m_lock);
        if (m_closing)
            return;
        m_waiting.push_back({std::move(connection), std::move(request), Clock::now() + m_limits.answer_time});
        if (m_waiting.size() > m_idle && m_workers.size() < std::max<size_t>(m_limits.answer_workers, 1)) {
            try {
                m_workers.emplace_back([this] { work(); });
            } catch (const std::system_error&) {
                // No new thread now: the request waits for a worker there is, or is dropped when there is
                // none at all.
                if (m_workers.empty())
                    m_waiting.pop_back();
            }
        }
        m_wake.notify_one();
    }

    // Cuts every answer past its deadline and drops waiting requests past theirs; answers when the next
    // deadline falls.
    Clock::time_point cut_overdue(Clock::time_point now) {
        std::lock_guard lock(m_lock);
        std::erase_if(m_waiting, [now](const Waiting& waiting) { return waiting.deadline <= now; });
        Clock::time_point next = Clock::time_point::max();
        for (Answering& answering : m_answering) {
            if (answering.cut)
                continue;
            if (answering.deadline <= now) {
                ::shutdown(answering.descriptor, SHUT_RDWR);
                answering.cut = true;
            } else {
                next = std::min(next, answering.deadline);
            }
        }
        for (const Waiting& waiting : m_waiting)
            next = std::min(next, waiting.deadline);
        return next;
    }

    // Cuts every answer under way and waits for the workers.
    void close() {
        {
            std::lock_guard lock(m_lock);
            m_closing = true;
            m_waiting.clear();
            for (Answering& answering : m_answering)
                ::shutdown(answering.descriptor, SHUT_RDWR);
        }
        m_wake.notify_all();
        for (std::thread& worker : m_workers) {
            if (worker.joinable())
                worker.join();
        }
        m_workers.clear();
    }

  private:
    struct Waiting {
        support::Descriptor connection;
        Request request;
        Clock::time_point deadline;
    };
    // A connection being answered. Its descriptor stays registered until the worker is done with it, and is
    // closed only after it has left the list, so a cut never reaches a reused descriptor number.
    struct Answering {
        int descriptor;
        Clock::time_point deadline;
        bool cut = false;
    };

    // A worker's whole life. Whatever escapes one answer ends that answer only.
    void work() {
        while (true) {
            try {
                if (!answer_next())
                    return;
            } catch (...) {
                report_escaped("answer worker");
            }
        }
    }

    // Waits for a request and answers it; false once the answerers are closing.
    bool answer_next() {
        std::unique_lock lock(m_lock);
        ++m_idle;
        m_wake.wait(lock, [this] { return m_closing || !m_waiting.empty(); });
        --m_idle;
        if (m_closing)
            return false;
        Waiting next = std::move(m_waiting.front());
        m_waiting.pop_front();
        auto entry = m_answering.insert(m_answering.end(), {next.connection.get(), next.deadline});
        lock.unlock();

        int descriptor = next.connection.get();
        set_time_limit(descriptor, SO_RCVTIMEO, m_limits.stall_time);
        set_time_limit(descriptor, SO_SNDTIMEO, m_limits.stall_time);
        try {
            m_handler(next.connection, next.request);
        } catch (...) {
            // A handler that fails loses only its own answer; the connection closes below.
            report_escaped("request handler");
        }

        lock.lock();
        m_answering.erase(entry);
        lock.unlock();
        // Closed once it is no longer listed, so no cut can reach its number after a reuse; and outside
        // the lock, because a close sends the connection's end and the loop should not wait for that.
        next.connection.reset();
        return true;
    }

    const RequestHandler& m_handler;
    ServeLimits m_limits;
    std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<Waiting> m_waiting;
    std::list<Answering> m_answering;
    size_t m_idle = 0;
    bool m_closing = false;
    std::vector<std::thread> m_workers;
};

// Reads what has arrived on a connection. Answers true when the connection is finished with here: handed to
// the answerers, refused, or closed. A refusal is written here although the connection blocks: nothing has
// been sent on it yet, so its few bytes always fit the empty send buffer.
bool read_arrived(Arriving& arriving, int port, Answerers& answerers) {
    char scratch[read_size];
    while (true) {
        ssize_t received = ::recv(arriving.connection.get(), scratch, sizeof scratch, MSG_DONTWAIT);
        if (received < 0 && errno == EINTR)
            continue;
        if (received < 0)
            return errno != EAGAIN && errno != EWOULDBLOCK;
        if (received == 0)
            return true;
        switch (arriving.head.add(std::string_view(scratch, static_cast<size_t>(received)))) {
        case HeadCollector::State::Incomplete:
            continue;
        case HeadCollector::State::TooLarge:
            (void)write_demo_response(arriving.connection, 400, plain_text_type, "Bad request", false);
            return true;
        case HeadCollector::State::Complete:
            HeadVerdict verdict = judge_head(arriving.head.head(), port);
            if (arriving.owner_unknowable) {
                bool head_only = verdict.request && verdict.request->method == "HEAD";
                (void)write_demo_response(arriving.connection, 503, html_type, unknowable_owner_page,
                                          head_only);
            } else if (verdict.request)
                answerers.submit(std::move(arriving.connection), std::move(*verdict.request));
            else if (verdict.refusal == 400)
                (void)write_demo_response(arriving.connection, 400, plain_text_type, "Bad request", false);
            else if (verdict.refusal == 403)
                (void)write_demo_response(arriving.connection, 403, plain_text_type, "Forbidden", false);
            return true;
        }
    }
}

std::chrono::milliseconds time_until(Clock::time_point moment, Clock::time_point now) {
    if (moment <= now)
        return std::chrono::milliseconds(0);
    // Rounded up, so the loop never wakes just before a deadline and spins.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(moment - now);
    return std::min<std::chrono::milliseconds>(left, idle_wait);
}

// The listener, the connections whose heads are arriving and the answerers, and one turn of the loop over
// them.
class Loop {
  public:
    Loop(support::Descriptor listener, const RequestHandler& handler, const ServeLimits& limits)
        : m_listener(std::move(listener)), m_port(local_port(m_listener.get())), m_peers(m_listener.get()),
          m_answerers(handler, limits), m_limits(limits) {}

    // False once the listener itself has gone.
    bool turn() {
        auto now = Clock::now();
        std::erase_if(m_arriving, [now](const Arriving& each) { return each.deadline <= now; });
        Clock::time_point next = m_answerers.cut_overdue(now);
        for (const Arriving& each : m_arriving)
            next = std::min(next, each.deadline);
        bool accepting = m_accept_paused_until <= now;
        if (!accepting)
            next = std::min(next, m_accept_paused_until);

        // A paused listener stays in its place with a negative number, which poll passes over.
        m_watched.assign(1, pollfd{accepting ? m_listener.get() : -1, POLLIN, 0});
        for (const Arriving& each : m_arriving)
            m_watched.push_back(pollfd{each.connection.get(), POLLIN, 0});
        int ready =
            ::poll(m_watched.data(), m_watched.size(), static_cast<int>(time_until(next, now).count()));
        if (ready < 0 && errno != EINTR) {
            // Out of memory for the poll, most likely: waits a moment instead of spinning.
            ::poll(nullptr, 0, static_cast<int>(idle_wait.count()));
            return true;
        }
        if (ready <= 0)
            return true;

        // Connections already arriving first, in their places in `m_watched`; new ones are appended after.
        std::deque<Arriving> still_arriving;
        for (size_t index = 0; index < m_arriving.size(); ++index) {
            if (m_watched[index + 1].revents == 0 || !read_arrived(m_arriving[index], m_port, m_answerers))
                still_arriving.push_back(std::move(m_arriving[index]));
        }
        m_arriving.swap(still_arriving);

        if ((m_watched[0].revents & POLLIN) == 0)
            return true;
        return accept_waiting();
    }

  private:
    // Takes in every connection waiting on the listener. False once the listener itself has gone.
    bool accept_waiting() {
        while (true) {
            // Connections stay blocking for the workers' writes, which their time limits bound; the loop
            // itself only reads them with MSG_DONTWAIT.
            sockaddr_in remote{};
            socklen_t remote_length = sizeof remote;
            support::Descriptor connection(::accept4(m_listener.get(), reinterpret_cast<sockaddr*>(&remote),
                                                     &remote_length, SOCK_CLOEXEC));
            if (!connection.valid()) {
                int error_number = errno;
                if (error_number == EAGAIN || error_number == EWOULDBLOCK)
                    return true;
                if (is_passing_accept_error(error_number))
                    continue;
                if (is_listener_error(error_number))
                    return false;
                // Out of descriptors: the connection that has waited longest for its head makes room, if
                // a connection is waiting for it (accept looks for a free descriptor before a connection).
                if (is_descriptor_shortage(error_number)) {
                    if (!has_waiting_connection(m_listener.get()))
                        return true;
                    if (!m_arriving.empty()) {
                        m_arriving.pop_front();
                        continue;
                    }
                }
                // Nothing to give up here: the waiting clients stay in the listener's queue until answers
                // under way have finished and closed their connections.
                m_accept_paused_until = Clock::now() + idle_wait;
                return true;
            }
            take(std::move(connection), remote);
        }
    }

    void take(support::Descriptor connection, const sockaddr_in& remote) {
        PeerOwner owner = m_peers.check(connection.get(), remote);
        // Another account on this computer can reach 127.0.0.1 too; it gets nothing, not even a refusal.
        if (owner == PeerOwner::Stranger)
            return;
        if (m_arriving.size() >= std::max<size_t>(m_limits.arriving_connections, 1))
            m_arriving.pop_front();
        Arriving fresh{
            std::move(connection), {}, Clock::now() + m_limits.head_time, owner == PeerOwner::Unknowable};
        // A browser sends its request with the connection, so it is usually complete already.
        if (!read_arrived(fresh, m_port, m_answerers))
            m_arriving.push_back(std::move(fresh));
    }

    support::Descriptor m_listener;
    // Every connection arrives on the listener's port, so the Host check needs to ask for it only once.
    int m_port;
    PeerOwners m_peers;
    Answerers m_answerers;
    ServeLimits m_limits;
    std::deque<Arriving> m_arriving;
    std::vector<pollfd> m_watched;
    Clock::time_point m_accept_paused_until{};
};

} // namespace

void serve_loop(support::Descriptor listener, const std::atomic<bool>& stop, const RequestHandler& handler,
                const ServeLimits& limits) {
    if (!set_blocking(listener.get(), false))
        return;
    Loop loop(std::move(listener), handler, limits);
    while (!stop.load(std::memory_order_acquire)) {
        try {
            if (!loop.turn())
                return;
        } catch (...) {
            // Memory ran out for a connection's head or a request's place in line, most likely: that
            // connection is lost, the others are served on.
            report_escaped("serving loop");
        }
    }
}

} // namespace servers
