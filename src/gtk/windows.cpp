// The two windows and their operations. Commands call these from their own threads; each operation is
// carried out on the main loop while the caller waits for its outcome.
#include "gtk/windows.h"

#include "desktop/identity.h"
#include "gtk/activation.h"
#include "gtk/app_scheme.h"
#include "gtk/bridge.h"
#include "gtk/chrome.h"
#include "gtk/close_questions.h"
#include "gtk/close_rule.h"
#include "gtk/file_chooser.h"
#include "gtk/keys.h"
#include "gtk/main_loop.h"
#include "gtk/navigation_action.h"
#include "gtk/portal/certificates.h"
#include "gtk/portal/clicks.h"
#include "gtk/portal/downloads.h"
#include "gtk/portal/navigation.h"
#include "gtk/portal/portal_window.h"
#include "gtk/portal/sign_out.h"
#include "gtk/portal/spelling.h"
#include "gtk/volumes.h"
#include "gtk/website_data.h"
#include "gtk/window_time.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <utility>

namespace gtk {
namespace {

struct WindowSize {
    int width;
    int height;
};

constexpr WindowSize main_initial_size{1180, 820};
constexpr WindowSize main_minimum_size{480, 400};
constexpr WindowSize portal_initial_size{1280, 860};
constexpr WindowSize portal_minimum_size{640, 480};

// The application's page is the main window's whole content, as its file drops expect; its keys still work
// there. Find and the download bar belong to the portal window.
void add_main_view(GtkWindows* windows, GtkWindow* window, WebKitWebView* view) {
    Chrome& chrome = attach_chrome(window, view, WindowKind::Main);
    chrome.quit = [windows] { windows->quit(); };
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    attach_keys(chrome);
}

GtkWindow* new_window(WindowSize initial, WindowSize minimum) {
    GtkWindow* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(window, desktop::identity::product_name);
    gtk_window_set_default_size(window, initial.width, initial.height);
    GdkGeometry hints{};
    hints.min_width = minimum.width;
    hints.min_height = minimum.height;
    gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    return window;
}

WebKitWebView* new_view(WebKitWebContext* context, WebKitUserContentManager* content_manager,
                        Automation automation) {
    return WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                        content_manager, "is-controlled-by-automation",
                                        automation == Automation::Yes, nullptr));
}

// Only the application's own page may be shown in the main window, in its top frame or any other: a page
// from elsewhere would run next to the bridge.
gboolean keep_to_app_scheme(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                            gpointer) {
    WebKitNavigationAction* action = navigation_action_of(decision, type);
    if (!action)
        return FALSE;
    const char* uri = requested_uri(action);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || !is_app_uri(uri)) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    return FALSE;
}

void close_window_of(WebKitWebView* view, gpointer) {
    if (GtkWidget* window = gtk_widget_get_toplevel(GTK_WIDGET(view)); gtk_widget_is_toplevel(window))
        gtk_widget_destroy(window);
}

WebKitWebView* view_for_automation(WebKitAutomationSession*, gpointer data) {
    return static_cast<GtkWindows*>(data)->main_view();
}

void start_automation(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, desktop::identity::product_name);
    webkit_application_info_set_version(info, desktop::identity::version_major,
                                        desktop::identity::version_minor, desktop::identity::version_patch);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(view_for_automation), data);
}

support::Error window_closed(std::string_view label) {
    return support::fail(label == desktop::portal_window_label ? "the portal window was closed."
                                                               : "the main window was closed.");
}

} // namespace

GtkWindows::GtkWindows(WebKitWebContext* context, Automation automation)
    : m_context(context), m_automation(automation), m_main_loop() {
    register_app_scheme(context, &m_main_view);
    watch_downloads(context);
    apply_trusted_certificates(context);
    apply_spelling_languages(context);
    if (automation == Automation::Yes) {
        webkit_web_context_set_automation_allowed(context, TRUE);
        g_signal_connect(context, "automation-started", G_CALLBACK(start_automation), this);
    }
}

GtkWindows::~GtkWindows() {
    for (GtkWindow* window : {m_main, m_portal}) {
        if (window)
            g_signal_handlers_disconnect_by_data(window, this);
    }
    g_signal_handlers_disconnect_by_data(m_context, this);
}

void GtkWindows::open_main_window(WebKitUserContentManager* content_manager) {
    m_main = new_window(main_initial_size, main_minimum_size);
    m_main_view = new_view(m_context, content_manager, m_automation);
    g_signal_connect(m_main_view, "decide-policy", G_CALLBACK(keep_to_app_scheme), nullptr);
    g_signal_connect(m_main_view, "close", G_CALLBACK(close_window_of), nullptr);
    add_main_view(this, m_main, m_main_view);
    g_signal_connect(m_main, "delete-event", G_CALLBACK(on_delete), this);
    g_signal_connect(m_main, "destroy", G_CALLBACK(on_window_destroyed), this);
    webkit_web_view_load_uri(m_main_view, app_uri("index.html").c_str());
    gtk_widget_grab_focus(GTK_WIDGET(m_main_view));
    gtk_widget_show_all(GTK_WIDGET(m_main));
    gtk_window_present(m_main);
}

