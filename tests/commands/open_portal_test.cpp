// open_portal's validation and its walk through the window steps, and the single-instance callback. The real
// windows are exercised under Xvfb (portal.test.mjs); what GTK never does on demand, a window operation that
// fails, is played here by a window shell that records each operation and fails the one a case names.
#include "commands/open_portal.h"

#include "common/invoke.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using support::Json;

// Each operation is written to `calls` as its name and its arguments, so a test can compare the
// whole walk as a list of strings. `labels` stands for the windows that exist, and a test edits it
// directly to choose its starting state. Setting `failing` makes the operation of that name return
// an error, but it is recorded first, so the failing step still counts among the calls.
class RecordingWindows final : public desktop::WindowShell {
  public:
    std::vector<std::string> calls;
    std::vector<std::string> labels{"main"};
    std::string failing; // the operation that fails, if any

    // The lookup is recorded too, which is why every expected walk starts with it. It never passes
    // through `record`, so `failing` cannot touch it.
    bool has_window(std::string_view label) override {
        calls.push_back("has_window " + std::string(label));
        return std::find(labels.begin(), labels.end(), label) != labels.end();
    }
    support::Status create_portal_window(std::string_view address) override {
        // The label is added as the effect of a successful creation, so a creation told to fail
        // leaves `labels` as it was.
        return record("create_portal_window", address, [&] { labels.push_back("portal"); });
    }
    support::Status navigate(std::string_view label, std::string_view address) override {
        return record("navigate " + std::string(label), address);
    }
    support::Status restore(std::string_view label) override { return record("restore", label); }
    support::Status show(std::string_view label) override { return record("show", label); }
    support::Status focus(std::string_view label) override { return record("focus", label); }
    support::Result<std::vector<std::string>> choose_files(std::string_view title) override {
        calls.push_back("choose_files " + std::string(title));
        return std::vector<std::string>{};
    }

  private:
    // The default type is a plain function pointer because a template parameter cannot be deduced
    // from a default argument; the empty lambda converts to it when a caller passes no effect.
    template <typename Effect = void (*)()>
    support::Status record(
        const std::string& operation, std::string_view argument, Effect effect = [] {}) {
        calls.push_back(operation + " " + std::string(argument));
        // The prefix match lets "navigate" select "navigate portal". Every string starts with the
        // empty string, so without the second test an unset `failing` would fail every operation.
        if (operation.starts_with(failing) && !failing.empty())
            return support::fail("the window system said no.");
        effect();
        return {};
    }
};

// Only the window shell is set in the context. The context holds its address, and the caller's
// `windows` outlives the call.
support::Result<Json> open(RecordingWindows& windows, std::string_view url) {
    commands::CommandContext context;
    context.windows = &windows;
    return commands::open_portal(context, url);
}

TEST(OpenPortal, RefusesAnInvalidAddressBeforeTouchingAnyWindow) {
    for (const char* url :
         {"", "   ", "portal.example", "ftp://portal.example/", "http://", "https://exa mple.com/"}) {
        SCOPED_TRACE(url);
        RecordingWindows windows;
        // With the portal already there, an address that slipped through would lead to a reuse,
        // and even the lookup that comes before it would show up in `calls`.
        windows.labels.push_back("portal");
        auto result = open(windows, url);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), "Enter a complete http:// or https:// address.");
        EXPECT_TRUE(windows.calls.empty());
    }
}

TEST(OpenPortal, CreatesTheWindowOnTheNormalisedAddress) {
    RecordingWindows windows;
    // One address covers several rules at once: the outer spaces are trimmed, scheme and host
    // become lower case, the default port 443 is dropped, the space in the path becomes %20 and
    // the query stays.
    auto result = open(windows, "  HTTPS://Portal.EXAMPLE:443/photos/a b?x=1  ");
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(*result, Json(nullptr));
    // A new window gets its address at creation, so no navigate, restore, show or focus follows.
    EXPECT_EQ(windows.calls, (std::vector<std::string>{
                                 "has_window portal",
                                 "create_portal_window https://portal.example/photos/a%20b?x=1",
                             }));
}

