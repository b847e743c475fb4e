// hollowmere-launcher-x11: a stand-in for a dock or menu on X11, for the window tests. It launches a
// program the way desktop launchers do under the startup-notification protocol: it broadcasts "new:" for
// a fresh startup id whose _TIME is the X server's time at the launch (as the click that asked for it would
// be), starts the program with DESKTOP_STARTUP_ID set to that id, and then shows a busy cursor, here: it
// waits for the "remove:" message that completes the sequence.
//
//   hollowmere-launcher-x11 [--cover] [-- PROGRAM [ARGUMENT...]]
//
// Without a program it only starts a sequence and waits for its end, as a notification service does that
// hands its startup id to the application whose notification was clicked.
//
// With --cover it first maps a window of its own over the screen, as another application in front would be,
// and prints "covering WINDOW-ID". It then waits for a line on its standard input before it launches, so a
// test can wait until that window is the active one. It prints, one line each:
//   launched ID             the startup id it gave the program (or made, without a program)
//   exited STATUS           when the program ends (its exit status, or 128 + the signal)
//   complete                when the sequence was completed (the busy state ends)
// It exits 0 once the sequence is complete and the program has ended, 1 after a minute without the sequence
// completed.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr auto sequence_time_limit = std::chrono::seconds(60);

// The server's time now: the time stamp of a property change on our own window.
Time server_time(Display* display, Window window) {
    Atom marker = XInternAtom(display, "HOLLOWMERE_LAUNCHER_TIME", False);
    unsigned char nothing = 0;
    XChangeProperty(display, window, marker, XA_STRING, 8, PropModeReplace, &nothing, 0);
    XEvent event;
    XWindowEvent(display, window, PropertyChangeMask, &event);
    return event.xproperty.time;
}

// Broadcasts `message` (with its terminating NUL) to the root window in 20-byte pieces, the first under
// _NET_STARTUP_INFO_BEGIN, as the protocol asks.
void broadcast(Display* display, Window sender, const std::string& message) {
    Atom begin = XInternAtom(display, "_NET_STARTUP_INFO_BEGIN", False);
    Atom more = XInternAtom(display, "_NET_STARTUP_INFO", False);
    std::string bytes = message + '\0';
    for (size_t offset = 0; offset < bytes.size(); offset += 20) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = sender;
        event.xclient.message_type = offset == 0 ? begin : more;
        event.xclient.format = 8;
        std::memcpy(event.xclient.data.b, bytes.data() + offset, std::min<size_t>(20, bytes.size() - offset));
        XSendEvent(display, DefaultRootWindow(display), False, PropertyChangeMask, &event);
    }
    XFlush(display);
}

// Whether a complete startup message removes the sequence `id`: "remove: ID=<id>", the value possibly quoted.
bool removes(const std::string& message, const std::string& id) {
    if (message.rfind("remove:", 0) != 0)
        return false;
    return message.find("ID=" + id) != std::string::npos ||
           message.find("ID=\"" + id + "\"") != std::string::npos;
}

void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// Says how the program ended, once it has: waits for it unless `options` is WNOHANG.
bool report_exit(pid_t child, int options) {
    int status = 0;
    if (::waitpid(child, &status, options) != child)
        return false;
    say("exited " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status)));
    return true;
}

} // namespace

int main(int argc, char** argv) {
    bool cover = false;
    int first = 1;
    for (; first < argc; ++first) {
        if (std::strcmp(argv[first], "--cover") == 0)
            cover = true;
        else if (std::strcmp(argv[first], "--") == 0) {
            ++first;
            break;
        }
    }
    bool program = first < argc;
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "hollowmere-launcher-x11: cannot open the display\n");
        return 2;
    }
    Window root = DefaultRootWindow(display);
    int screen = DefaultScreen(display);
    Window window = XCreateSimpleWindow(display, root, 0, 0, DisplayWidth(display, screen),
                                        DisplayHeight(display, screen), 0, 0, WhitePixel(display, screen));
    XSelectInput(display, window, PropertyChangeMask | StructureNotifyMask);
    XStoreName(display, window, "hollowmere-launcher-x11");
    // Startup messages from every client arrive on the root window.
    XSelectInput(display, root, PropertyChangeMask);
    if (cover) {
        XMapRaised(display, window);
        XEvent event;
        XWindowEvent(display, window, StructureNotifyMask, &event);
        while (event.type != MapNotify)
            XWindowEvent(display, window, StructureNotifyMask, &event);
        say("covering " + std::to_string(window));
        // The test says when: once the window manager has given this window the focus.
        char line[64];
        if (!std::fgets(line, sizeof line, stdin))
            return 2;
    } else {
        XFlush(display);
    }

    Time now = server_time(display, window);
    std::string id = "hollowmere-launcher-" + std::to_string(::getpid()) + "_TIME" + std::to_string(now);
    broadcast(display, window, "new: ID=" + id + " NAME=Hollowmere SCREEN=" + std::to_string(screen));
    pid_t child = program ? ::fork() : -1;
    if (child == 0) {
        ::setenv("DESKTOP_STARTUP_ID", id.c_str(), 1);
        ::unsetenv("XDG_ACTIVATION_TOKEN");
        ::execvp(argv[first], argv + first);
        ::_exit(127);
    }
    say("launched " + id);

    Atom begin = XInternAtom(display, "_NET_STARTUP_INFO_BEGIN", False);
    Atom more = XInternAtom(display, "_NET_STARTUP_INFO", False);
    std::map<Window, std::string> partial;
    bool exited = !program;
    bool completed = false;
    auto deadline = std::chrono::steady_clock::now() + sequence_time_limit;
    // Until the sequence is complete and the program has ended: a program that hands its launch over ends
    // at once, one that is the first copy runs on (and the test ends it).
    while (!(completed && exited) && (completed || std::chrono::steady_clock::now() < deadline)) {
        if (!exited)
            exited = report_exit(child, WNOHANG);
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type != ClientMessage || event.xclient.format != 8)
                continue;
            Atom type = event.xclient.message_type;
            if (type != begin && type != more)
                continue;
            std::string& message = partial[event.xclient.window];
            if (type == begin)
                message.clear();
            const char* piece = event.xclient.data.b;
            size_t length = ::strnlen(piece, 20);
            message.append(piece, length);
            if (length == 20)
                continue;
            std::string complete = message;
            partial.erase(event.xclient.window);
            if (!completed && removes(complete, id)) {
                completed = true;
                say("complete");
            }
        }
        // Wakes on the display's next event or after a short while, to look at the child again.
        pollfd waiting{ConnectionNumber(display), POLLIN, 0};
        ::poll(&waiting, 1, 100);
    }
    if (completed)
        return 0;
    say("timeout");
    return 1;
}
