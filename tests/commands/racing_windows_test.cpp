// Portal calls from many threads at once while the portal window opens and closes under them. The windows
// live on an event loop thread of their own, as the real backend's do: every operation is carried out there
// and the calling thread waits for it. The thread-checking build runs this to find unguarded sharing between
// the command runner, its context and the window shell.
#include "commands/command_context.h"
#include "commands/command_runner.h"
#include "desktop/window_shell.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using support::Json;
using namespace std::chrono_literals;

// Callers on any thread hand their work to `on_loop`, which queues it for the one thread in `run`
// and blocks until the result is back. The set of labels is therefore changed by one operation at
// a time, yet another caller's operation can still fall between two steps of the same portal call,
// which is the race the test wants.
class LoopWindows final : public desktop::WindowShell {
  public:
    LoopWindows() : m_loop([this] { run(); }) {}
    ~LoopWindows() override {
        {
            // The flag changes under the mutex so that the loop cannot check it, miss the change
            // and then sleep through the notification.
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_all();
        m_loop.join();
    }

    bool has_window(std::string_view label) override {
        // The label is copied into a std::string because the set looks up keys of that type.
        return on_loop<bool>([this, label = std::string(label)] { return m_labels.contains(label); });
    }
    support::Status create_portal_window(std::string_view) override {
        return on_loop<support::Status>([this]() -> support::Status {
            // Two calls may both have found no portal before either creates one; the insert of the
            // second then reports a duplicate, and that call gets the error.
            if (!m_labels.insert(std::string(desktop::portal_window_label)).second)
                return support::fail("A window already bears that label.");
            return {};
        });
    }
    support::Status navigate(std::string_view label, std::string_view) override { return existing(label); }
    support::Status restore(std::string_view label) override { return existing(label); }
    support::Status show(std::string_view label) override { return existing(label); }
    support::Status focus(std::string_view label) override { return existing(label); }
    support::Result<std::vector<std::string>> choose_files(std::string_view) override {
        return std::vector<std::string>{};
    }

    // The person closes the window, between any two of the operations above.
    void close(std::string_view label) {
        on_loop<bool>([this, label = std::string(label)] { return m_labels.erase(label) > 0; });
    }

  private:
    // Navigate, restore, show and focus all come down to this check, so each fails exactly when
    // the window was closed before its turn on the loop.
    support::Status existing(std::string_view label) {
        return on_loop<support::Status>([this, label = std::string(label)]() -> support::Status {
            if (!m_labels.contains(label))
                return support::fail("The window is gone.");
            return {};
        });
    }

    // Must not be called from the loop thread itself, which would then wait for work that only it
    // can run. The queue stores copyable functions and a packaged_task can only be moved, so the
    // entry refers to the task in this frame, and the frame has to stay until `get` has the
    // result.
    template <typename T> T on_loop(std::function<T()> work) {
        std::packaged_task<T()> task(std::move(work));
        auto outcome = task.get_future();
        {
            std::lock_guard lock(m_mutex);
            m_tasks.push_back([&task] { task(); });
        }
        m_wake.notify_all();
        return outcome.get();
    }

    void run() {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [this] { return m_stopping || !m_tasks.empty(); });
            // Waking with an empty queue means stopping was asked for; work still queued at that
            // moment is run first, so its callers get their results.
            if (m_tasks.empty())
                return;
            auto task = std::move(m_tasks.front());
            m_tasks.pop_front();
            // The lock is released while the task runs, so other threads can go on queueing.
            lock.unlock();
            task();
            lock.lock();
        }
    }

    std::set<std::string> m_labels{std::string(desktop::main_window_label)}; // touched on the loop only
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_tasks;
    bool m_stopping = false;
    // Declared last because members are initialised in this order: the thread starts in `run` at
    // once and needs the mutex, the queue and the labels to exist.
    std::thread m_loop;
};

TEST(RacingWindows, PortalCallsRacingAClosingWindowEachGetOneAnswer) {
    LoopWindows windows;
    auto context = std::make_shared<commands::CommandContext>();
    // The context keeps a bare address, so `windows` is declared before the context and the runner
    // and is destroyed after them.
    context->windows = &windows;
    auto created = commands::CommandRunner::create(context);
    ASSERT_TRUE(created) << created.error();
    auto runner = std::move(*created);

    constexpr size_t calls = 120;
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<Json> answers;
    for (size_t index = 0; index < calls; ++index) {
        runner->submit(
            "open_portal", Json{{"url", "https://photos.example.com/" + std::to_string(index)}},
            [&](support::Result<Json> outcome) {
                // Answers may arrive on other threads, so the list and its count are guarded by
                // this mutex.
                std::lock_guard lock(mutex);
                answers.push_back(outcome ? Json{{"ok", *outcome}} : Json{{"error", outcome.error()}});
                arrived.notify_all();
            });
        // Closes after calls 0, 3, 6 and so on up to 117, 40 times in all; closing when no portal
        // exists changes nothing.
        if (index % 3 == 0)
            windows.close(desktop::portal_window_label);
    }
    std::unique_lock lock(mutex);
    ASSERT_TRUE(arrived.wait_for(lock, 120s, [&] { return answers.size() == calls; }))
        << answers.size() << " of " << calls << " answered";
    // Each message belongs to one moment of the race: a second creation after two lookups found
    // nothing, or a close that landed before navigate, before restore or show, or before focus.
    // Any other error fails the test.
    const std::set<std::string> allowed_errors = {
        "Could not create the portal window: A window already bears that label.",
        "Could not open the portal: The window is gone.",
        "Could not show the portal: The window is gone.",
        "Could not focus the portal: The window is gone.",
    };
    size_t opened = 0;
    for (const Json& answer : answers) {
        if (answer.contains("ok")) {
            EXPECT_EQ(answer["ok"], Json(nullptr));
            ++opened;
        } else {
            EXPECT_TRUE(allowed_errors.contains(answer["error"].get<std::string>())) << answer;
        }
    }
    // Without this, a run in which every call lost its race would pass.
    EXPECT_GT(opened, 0u);
}

} // namespace
