// The window system of the GTK shell: the main window with the application's page, the portal window, and
// the WindowShell operations the core asks for, each carried out on the GTK main loop.
#pragma once

#include "desktop/window_shell.h"
#include "gtk/close_rule.h"
#include "gtk/file_chooser.h"
#include "gtk/main_loop.h"

#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace gtk {

enum class Automation { Yes, No };

// What the application asks before it ends: whether a setup runs, and how to stop it as the page's Cancel
// does (returning once its tool is gone).
struct EndingGuard {
    std::function<bool()> setup_running;
    std::function<void()> stop_setup;
};

class GtkWindows final : public desktop::WindowShell {
  public:
    // Registers the application scheme on `context`. Call on the main thread, after GTK is initialised.
    GtkWindows(WebKitWebContext* context, Automation automation);
    ~GtkWindows() override;

    GtkWindows(const GtkWindows&) = delete;
    GtkWindows& operator=(const GtkWindows&) = delete;

    // Opens the main window on the application's page, with the bridge of `content_manager`. The main loop
    // quits once the last window is closed.
    void open_main_window(WebKitUserContentManager* content_manager);
    // Set once, on the main thread, before the first window can close.
    void set_ending_guard(EndingGuard guard) { m_guard = std::move(guard); }
    // Ends the application (Ctrl+Q), unless a setup runs and the person keeps it running when asked.
    void quit();

    // Brings the main window, when it exists, forward for a launch or a click on a notification, with the
    // launcher's activation token ("" when it gave none). From any thread.
    void present_main_for_launch(const std::string& token);

    // The main window's view while the window exists, else NULL.
    WebKitWebView* main_view() const { return m_main_view; }

    bool has_window(std::string_view label) override;
    support::Status create_portal_window(std::string_view address) override;
    support::Status navigate(std::string_view label, std::string_view address) override;
    support::Status restore(std::string_view label) override;
    support::Status show(std::string_view label) override;
    support::Status focus(std::string_view label) override;
    support::Result<bool> offer_sign_out(std::string_view address) override;
    support::Result<std::vector<std::string>> choose_files(std::string_view title) override;
    support::Result<std::string> choose_folder(std::string_view title) override;
    support::Status eject_volume(std::string_view folder) override;

  private:
    GtkWindow* window_for(std::string_view label) const;
    WebKitWebView* view_for(std::string_view label) const;
    void forget_window(GtkWidget* window);
    // Carries out `operation` on the labelled window on the main loop, or fails when it is closed.
    template <typename Operation> support::Status with_window(std::string_view label, Operation operation);
    static void on_window_destroyed(GtkWidget* window, gpointer data);
    // The window's one close rule: true while it stays open, for now or for good.
    static gboolean on_delete(GtkWidget* window, GdkEvent* event, gpointer data);
    bool keep_open(GtkWindow* window);
    std::vector<CloseConcern> close_concerns(GtkWindow* window);
    support::Result<std::vector<std::string>> choose(std::string_view title, FileChoiceKind kind);
    // Ends the file choice that is open, if any, with no files: its window is gone.
    void end_file_choice();
    // True when the application may end now: no setup runs, or the person chose to stop it, and it stopped.
    bool may_end();

    WebKitWebContext* m_context;
    Automation m_automation;
    MainLoop m_main_loop;
    GtkWindow* m_main = nullptr;
    WebKitWebView* m_main_view = nullptr;
    GtkWindow* m_portal = nullptr;
    WebKitWebView* m_portal_view = nullptr;
    EndingGuard m_guard;
    // While the question is open, a second close or quit does not ask again.
    bool m_asking = false;
    // The windows whose close questions are being asked, and the download question while it is open.
    std::vector<GtkWindow*> m_closing;
    GtkWidget* m_download_question = nullptr;
    // The file chooser that is open over the main window, and where its answer goes.
    struct FileChoice;
    std::shared_ptr<FileChoice> m_file_choice;
};

} // namespace gtk
