// The floor the launch and bridge benchmarks compare the application with: the least a WebKitGTK program
// needs to show the same page. One GTK window of the same size, one web view with WebKit's web-process
// sandbox on (as the application runs it), the page loaded from a file, and a stand-in bridge: the page's
// one-line stand-in (stand_in_bridge.js) posts the command name to a message handler with reply, which
// answers at once, on the main thread, from a fixed table. Nothing else: no application scheme, no relay
// world, no worker thread, no JSON envelope.
//
//   floor_window [file:///…/index.html]        (default: the stand-in page this build wrote)
// With WEBKIT_INSPECTOR_SERVER set and --automation among the arguments, WebKitWebDriver may drive it, as it
// drives the application in the window tests.
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr int window_width = 1180;
constexpr int window_height = 820;

// What the stand-in answers: enough for the page to reach its welcome screen, and host_os for the round trip.
const char* answer_for(const char* command) {
    if (std::strcmp(command, "host_os") == 0)
        return "\"linux\"";
    if (std::strcmp(command, "discover_local_instances") == 0)
        return "[]";
    return "null";
}

gboolean answer(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer) {
    char* command = jsc_value_to_string(message);
    JSCValue* value = jsc_value_new_from_json(jsc_value_get_context(message), answer_for(command));
    g_free(command);
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
    return TRUE;
}

WebKitWebView* view_for_automation(WebKitAutomationSession*, gpointer view) {
    return WEBKIT_WEB_VIEW(view);
}

void start_automation(WebKitWebContext*, WebKitAutomationSession* session, gpointer view) {
    g_signal_connect(session, "create-web-view", G_CALLBACK(view_for_automation), view);
}

bool automation_requested(int argc, char** argv) {
    const char* server = std::getenv("WEBKIT_INSPECTOR_SERVER");
    for (int index = 1; server && *server && index < argc; ++index) {
        if (std::strcmp(argv[index], "--automation") == 0)
            return true;
    }
    return false;
}

} // namespace

int main(int argc, char** argv) {
    bool automation = automation_requested(argc, argv);
    std::string page = FLOOR_DEFAULT_PAGE;
    for (int index = 1; index < argc; ++index) {
        if (std::strncmp(argv[index], "file://", 7) == 0)
            page = argv[index];
    }
    gtk_init(&argc, &argv);

    WebKitWebContext* context = webkit_web_context_get_default();
    const char* no_sandbox = std::getenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS");
    if (!no_sandbox || std::strcmp(no_sandbox, "0") == 0) {
        // The sandboxed web process sees only what is added: the page's folder, read-only.
        gchar* file = g_filename_from_uri(page.c_str(), nullptr, nullptr);
        if (file) {
            gchar* folder = g_path_get_dirname(file);
            webkit_web_context_add_path_to_sandbox(context, folder, TRUE);
            g_free(folder);
            g_free(file);
        }
        webkit_web_context_set_sandbox_enabled(context, TRUE);
    }

    WebKitUserContentManager* manager = webkit_user_content_manager_new();
    g_signal_connect(manager, "script-message-with-reply-received::floor", G_CALLBACK(answer), nullptr);
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, "floor", nullptr);
    auto* view =
        WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                     manager, "is-controlled-by-automation", automation, nullptr));
    g_object_unref(manager);
    if (automation) {
        webkit_web_context_set_automation_allowed(context, TRUE);
        g_signal_connect(context, "automation-started", G_CALLBACK(start_automation), view);
    }

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Hollowmere");
    gtk_window_set_default_size(GTK_WINDOW(window), window_width, window_height);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    g_signal_connect_swapped(view, "close", G_CALLBACK(gtk_widget_destroy), window);
    webkit_web_view_load_uri(view, page.c_str());
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
