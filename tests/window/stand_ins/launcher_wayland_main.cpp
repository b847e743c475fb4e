// hollowmere-launcher-wayland: a stand-in for a dock on Wayland, for the window tests. It shows one window,
// a single button over the screen, and when that button is clicked (a real click, through the compositor),
// asks the compositor for an activation token through GTK's launch context, as desktop launchers do, and
// starts the program with it (XDG_ACTIVATION_TOKEN, and DESKTOP_STARTUP_ID as older GLib passes it).
//
//   hollowmere-launcher-wayland [-- PROGRAM [ARGUMENT...]]
//
// Without a program it only asks for the token and prints it, as a notification service does that hands the
// token of the click on a notification to the application whose notification it was.
//
// It prints, one line each:
//   showing                 once its window is mapped
//   launched TOKEN          the token it gave the program (or got, without a program)
//   exited STATUS           when the program ends (its exit status, or 128 + the signal)
// It ends when its standard input closes.
#include <gtk/gtk.h>

#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

struct Launcher {
    std::vector<std::string> program;
    bool launched = false;
};

void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

void on_exit(GPid pid, gint status, gpointer) {
    g_spawn_close_pid(pid);
    say("exited " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status)));
}

// Starts the program with the token, as GLib's launch does, and reports its end.
void launch(std::vector<std::string> program, const std::string& token) {
    gchar** environment = g_get_environ();
    environment = g_environ_setenv(environment, "XDG_ACTIVATION_TOKEN", token.c_str(), TRUE);
    environment = g_environ_setenv(environment, "DESKTOP_STARTUP_ID", token.c_str(), TRUE);
    std::vector<gchar*> arguments;
    for (std::string& word : program)
        arguments.push_back(word.data());
    arguments.push_back(nullptr);
    GPid pid = 0;
    GError* error = nullptr;
    if (!g_spawn_async(nullptr, arguments.data(), environment,
                       GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), nullptr, nullptr, &pid,
                       &error)) {
        std::fprintf(stderr, "hollowmere-launcher-wayland: %s\n", error->message);
        g_error_free(error);
    } else {
        g_child_watch_add(pid, on_exit, nullptr);
    }
    g_strfreev(environment);
}

// On the click, as docks launch: GTK's launch context asks for the token with the serial of the press and the
// surface that has the keyboard focus, which the compositor checks before it lets the token activate a
// window.
void on_clicked(GtkButton* button, gpointer data) {
    auto& launcher = *static_cast<Launcher*>(data);
    if (launcher.launched)
        return;
    launcher.launched = true;
    GdkAppLaunchContext* context =
        gdk_display_get_app_launch_context(gtk_widget_get_display(GTK_WIDGET(button)));
    gdk_app_launch_context_set_timestamp(context, gtk_get_current_event_time());
    // The application the token is for: the program, or without one the application a notification is from.
    const std::string command = launcher.program.empty() ? "hollowmere-desktop" : launcher.program[0];
    GAppInfo* info = g_app_info_create_from_commandline(
        command.c_str(), "Hollowmere", G_APP_INFO_CREATE_SUPPORTS_STARTUP_NOTIFICATION, nullptr);
    gchar* token = g_app_launch_context_get_startup_notify_id(G_APP_LAUNCH_CONTEXT(context), info, nullptr);
    std::string given = token ? token : "";
    g_free(token);
    g_object_unref(info);
    g_object_unref(context);

    if (!launcher.program.empty())
        launch(launcher.program, given);
    say("launched " + given);
}

void on_mapped(GtkWidget*, gpointer) {
    say("showing");
}

gboolean on_input(GIOChannel* channel, GIOCondition, gpointer) {
    gchar buffer[256];
    gsize count = 0;
    GIOStatus status = g_io_channel_read_chars(channel, buffer, sizeof buffer, &count, nullptr);
    if (status == G_IO_STATUS_EOF || status == G_IO_STATUS_ERROR) {
        gtk_main_quit();
        return G_SOURCE_REMOVE;
    }
    return G_SOURCE_CONTINUE;
}

} // namespace

int main(int argc, char** argv) {
    Launcher launcher;
    int first = 1;
    while (first < argc && std::string(argv[first]) != "--")
        ++first;
    for (int index = first + 1; index < argc; ++index)
        launcher.program.emplace_back(argv[index]);
    // After the program's words are taken: GTK's own option parsing drops the "--".
    gtk_init(&argc, &argv);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "hollowmere-launcher-wayland");
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
    GtkWidget* button = gtk_button_new_with_label("Launch");
    gtk_container_add(GTK_CONTAINER(window), button);
    g_signal_connect(button, "clicked", G_CALLBACK(on_clicked), &launcher);
    g_signal_connect(window, "map", G_CALLBACK(on_mapped), nullptr);
    GIOChannel* input = g_io_channel_unix_new(0);
    g_io_add_watch(input, GIOCondition(G_IO_IN | G_IO_HUP), on_input, nullptr);
    gtk_widget_show_all(window);
    gtk_window_maximize(GTK_WINDOW(window));
    gtk_main();
    g_io_channel_unref(input);
    return 0;
}
