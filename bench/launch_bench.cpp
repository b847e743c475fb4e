// Launch figures, measured from outside and alike for every program: launch → first paint of the page,
// launch → welcome screen fully shown, and the memory (PSS) of the program's whole process tree once the
// welcome screen has been shown for a while. The application is compared with the floor (floor/, the same
// page in a bare WebKitGTK window) and with `chromium --app` on the same stand-in page; launches go round
// (ours, floor, chromium, ours, …) so that the machine's changing load falls on all alike.
//
// Every launch gets fresh home, configuration, cache and runtime folders (and chromium a fresh
// --user-data-dir), so none finds another's caches. The one cache they share is Mesa's shader cache
// (MESA_SHADER_CACHE_DIR), which belongs to the machine rather than to a program and which every launch but a
// machine's first finds filled: one uncounted launch of each program fills it first. Without it, every launch
// would compile the software renderer's shaders again, seconds on a busy machine, for WebKit alone. Both
// moments are read from the X server every 3 ms, in one column of pixels down the middle of the program's
// window:
// - first paint: the page's background colour (--bg) near the bottom of that column;
// - welcome fully shown: the column crosses the welcome screen's callout, whose fill (--soft) appears
//   unblended only once the screen is opaque; the moment is the first poll that saw the column as it then
//   stays (unchanged for 150 ms), so a fade or a late move ends before it, whatever the program.
// Each figure is printed per launch as a line "sample<TAB>figure<TAB>subject<TAB>unit<TAB>value" for
// bench/report.py, beside a readable summary.
//
//   xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- build/bench/bench/launch_bench
//       --ours build/bench/hollowmere-desktop --floor build/bench/bench/floor_window
//       [--chromium chromium] [--unsandboxed yes] [--page file:///…/index.html] [--rounds 5] [--settle 5]
// (one command line; --page defaults to the stand-in page this build wrote; --chromium is left out to skip
// that peer;
// --unsandboxed yes adds the application with WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1, to see what
// WebKit's web-process sandbox costs).
#include "support/process.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The page's light colours (tokens.css): its background, and the fill of the welcome screen's callout.
constexpr unsigned long page_background = 0xf5f7fb;
constexpr unsigned long callout_fill = 0xeef1ff;
// The callout's padding alone is taller than this, so a run this long is the callout and not anti-aliasing.
constexpr int callout_run = 6;
constexpr auto poll_interval = std::chrono::milliseconds(3);
constexpr auto steady_for = std::chrono::milliseconds(150);
// Generous: a sanitizer build on a busy machine starts many times slower than a release build.
constexpr auto launch_limit = std::chrono::seconds(180);
constexpr auto close_limit = std::chrono::seconds(15);

struct Subject {
    std::string name;
    std::string program;
    std::vector<std::string> arguments;
    // When set, this option followed by a fresh folder is added to the arguments (chromium's profile).
    std::string profile_option;
    // Runs with WebKit's own switch for its web-process sandbox set (the application then runs without it).
    bool unsandboxed = false;
};

struct Launch {
    double first_paint_ms = 0;
    double welcome_ms = 0;
    double pss_mib = 0;
};

int ignore_x_errors(Display*, XErrorEvent*) {
    // A window may go away between finding it and reading it; the next poll simply looks again.
    return 0;
}

// The program's window: the largest mapped top-level window (the bench's display shows nothing else;
// chromium also maps tiny helper windows).
std::optional<Window> program_window(Display* display) {
    Window root_return, parent_return;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, DefaultRootWindow(display), &root_return, &parent_return, &children, &count))
        return std::nullopt;
    std::optional<Window> found;
    long largest = 200L * 200L;
    for (unsigned int index = 0; index < count; ++index) {
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(display, children[index], &attributes) ||
            attributes.map_state != IsViewable)
            continue;
        long area = long(attributes.width) * attributes.height;
        if (area >= largest) {
            largest = area;
            found = children[index];
        }
    }
    if (children)
        XFree(children);
    return found;
}

std::vector<Window> mapped_windows(Display* display) {
    Window root_return, parent_return;
    Window* children = nullptr;
    unsigned int count = 0;
    std::vector<Window> windows;
    if (XQueryTree(display, DefaultRootWindow(display), &root_return, &parent_return, &children, &count)) {
        for (unsigned int index = 0; index < count; ++index) {
            XWindowAttributes attributes;
            if (XGetWindowAttributes(display, children[index], &attributes) &&
                attributes.map_state == IsViewable)
                windows.push_back(children[index]);
        }
    }
    if (children)
        XFree(children);
    return windows;
}