void GtkWindows::present_main_for_launch(const std::string& token) {
    m_main_loop.run([&] {
        if (m_main)
            present_for_launch(m_main, token);
        return true;
    });
}

gboolean GtkWindows::on_delete(GtkWidget* window, GdkEvent*, gpointer data) {
    return static_cast<GtkWindows*>(data)->keep_open(GTK_WINDOW(window)) ? TRUE : FALSE;
}

bool GtkWindows::keep_open(GtkWindow* window) {
    // While its questions are open, a second close brings them forward instead of asking again.
    if (std::ranges::find(m_closing, window) != m_closing.end()) {
        if (m_download_question)
            gtk_window_present(GTK_WINDOW(m_download_question));
        return true;
    }
    std::vector<CloseConcern> concerns = close_concerns(window);
    if (!any_applies(concerns))
        return false;
    m_closing.push_back(window);
    ask_in_turn(
        std::move(concerns),
        [this, window] {
            if (window == m_main || window == m_portal)
                gtk_widget_destroy(GTK_WIDGET(window));
        },
        [this, window] { std::erase(m_closing, window); });
    return true;
}

// The window's concerns in their fixed order: first the portal window's downloads, which go with it; then,
// as closing the last window ends the application, a running setup. Closing one of two never asks about
// the setup.
std::vector<CloseConcern> GtkWindows::close_concerns(GtkWindow* window) {
    CloseConcern downloads{
        [this, window] {
            Chrome* chrome = window == m_portal && m_portal_view ? chrome_of(m_portal_view) : nullptr;
            return chrome && has_arriving_downloads(*chrome);
        },
        [this, window](std::function<void(bool)> answered) {
            m_download_question = ask_to_stop_downloads(window, [this, answered](bool stop) {
                m_download_question = nullptr;
                if (Chrome* chrome = m_portal_view ? chrome_of(m_portal_view) : nullptr; stop && chrome)
                    stop_arriving_downloads(*chrome);
                answered(stop);
            });
        }};
    CloseConcern setup{[this, window] {
                           GtkWindow* other = window == m_main ? m_portal : m_main;
                           return !other && m_guard.setup_running && m_guard.setup_running();
                       },
                       [this](std::function<void(bool)> answered) { answered(may_end()); }};
    return {std::move(downloads), std::move(setup)};
}

void GtkWindows::quit() {
    if (may_end())
        gtk_main_quit();
}

bool GtkWindows::may_end() {
    if (!m_guard.setup_running || !m_guard.setup_running())
        return true;
    if (m_asking)
        return false;
    m_asking = true;
    // The setup belongs to the main window's page; without it, the question goes to the portal window.
    bool stop = ask_to_stop_setup(m_main ? m_main : m_portal);
    m_asking = false;
    if (!stop)
        return false;
    // Waits, at most a few seconds, until the tool's process group is gone, as the page's Cancel does.
    m_guard.stop_setup();
    return true;
}

void GtkWindows::on_window_destroyed(GtkWidget* window, gpointer data) {
    static_cast<GtkWindows*>(data)->forget_window(window);
}

void GtkWindows::forget_window(GtkWidget* window) {
    std::erase(m_closing, GTK_WINDOW(window));
    if (window == GTK_WIDGET(m_main)) {
        end_file_choice();
        m_main = nullptr;
        m_main_view = nullptr;
    } else if (window == GTK_WIDGET(m_portal)) {
        m_portal = nullptr;
        m_portal_view = nullptr;
        // Its download question went with it, unanswered.
        m_download_question = nullptr;
    }
    // The application ends with its last window, whichever that is.
    if (!m_main && !m_portal)
        gtk_main_quit();
}

GtkWindow* GtkWindows::window_for(std::string_view label) const {
    if (label == desktop::main_window_label)
        return m_main;
    if (label == desktop::portal_window_label)
        return m_portal;
    return nullptr;
}

WebKitWebView* GtkWindows::view_for(std::string_view label) const {
    if (label == desktop::main_window_label)
        return m_main_view;
    if (label == desktop::portal_window_label)
        return m_portal_view;
    return nullptr;
}

bool GtkWindows::has_window(std::string_view label) {
    return m_main_loop.run([&] { return window_for(label) != nullptr; });
}