TEST(OpenPortal, ReusesAnExistingWindowThroughEveryStepInOrder) {
    RecordingWindows windows;
    windows.labels.push_back("portal");
    // A port that is not the scheme's default has to survive: 8765 is still there in the navigate
    // entry.
    auto result = open(windows, "http://127.0.0.1:8765/demo/");
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(*result, Json(nullptr));
    EXPECT_EQ(windows.calls, (std::vector<std::string>{
                                 "has_window portal",
                                 "navigate portal http://127.0.0.1:8765/demo/",
                                 "restore portal",
                                 "show portal",
                                 "focus portal",
                             }));
}

TEST(OpenPortal, StopsAtTheFirstFailingStepWithItsMessage) {
    struct Case {
        const char* failing;
        bool portal_exists;
        const char* message;
        // Counts the lookup and the failing step itself: a failing restore gives has_window,
        // navigate, restore, so 3. Restore and show share one message, and only this count (3 or
        // 4) tells them apart.
        size_t calls_made;
    };
    const Case cases[] = {
        {"create_portal_window", false, "Could not create the portal window: the window system said no.", 2},
        {"navigate", true, "Could not open the portal: the window system said no.", 2},
        {"restore", true, "Could not show the portal: the window system said no.", 3},
        {"show", true, "Could not show the portal: the window system said no.", 4},
        {"focus", true, "Could not focus the portal: the window system said no.", 5},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.failing);
        RecordingWindows windows;
        windows.failing = row.failing;
        if (row.portal_exists)
            windows.labels.push_back("portal");
        auto result = open(windows, "https://portal.example/");
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), row.message);
        EXPECT_EQ(windows.calls.size(), row.calls_made);
    }
}

TEST(OpenPortal, WithoutAWindowSystemSaysSoAfterValidating) {
    // All three calls go to one child process, and the answers are matched to them by position.
    // The second call gets the address error rather than the missing window error, which shows
    // that validation comes first. The third passes its address under the wrong key and is refused
    // for the missing `url`.
    auto answers = test::invoke_calls({}, {{"open_portal", {{"url", "https://portal.example/"}}},
                                           {"open_portal", {{"url", "portal.example"}}},
                                           {"open_portal", {{"address", "https://portal.example/"}}}});
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_EQ(answers[0], (Json{{"error", "There is no window to open the portal in."}}));
    EXPECT_EQ(answers[1], (Json{{"error", "Enter a complete http:// or https:// address."}}));
    EXPECT_EQ(answers[2],
              (Json{{"error", "invalid args `url` for command `open_portal`: missing required key url"}}));
}

// Without a window system there is no one to ask, so nothing is signed out; the address is checked first.
TEST(OfferSignOut, WithoutAWindowSystemSignsNothingOutAfterValidating) {
    auto answers = test::invoke_calls({}, {{"offer_sign_out", {{"url", "https://portal.example/"}}},
                                           {"offer_sign_out", {{"url", "portal.example"}}},
                                           {"offer_sign_out", Json::object()}});
    ASSERT_EQ(answers.size(), 3u);
    // The missing window system is a plain false result here, whereas open_portal reports it as an
    // error.
    EXPECT_EQ(answers[0], (Json{{"ok", false}}));
    EXPECT_EQ(answers[1], (Json{{"error", "Enter a complete http:// or https:// address."}}));
    EXPECT_EQ(answers[2],
              (Json{{"error", "invalid args `url` for command `offer_sign_out`: missing required key url"}}));
}

TEST(BringMainWindowForward, TriesEveryStepEvenAfterAFailure) {
    // The empty string is the run in which nothing fails; all four runs must record the same
    // calls, so a failed step may not cut the walk short as it does in open_portal.
    for (const char* failing : {"", "restore", "show", "focus"}) {
        SCOPED_TRACE(failing);
        RecordingWindows windows;
        windows.failing = failing;
        desktop::bring_main_window_forward(windows);
        EXPECT_EQ(windows.calls,
                  (std::vector<std::string>{"has_window main", "restore main", "show main", "focus main"}));
    }
}

TEST(BringMainWindowForward, DoesNothingOnceTheMainWindowIsClosed) {
    RecordingWindows windows;
    // Replaces the initial "main", leaving the portal as the only window; it must not be brought
    // forward in place of the main one.
    windows.labels = {"portal"};
    desktop::bring_main_window_forward(windows);
    EXPECT_EQ(windows.calls, std::vector<std::string>{"has_window main"});
}

} // namespace
