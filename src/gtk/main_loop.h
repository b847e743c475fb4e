// Running work on the GTK main loop from a command's thread and waiting there for its answer: GTK is only
// ever touched on the main thread, and a command's steps still happen strictly one after another.
#pragma once

#include "support/barrier.h"
#include "support/result.h"

#include <glib.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>

namespace gtk {

class MainLoop {
  public:
    // Made on the thread that runs the GTK main loop.
    MainLoop() : m_thread(std::this_thread::get_id()) {}

    bool is_current() const { return std::this_thread::get_id() == m_thread; }

    // Runs `work` on the main loop and returns what it returned; on the main thread itself, at once. Work
    // that throws answers the generic sentence, or an empty answer where the work answers no message.
    template <typename Work> auto run(Work work) -> decltype(work());

    // Runs `start` on the main loop with a `reply` function and waits, off the main loop, until `reply` is
    // given the answer (at once or later, on the main loop, when the person has answered). When `start`
    // fails, nothing is waited for and its failure is the answer. Refused on the main thread, which would
    // stop the very loop that brings the answer.
    template <typename Answer, typename Start> support::Result<Answer> await(Start start);

  private:
    std::thread::id m_thread;
};

namespace main_loop_detail {

// One answer handed from the main loop to the thread that waits for it, under a lock.
template <typename Answer> struct Pending {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<Answer> answer;

    void give(Answer given) {
        // Notified under the lock: the waiting thread may end the moment it sees the answer.
        std::lock_guard lock(mutex);
        if (!answer)
            answer.emplace(std::move(given));
        done.notify_all();
    }
    Answer take() {
        std::unique_lock lock(mutex);
        done.wait(lock, [&] { return answer.has_value(); });
        return std::move(*answer);
    }
};

} // namespace main_loop_detail

template <typename Work> auto MainLoop::run(Work work) -> decltype(work()) {
    using Outcome = decltype(work());
    if (is_current())
        return work();
    struct Task {
        Work& work;
        main_loop_detail::Pending<Outcome> pending;
    };
    Task task{work, {}};
    auto run_task = [](gpointer data) -> gboolean {
        auto& task = *static_cast<Task*>(data);
        // Nothing may unwind into GLib, and the waiting thread must always get an answer.
        std::optional<Outcome> outcome;
        auto ran = support::shielded([&] { outcome.emplace(task.work()); });
        if (!ran) {
            if constexpr (std::is_constructible_v<Outcome, support::Error>)
                outcome.emplace(support::fail(ran.error()));
            else
                outcome.emplace();
        }
        task.pending.give(std::move(*outcome));
        return G_SOURCE_REMOVE;
    };
    g_idle_add_full(G_PRIORITY_DEFAULT, run_task, &task, nullptr);
    return task.pending.take();
}

template <typename Answer, typename Start> support::Result<Answer> MainLoop::await(Start start) {
    if (is_current())
        return support::fail("the answer cannot be awaited on the main loop.");
    // Shared: the reply may be kept by the main loop after a failed start has let this thread go on.
    auto pending = std::make_shared<main_loop_detail::Pending<Answer>>();
    std::function<void(Answer)> reply = [pending](Answer answer) { pending->give(std::move(answer)); };
    support::Status started = run([&]() -> support::Status { return start(std::move(reply)); });
    if (!started)
        return std::move(started).take_error();
    return pending->take();
}

} // namespace gtk