support::Status GtkWindows::create_portal_window(std::string_view address) {
    return m_main_loop.run([&]() -> support::Status {
        if (m_portal)
            return support::fail("a portal window is open already.");
        // A content manager of its own, with only the click reporter: outside pages get no bridge.
        WebKitUserContentManager* clicks = new_portal_content_manager();
        m_portal = new_window(portal_initial_size, portal_minimum_size);
        m_portal_view = new_view(m_context, clicks, m_automation);
        record_clicks(clicks, m_portal_view);
        g_object_unref(clicks);
        PortalWindow::assemble(m_portal, m_portal_view, [this] { quit(); });
        g_signal_connect(m_portal, "delete-event", G_CALLBACK(on_delete), this);
        // The offline page's "Change address" leads to the main window's address form.
        attach_portal(m_portal, m_portal_view, [this](const std::string& unreachable) {
            if (!m_main)
                return;
            gtk_window_deiconify(m_main);
            gtk_window_present_with_time(m_main, window_system_time(m_main));
            ask_to_change_address(m_main_view, unreachable);
        });
        set_portal_address(m_portal_view, address);
        g_signal_connect(m_portal, "destroy", G_CALLBACK(on_window_destroyed), this);
        open_portal_website_data(m_portal_view, std::string(address));
        // The keyboard starts in the page, not on the window's frame, so a screen reader starts reading
        // there.
        gtk_widget_grab_focus(GTK_WIDGET(m_portal_view));
        gtk_widget_show_all(GTK_WIDGET(m_portal));
        gtk_window_present_with_time(m_portal, window_system_time(m_portal));
        return {};
    });
}

support::Status GtkWindows::navigate(std::string_view label, std::string_view address) {
    return m_main_loop.run([&]() -> support::Status {
        WebKitWebView* view = view_for(label);
        if (!view)
            return window_closed(label);
        if (label == desktop::portal_window_label)
            set_portal_address(view, address);
        webkit_web_view_load_uri(view, std::string(address).c_str());
        return {};
    });
}

template <typename Operation>
support::Status GtkWindows::with_window(std::string_view label, Operation operation) {
    return m_main_loop.run([&]() -> support::Status {
        GtkWindow* window = window_for(label);
        if (!window)
            return window_closed(label);
        operation(window);
        return {};
    });
}

support::Status GtkWindows::restore(std::string_view label) {
    return with_window(label, gtk_window_deiconify);
}

support::Status GtkWindows::show(std::string_view label) {
    return with_window(label, [](GtkWindow* window) { gtk_widget_show(GTK_WIDGET(window)); });
}

support::Result<bool> GtkWindows::offer_sign_out(std::string_view address) {
    // The answer comes from the person, through the main loop; waiting for it there would stop the loop.
    if (m_main_loop.is_current())
        return support::fail("the question cannot wait on the main loop.");
    return m_main_loop.await<bool>([&](std::function<void(bool)> reply) -> support::Status {
        // The person forgets the portal in the main window; without it, the question goes to the portal
        // window.
        ask_to_sign_out(m_main ? m_main : m_portal, m_context, std::string(address), std::move(reply));
        return {};
    });
}

support::Status GtkWindows::focus(std::string_view label) {
    return with_window(
        label, [](GtkWindow* window) { gtk_window_present_with_time(window, window_system_time(window)); });
}

// The choice that is open: its chooser, and where its answer goes.
struct GtkWindows::FileChoice {
    GtkFileChooserNative* chooser = nullptr;
    std::function<void(std::vector<std::string>)> reply;

    void answer(std::vector<std::string> chosen) {
        if (auto given = std::exchange(reply, nullptr))
            given(std::move(chosen));
    }
};

support::Result<std::vector<std::string>> GtkWindows::choose_files(std::string_view title) {
    return choose(title, FileChoiceKind::Files);
}

support::Result<std::string> GtkWindows::choose_folder(std::string_view title) {
    auto chosen = TRY(choose(title, FileChoiceKind::Folder));
    return chosen.empty() ? std::string() : chosen.front();
}

support::Result<std::vector<std::string>> GtkWindows::choose(std::string_view title, FileChoiceKind kind) {
    if (m_main_loop.is_current())
        return support::fail("files cannot be chosen from the window system's own thread.");
    using Paths = std::vector<std::string>;
    return m_main_loop.await<Paths>([&](std::function<void(Paths)> reply) -> support::Status {
        if (!m_main)
            return window_closed(desktop::main_window_label);
        if (m_file_choice)
            return support::fail("files are being chosen already.");
        m_file_choice = std::make_shared<FileChoice>();
        m_file_choice->reply = std::move(reply);
        m_file_choice->chooser = open_file_chooser(
            m_main, std::string(title),
            [this](Paths paths) {
                m_file_choice->answer(std::move(paths));
                end_file_choice();
            },
            kind);
        return {};
    });
}

support::Status GtkWindows::eject_volume(std::string_view folder) {
    if (m_main_loop.is_current())
        return support::fail("a drive cannot be ejected from the window system's own thread.");
    auto outcome = m_main_loop.await<support::Status>([&](std::function<void(support::Status)> reply) {
        eject_mount_at(std::string(folder), m_main, std::move(reply));
        return support::Status();
    });
    return outcome ? std::move(*outcome) : support::Status(std::move(outcome).take_error());
}

void GtkWindows::end_file_choice() {
    if (!m_file_choice)
        return;
    // Taken first: closing the chooser may run its last callbacks.
    std::shared_ptr<FileChoice> choice = std::move(m_file_choice);
    m_file_choice = nullptr;
    close_file_chooser(choice->chooser);
    // A choice ended by its window's end answers nothing; one already answered keeps its answer.
    choice->answer({});
}

} // namespace gtk
