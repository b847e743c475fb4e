// Start-up, in order: the single-instance guard (a second launch ends here, before any window work), the
// application context, GTK, the command runner, the windows with the page and its bridge, then the main loop.
#include "gtk/application.h"

#include "commands/command_runner.h"
#include "desktop/identity.h"
#include "desktop/resource_folder.h"
#include "desktop/single_instance.h"
#include "desktop/window_shell.h"
#include "gtk/app_scheme.h"
#include "gtk/bridge.h"
#include "gtk/drops.h"
#include "gtk/notifications.h"
#include "gtk/volumes.h"
#include "gtk/web_sandbox.h"
#include "gtk/website_data.h"
#include "gtk/windows.h"

#include <glib-unix.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>

namespace gtk {
namespace {

constexpr int context_failure_status = 101;

[[noreturn]] void fail_to_run(std::string_view error) {
    std::fprintf(stderr, "hollowmere-desktop: running the application failed: %.*s\n",
                 static_cast<int>(error.size()), error.data());
    std::abort();
}

// WebKitWebDriver starts us with WEBKIT_INSPECTOR_SERVER set and with the arguments a test asks for. Both
// must be present, so that neither a stray variable nor a stray argument opens the window to remote control.
Automation automation_requested(int argc, char** argv) {
    const char* server = std::getenv("WEBKIT_INSPECTOR_SERVER");
    if (!server || !*server)
        return Automation::No;
    for (int index = 1; index < argc; ++index) {
        if (std::strcmp(argv[index], "--automation") == 0)
            return Automation::Yes;
    }
    return Automation::No;
}

desktop::Handover this_launch(int argc, char** argv, std::string activation_token) {
    desktop::Handover handover;
    for (int index = 0; index < argc; ++index)
        handover.arguments.emplace_back(argv[index]);
    std::error_code error;
    handover.working_folder = std::filesystem::current_path(error).string();
    handover.activation_token = std::move(activation_token);
    return handover;
}

// The launcher's token is for this launch only: taken out of the environment before GTK starts (which would
// otherwise complete the sequence itself, on the first window it maps) and before any thread or child could
// inherit it. Whoever ends up presenting the main window, this process or the running copy it hands over to,
// completes the sequence with it.
std::string take_activation_token() {
    std::string token = desktop::activation_token_from_environment();
    ::unsetenv("XDG_ACTIVATION_TOKEN");
    ::unsetenv("DESKTOP_STARTUP_ID");
    return token;
}

// What start-up prepares before any window exists.
struct ApplicationContext {
    std::shared_ptr<commands::CommandContext> commands;
    GdkPixbuf* icon;
};

support::Result<ApplicationContext> build_context(const char* argv0) {
    for (const char* asset : {"page/index.html", "page/icon.png", "bridge/shim.js", "bridge/relay.js"}) {
        GError* error = nullptr;
        GBytes* bytes = embedded_resource(asset, &error);
        if (!bytes) {
            std::string message = std::string("the embedded ") + asset + " is missing: " + error->message;
            g_error_free(error);
            return support::fail(message);
        }
        g_bytes_unref(bytes);
    }
    GError* error = nullptr;
    GdkPixbuf* icon = gdk_pixbuf_new_from_resource("/org/hollowmere/Desktop/page/icon.png", &error);
    if (!icon) {
        std::string message = std::string("the embedded icon cannot be read: ") + error->message;
        g_error_free(error);
        return support::fail(message);
    }
    auto commands = std::make_shared<commands::CommandContext>();
    commands->resource_folder = desktop::resource_folder(argv0);
    return ApplicationContext{std::move(commands), icon};
}

// Opens the main window on the application's page, with its bridge and its file drops.
void open_main(GtkWindows& windows, WebKitUserContentManager* content_manager) {
    windows.open_main_window(content_manager);
    WebKitWebView* page_view = windows.main_view();
    attach_file_drops(page_view, [page_view](std::string_view type, const std::vector<std::string>& paths) {
        deliver_drag(page_view, type, paths);
    });
}

// A launch with a volume's folder (the desktop offering us for a card it just mounted) offers that card.
// Other arguments are not used.
void offer_launch_folders(cards::CardOffers& offers, const std::vector<std::string>& arguments) {
    for (size_t index = 1; index < arguments.size(); ++index)
        offer_launch_folder(offers, arguments[index]);
}

struct LaunchWatch {
    desktop::SingleInstanceGuard& guard;
    cards::CardOffers& offers;
    GtkWindows& windows;
    WebKitUserContentManager* content_manager;
};

gboolean take_launch(gint, GIOCondition, gpointer data) {
    auto& watch = *static_cast<LaunchWatch*>(data);
    // The new launch asks to be seen, with its launcher's token, and may name a card's folder. With only the
    // portal window open, that means a main window again, its page starting afresh.
    if (auto launch = watch.guard.accept_launch()) {
        offer_launch_folders(watch.offers, launch->arguments);
        if (!watch.windows.main_view())
            open_main(watch.windows, watch.content_manager);
        watch.windows.present_main_for_launch(launch->activation_token);
    }
    return G_SOURCE_CONTINUE;
}

// Work the first screen does not need waits until the main page has loaded, so it is never on the way to
// the first paint: the card watch (whose volume monitor loads GIO's modules and, on a desktop with gvfs, asks
// its monitors over D-Bus) and the launch's own card folder.
struct AfterFirstLoad {
    cards::CardOffers& offers;
    std::vector<std::string> arguments;
    gulong handler = 0;
};

void start_after_first_load(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    if (event != WEBKIT_LOAD_FINISHED)
        return;
    auto& after = *static_cast<AfterFirstLoad*>(data);
    g_signal_handler_disconnect(view, after.handler);
    watch_volumes(after.offers);
    offer_launch_folders(after.offers, after.arguments);
}

} // namespace

int run_application(int argc, char** argv) {
    // First, while this is the only thread: GLib fixes the folders it answers on the first question.
    WebFolders web_folders = confine_web_folders();
    Automation automation = automation_requested(argc, argv);
    std::string activation_token = take_activation_token();
    // Under automation a running copy is left alone: the test that started us drives this process, not that
    // one.
    std::optional<desktop::SingleInstanceGuard> guard = desktop::SingleInstanceGuard::start(
        desktop::single_instance_socket_path(), this_launch(argc, argv, activation_token),
        automation == Automation::Yes ? desktop::SingleInstanceGuard::HandOver::No
                                      : desktop::SingleInstanceGuard::HandOver::Yes);
    if (guard->state() == desktop::SingleInstanceGuard::State::HandedOver)
        return 0;

    // The sandbox trial runs while GTK starts, once per boot; its answer is needed only before the first web
    // view.
    std::future<desktop::SandboxTrial> sandbox_trial = std::async(std::launch::async, [] {
        return desktop::try_web_sandbox_once_per_boot(desktop::sandbox_trial_note());
    });
    // So is the website data's: its folders made private and its cookie store read through once.
    std::future<WebsiteDataStart> website_data =
        std::async(std::launch::async, [&web_folders] { return prepare_website_data(web_folders); });

    auto context = build_context(argc > 0 ? argv[0] : nullptr);
    if (!context) {
        std::fprintf(stderr, "hollowmere-desktop: building the generated application context failed: %s\n",
                     context.error().c_str());
        return context_failure_status;
    }

    g_set_application_name(desktop::identity::product_name);
    // Docks match our windows to the desktop entry by the program name on Wayland and by the window class
    // (the entry's StartupWMClass) on X11, so both are the application id. GTK derives its class from the
    // program name (capitalised) while it starts, so the class is set once it has started.
    g_set_prgname(desktop::identity::application_id);
    if (!gtk_init_check(&argc, &argv))
        fail_to_run("could not open the display.");
    gdk_set_program_class(desktop::identity::application_id);
    gtk_window_set_default_icon(context->icon);
    g_object_unref(context->icon);

    auto runner = commands::CommandRunner::create(context->commands);
    if (!runner)
        fail_to_run(runner.error());

    // Lives as long as the process: web views hold it, and nothing is torn down on exit.
    WebKitWebContext* web_context = new_web_context(web_folders, website_data.get());
    use_web_sandbox(web_context, sandbox_trial.get());
    GtkWindows windows(web_context, automation);
    context->commands->windows = &windows;
    setup::TaskProgress& task_progress = context->commands->task_progress;
    windows.set_ending_guard({
        .setup_running =
            [&task_progress] {
                auto snapshot = task_progress.snapshot();
                return snapshot && snapshot->running;
            },
        .stop_setup = [&task_progress] { task_progress.cancel(); },
    });
    auto content_manager = create_bridge_content_manager(**runner);
    if (!content_manager)
        fail_to_run(content_manager.error());
    // Kept for the life of the process: a later launch may open the main window again.
    open_main(windows, *content_manager);
    if (!activation_token.empty())
        windows.present_main_for_launch(activation_token);

    GtkNotifier notifier(windows);
    context->commands->notifier = &notifier;

    // A failed load finishes too, so the watch always starts.
    AfterFirstLoad after_first_load{context->commands->card_offers, this_launch(argc, argv, "").arguments};
    after_first_load.handler = g_signal_connect(windows.main_view(), "load-changed",
                                                G_CALLBACK(start_after_first_load), &after_first_load);

    LaunchWatch watch{*guard, context->commands->card_offers, windows, *content_manager};
    guint launch_source = 0;
    if (guard->state() == desktop::SingleInstanceGuard::State::Listening)
        launch_source = g_unix_fd_add(guard->descriptor(), G_IO_IN, take_launch, &watch);

    gtk_main();

    if (launch_source)
        g_source_remove(launch_source);
    guard.reset();
    // A sequential command may still be running on its worker (a setup waiting for git): nothing is stopped
    // on exit, and ending here, without destroying what that thread still uses, lets it simply end with us.
    std::fflush(nullptr);
    std::_Exit(0);
}

} // namespace gtk