// The colours of the column of pixels down the middle of the window (as far as the screen shows it).
std::vector<unsigned long> middle_column(Display* display, Window window) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes) || attributes.width < 16 ||
        attributes.height < 16)
        return {};
    int height = std::min(attributes.height, HeightOfScreen(attributes.screen) - std::max(attributes.y, 0));
    if (height < 16)
        return {};
    XImage* image =
        XGetImage(display, window, attributes.width / 2, 0, 1, unsigned(height), AllPlanes, ZPixmap);
    if (!image)
        return {};
    std::vector<unsigned long> column(static_cast<size_t>(height));
    for (int y = 0; y < height; ++y)
        column[size_t(y)] = XGetPixel(image, 0, y) & 0xffffff;
    XDestroyImage(image);
    return column;
}

bool shows_callout(const std::vector<unsigned long>& column) {
    int run = 0;
    for (unsigned long pixel : column) {
        run = pixel == callout_fill ? run + 1 : 0;
        if (run >= callout_run)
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

// The process and all its descendants, found through each process's parent in /proc/*/stat.
std::vector<pid_t> process_tree(pid_t root) {
    std::multimap<pid_t, pid_t> children;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line))
            continue;
        // The command name in parentheses may hold spaces; the parent's id is the second field after it.
        size_t close = line.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream rest(line.substr(close + 1));
        std::string state;
        pid_t parent = 0;
        rest >> state >> parent;
        children.emplace(parent, std::stoi(name));
    }
    std::vector<pid_t> tree{root};
    for (size_t index = 0; index < tree.size(); ++index) {
        auto [first, last] = children.equal_range(tree[index]);
        for (auto it = first; it != last; ++it)
            tree.push_back(it->second);
    }
    return tree;
}

double tree_pss_mib(pid_t root) {
    long long kib = 0;
    for (pid_t pid : process_tree(root)) {
        std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
        std::string key;
        long long value = 0;
        while (rollup >> key) {
            if (key == "Pss:" && rollup >> value) {
                kib += value;
                break;
            }
            rollup.ignore(1 << 20, '\n');
        }
    }
    return double(kib) / 1024;
}

// Learns the process group the launched program leads, so that the bench can measure and end it.
class GroupWatch : public support::ProcessWatcher {
  public:
    void started(pid_t group) override { m_group = group; }
    void line(std::string_view, bool) override {}
    void ended() override {}
    pid_t group() const { return m_group; }

  private:
    std::atomic<pid_t> m_group = 0;
};

double since(Clock::time_point started) {
    return std::chrono::duration<double, std::milli>(Clock::now() - started).count();
}

