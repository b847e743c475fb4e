// Launch to first paint of the real application, with WebKit's web-process sandbox and without it. Launches
// alternate (with, without, with, ...), so that the machine's changing load falls on both alike; each launch
// gets fresh home, configuration, cache and runtime folders, so no launch finds another's caches or hands
// over to a copy still running. "Without" sets WebKit's own switch, WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS,
// which the application honours too (it then skips its start-up trial of bwrap). First paint is the moment
// the page's background colour appears in the main window, read from the X server every 2 ms.
//
//   xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session --
//       build/release/bench/first_paint_bench build/release/hollowmere-desktop [rounds, default 7]
// (one command line).
#include "support/process.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The page's background (--bg in index.html, light scheme).
constexpr unsigned long page_background = 0xf5f7fb;
constexpr auto poll_interval = std::chrono::milliseconds(2);
constexpr auto launch_limit = std::chrono::seconds(60);

int ignore_x_errors(Display*, XErrorEvent*) {
    // The window may go away between finding it and reading it; the next poll simply looks again.
    return 0;
}

std::optional<Window> main_window(Display* display) {
    Window root_return, parent_return;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, DefaultRootWindow(display), &root_return, &parent_return, &children, &count))
        return std::nullopt;
    std::optional<Window> found;
    for (unsigned int index = 0; index < count && !found; ++index) {
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(display, children[index], &attributes) ||
            attributes.map_state != IsViewable)
            continue;
        char* name = nullptr;
        if (XFetchName(display, children[index], &name) && name) {
            if (std::string(name) == "Hollowmere")
                found = children[index];
            XFree(name);
        }
    }
    if (children)
        XFree(children);
    return found;
}

// Whether the page's background shows near a corner of the window (the page's content sits in the middle).
bool page_painted(Display* display, Window window) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes) || attributes.width < 16 ||
        attributes.height < 16)
        return false;
    for (auto [x, y] : {std::pair{4, 4}, std::pair{attributes.width - 5, attributes.height - 5}}) {
        XImage* image = XGetImage(display, window, x, y, 1, 1, AllPlanes, ZPixmap);
        if (!image)
            continue;
        unsigned long pixel = XGetPixel(image, 0, 0) & 0xffffff;
        XDestroyImage(image);
        if (pixel == page_background)
            return true;
    }
    return false;
}

void close_window(Display* display, Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
    XFlush(display);
}

// One launch: answers milliseconds from starting the program to the page's first paint, or nothing.
std::optional<double> launch(Display* display, const std::string& application, bool sandbox) {
    char pattern[] = "/tmp/hollowmere-first-paint-XXXXXX";
    if (!::mkdtemp(pattern))
        return std::nullopt;
    std::filesystem::path root(pattern);
    for (const char* folder :
         {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) {
        std::filesystem::path path = root / folder;
        std::filesystem::create_directory(path);
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        ::setenv(folder, path.c_str(), 1);
    }
    if (sandbox)
        ::unsetenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS");
    else
        ::setenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1", 1);

    support::ProcessRequest request;
    request.program = application;
    Clock::time_point started = Clock::now();
    std::atomic<bool> ended = false;
    std::thread running([&request, &ended] {
        (void)support::run_process(request);
        ended = true;
    });

    std::optional<double> elapsed;
    std::optional<Window> window;
    while (Clock::now() - started < launch_limit) {
        if (!window)
            window = main_window(display);
        if (window && page_painted(display, *window)) {
            elapsed = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
            break;
        }
        std::this_thread::sleep_for(poll_interval);
    }
    // Closing the last window ends the application; run_process returns once WebKit's processes are gone.
    while (!ended) {
        if (auto open = main_window(display))
            close_window(display, *open);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    running.join();
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
    return elapsed;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: first_paint_bench <hollowmere-desktop> [rounds]\n");
        return 2;
    }
    std::string application = std::filesystem::absolute(argv[1]).string();
    int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "first_paint_bench: no X display (run it under xvfb-run)\n");
        return 2;
    }
    XSetErrorHandler(ignore_x_errors);

    std::vector<double> with, without;
    for (int round = 0; round < rounds; ++round) {
        for (bool sandbox : {true, false}) {
            std::optional<double> elapsed = launch(display, application, sandbox);
            if (!elapsed) {
                std::fprintf(stderr, "first_paint_bench: the page did not paint within %lld s\n",
                             static_cast<long long>(launch_limit.count()));
                return 1;
            }
            (sandbox ? with : without).push_back(*elapsed);
            std::printf("round %d  %-16s %7.1f ms\n", round + 1, sandbox ? "with sandbox" : "without sandbox",
                        *elapsed);
            std::fflush(stdout);
        }
    }
    double sandboxed = median(with);
    double plain = median(without);
    std::printf("median with sandbox %.1f ms, without %.1f ms, ratio with/without %.3f\n", sandboxed, plain,
                sandboxed / plain);
    XCloseDisplay(display);
    return 0;
}
