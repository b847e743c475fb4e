// One poll loop collects request heads from every arriving connection; a small pool of workers writes the
// answers. Each connection has two deadlines of its own, set once and never extended by progress: one for its
// head, one for its whole answer. An answer past its deadline is cut by shutting its socket down, which
// wakes the worker blocked in writing it.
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
#include <deque>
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

// Errors that concern only the connection being accepted, never the listener; the loop goes on after them.
bool is_passing_accept_error(int error_number) {
    return error_number == EINTR || error_number == ECONNABORTED;
}

// A connection whose head is still arriving.
struct Arriving {
    support::Descriptor connection;
    HeadCollector head;
    Clock::time_point deadline;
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

    void work() {
        std::unique_lock lock(m_lock);
        while (true) {
            ++m_idle;
            m_wake.wait(lock, [this] { return m_closing || !m_waiting.empty(); });
            --m_idle;
            if (m_closing)
                return;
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
            }

            lock.lock();
            m_answering.erase(entry);
            lock.unlock();
            // Closed once it is no longer listed, so no cut can reach its number after a reuse; and outside
            // the lock, because a close sends the connection's end and the loop should not wait for that.
            next.connection.reset();
            lock.lock();
        }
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
            if (verdict.request)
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

} // namespace

void serve_loop(support::Descriptor listener, const std::atomic<bool>& stop, const RequestHandler& handler,
                const ServeLimits& limits) {
    if (!set_blocking(listener.get(), false))
        return;
    // Every connection arrives on the listener's port, so the Host check needs to ask for it only once.
    int port = local_port(listener.get());
    PeerOwners peers(listener.get());
    Answerers answerers(handler, limits);
    std::deque<Arriving> arriving;
    std::vector<pollfd> watched;

    while (!stop.load(std::memory_order_acquire)) {
        auto now = Clock::now();
        std::erase_if(arriving, [now](const Arriving& each) { return each.deadline <= now; });
        Clock::time_point next = answerers.cut_overdue(now);
        for (const Arriving& each : arriving)
            next = std::min(next, each.deadline);

        watched.assign(1, pollfd{listener.get(), POLLIN, 0});
        for (const Arriving& each : arriving)
            watched.push_back(pollfd{each.connection.get(), POLLIN, 0});
        int ready = ::poll(watched.data(), watched.size(), static_cast<int>(time_until(next, now).count()));
        if (ready < 0 && errno != EINTR)
            return;
        if (ready <= 0)
            continue;

        // Connections already arriving first, in their places in `watched`; new ones are appended after.
        std::deque<Arriving> still_arriving;
        for (size_t index = 0; index < arriving.size(); ++index) {
            if (watched[index + 1].revents == 0 || !read_arrived(arriving[index], port, answerers))
                still_arriving.push_back(std::move(arriving[index]));
        }
        arriving.swap(still_arriving);

        if ((watched[0].revents & POLLIN) == 0)
            continue;
        while (true) {
            // Connections stay blocking for the workers' writes, which their time limits bound; the loop
            // itself only reads them with MSG_DONTWAIT.
            sockaddr_in remote{};
            socklen_t remote_length = sizeof remote;
            support::Descriptor connection(::accept4(listener.get(), reinterpret_cast<sockaddr*>(&remote),
                                                     &remote_length, SOCK_CLOEXEC));
            if (!connection.valid()) {
                if (errno == EAGAIN || errno == EWOULDBLOCK)
                    break;
                if (is_passing_accept_error(errno))
                    continue;
                return;
            }
            // Another account on this computer can reach 127.0.0.1 too; it gets nothing, not even a refusal.
            if (!peers.is_own_user(connection.get(), remote))
                continue;
            if (arriving.size() >= std::max<size_t>(limits.arriving_connections, 1))
                arriving.pop_front();
            Arriving fresh{std::move(connection), {}, Clock::now() + limits.head_time};
            // A browser sends its request with the connection, so it is usually complete already.
            if (!read_arrived(fresh, port, answerers))
                arriving.push_back(std::move(fresh));
        }
    }
}

} // namespace servers
