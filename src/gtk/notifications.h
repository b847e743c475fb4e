// Desktop notifications through the freedesktop notification service on the session bus
// (org.freedesktop.Notifications), which every Linux desktop offers; activating one brings the main window
// forward.
#pragma once

#include "desktop/desktop_notifier.h"
#include "gtk/windows.h"

#include <gio/gio.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace gtk {

class GtkNotifier final : public desktop::DesktopNotifier {
  public:
    // Call on the main thread, once the main window is open. Without a session bus every notify() fails.
    explicit GtkNotifier(GtkWindows& windows);
    ~GtkNotifier() override;

    GtkNotifier(const GtkNotifier&) = delete;
    GtkNotifier& operator=(const GtkNotifier&) = delete;

    support::Result<bool> notify(std::string_view message) override;

  private:
    static void on_bus_ready(GObject* source, GAsyncResult* result, gpointer data);
    static void on_service_signal(GDBusConnection* bus, const gchar* sender, const gchar* path,
                                  const gchar* interface, const gchar* signal, GVariant* parameters,
                                  gpointer data);
    static void on_focus_changed(GObject* window, GParamSpec* property, gpointer data);
    void settle(guint32 id, bool activated);
    // Keeps the activation token the service sent for a click on notification `id` ("" when unusable).
    void keep_token(guint32 id, std::string token);

    GtkWindows& m_windows;
    // Set once on the main loop when the session bus is connected; under m_mutex.
    GDBusConnection* m_bus = nullptr;
    guint m_subscription = 0;
    // Kept by the main loop, read by the commands' threads.
    std::atomic<bool> m_main_window_focused{false};
    std::mutex m_mutex;
    std::condition_variable m_settled;
    // How each notification ended, by the service's id: true when activated. An answer may arrive before the
    // call that showed the notification has returned, so answers are kept for ids not yet waited for.
    std::map<guint32, bool> m_outcomes;
    // The activation tokens of clicked notifications, by the service's id, until their answer is taken.
    std::map<guint32, std::string> m_tokens;
};

} // namespace gtk