std::optional<Launch> launch(Display* display, const Subject& subject, double settle_seconds) {
    char pattern[] = "/tmp/hollowmere-launch-XXXXXX";
    if (!::mkdtemp(pattern))
        return std::nullopt;
    std::filesystem::path root(pattern);
    for (const char* folder : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
        std::filesystem::path path = root / folder;
        std::filesystem::create_directory(path);
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        ::setenv(folder, path.c_str(), 1);
    }
    if (subject.unsandboxed)
        ::setenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1", 1);
    else
        ::unsetenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS");
    support::ProcessRequest request;
    request.program = subject.program;
    request.arguments = subject.arguments;
    if (!subject.profile_option.empty())
        request.arguments.push_back(subject.profile_option + (root / "profile").string());

    GroupWatch watch;
    std::atomic<bool> ended = false;
    Clock::time_point started = Clock::now();
    std::thread running([&] {
        support::WatchProcesses watching(watch);
        (void)support::run_process(request);
        ended = true;
    });

    std::optional<double> first_paint, welcome;
    std::vector<unsigned long> last_column;
    double last_change = 0;
    while (!ended && !welcome && Clock::now() - started < launch_limit) {
        std::this_thread::sleep_for(poll_interval);
        double now = since(started);
        std::optional<Window> window = program_window(display);
        std::vector<unsigned long> column =
            window ? middle_column(display, *window) : std::vector<unsigned long>{};
        if (column.empty())
            continue;
        if (!first_paint && column[column.size() - 5] == page_background)
            first_paint = now;
        if (column != last_column) {
            last_column = std::move(column);
            last_change = now;
        } else if (first_paint && shows_callout(last_column) && now - last_change >= steady_for.count()) {
            welcome = last_change;
        }
    }

    if (!first_paint || !welcome)
        std::fprintf(stderr, "launch_bench: %s: %s\n", subject.name.c_str(),
                     first_paint ? "the page painted, but the welcome screen never settled"
                                 : "the page's background never appeared");
    std::optional<Launch> measured;
    if (first_paint && welcome) {
        std::this_thread::sleep_for(std::chrono::duration<double>(settle_seconds));
        measured = Launch{*first_paint, *welcome, watch.group() ? tree_pss_mib(watch.group()) : 0};
    }
    // Closing its window ends each program; one that lingers is ended with its whole process group.
    Clock::time_point closing = Clock::now();
    while (!ended) {
        if (Clock::now() - closing > close_limit && watch.group())
            ::kill(-watch.group(), SIGKILL);
        for (Window window : mapped_windows(display))
            close_window(display, window);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    running.join();
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
    return measured;
}

void print_sample(const char* figure, const std::string& subject, const char* unit, double value) {
    std::printf("sample\t%s\t%s\t%s\t%.2f\n", figure, subject.c_str(), unit, value);
}

int usage() {
    std::fprintf(stderr, "usage: launch_bench --ours PROGRAM --floor PROGRAM [--chromium PROGRAM] "
                         "[--unsandboxed yes] [--page FILE-URL] [--rounds N] [--settle SECONDS]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    std::string ours, floor, chromium, page = "file://" FLOOR_DEFAULT_PAGE;
    bool unsandboxed = false;
    int rounds = 5;
    double settle = 5;
    for (int index = 1; index + 1 < argc; index += 2) {
        std::string option = argv[index], value = argv[index + 1];
        if (option == "--ours")
            ours = std::filesystem::absolute(value).string();
        else if (option == "--floor")
            floor = std::filesystem::absolute(value).string();
        else if (option == "--chromium")
            chromium = value;
        else if (option == "--unsandboxed")
            unsandboxed = value == "yes";
        else if (option == "--page")
            page = value;
        else if (option == "--rounds")
            rounds = std::max(1, std::atoi(value.c_str()));
        else if (option == "--settle")
            settle = std::max(0.0, std::atof(value.c_str()));
        else
            return usage();
    }
    if (ours.empty() || floor.empty() || argc % 2 == 0)
        return usage();
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "launch_bench: no X display (run it under xvfb-run)\n");
        return 2;
    }
    XSetErrorHandler(ignore_x_errors);
    // No program starts the accessibility bus, which would outlive the launch that started it and be
    // found already running by the next.
    ::setenv("NO_AT_BRIDGE", "1", 1);

    std::vector<Subject> subjects{{"ours", ours, {}, {}}, {"floor", floor, {page}, {}}};
    if (unsandboxed)
        subjects.push_back({"ours-unsandboxed", ours, {}, {}, true});
    if (!chromium.empty()) {
        // Chromium's own first-run questions and its key-ring would wait for a person; as root it needs
        // --no-sandbox to start at all, and --test-type keeps the warning bar about that out of the page.
        std::vector<std::string> arguments{"--app=" + page,
                                           "--no-first-run",
                                           "--test-type",
                                           "--no-default-browser-check",
                                           "--password-store=basic",
                                           "--window-position=0,0",
                                           "--window-size=1180,820"};
        if (::geteuid() == 0)
            arguments.push_back("--no-sandbox");
        subjects.push_back({"chromium", chromium, arguments, "--user-data-dir="});
    }
    char shared[] = "/tmp/hollowmere-launch-shaders-XXXXXX";
    if (!::mkdtemp(shared)) {
        std::fprintf(stderr, "launch_bench: could not make a folder for the shader cache\n");
        return 1;
    }
    ::setenv("MESA_SHADER_CACHE_DIR", shared, 1);
    // One runtime folder for every launch, as a login session has: what a program keeps there for the rest
    // of the boot is kept between launches too. Each launch still starts with empty home, configuration and
    // cache folders.
    char runtime[] = "/tmp/hollowmere-launch-runtime-XXXXXX";
    if (!::mkdtemp(runtime)) {
        std::fprintf(stderr, "launch_bench: could not make a runtime folder\n");
        return 1;
    }
    ::setenv("XDG_RUNTIME_DIR", runtime, 1);
    for (const Subject& subject : subjects) {
        if (!launch(display, subject, 0)) {
            std::fprintf(stderr, "launch_bench: %s did not show the welcome screen within %lld s\n",
                         subject.name.c_str(), static_cast<long long>(launch_limit.count()));
            return 1;
        }
    }
    for (int round = 0; round < rounds; ++round) {
        for (const Subject& subject : subjects) {
            std::optional<Launch> measured = launch(display, subject, settle);
            if (!measured) {
                std::fprintf(stderr, "launch_bench: %s did not show the welcome screen within %lld s\n",
                             subject.name.c_str(), static_cast<long long>(launch_limit.count()));
                return 1;
            }
            std::printf("round %d  %-8s first paint %7.1f ms  welcome shown %7.1f ms  PSS %6.1f MiB\n",
                        round + 1, subject.name.c_str(), measured->first_paint_ms, measured->welcome_ms,
                        measured->pss_mib);
            print_sample("first_paint", subject.name, "ms", measured->first_paint_ms);
            print_sample("welcome", subject.name, "ms", measured->welcome_ms);
            print_sample("pss", subject.name, "MiB", measured->pss_mib);
            std::fflush(stdout);
        }
    }
    XCloseDisplay(display);
    std::error_code ignored;
    std::filesystem::remove_all(shared, ignored);
    std::filesystem::remove_all(runtime, ignored);
    return 0;
}
