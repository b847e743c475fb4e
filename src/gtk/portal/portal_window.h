// The portal window: one object that owns the window's parts around its view (the find bar above, the
// download bar below, the keys), what it knows of the portal and its navigation, its downloads, the hidden
// views its pages open and the question about an outside link. It lives exactly as long as its view, so a
// part that finds it from the view never finds one that is gone.
#pragma once

#include "gtk/chrome.h"
#include "gtk/portal/downloads.h"
#include "gtk/portal/new_windows.h"
#include "gtk/portal/state.h"

#include <functional>

namespace gtk {

class PortalWindow {
  public:
    // Builds the window's content around `view` and gives the window its keys; Ctrl+Q calls `quit`. The
    // portal window ends with `view`.
    static PortalWindow& assemble(GtkWindow* window, WebKitWebView* view, std::function<void()> quit);
    // The portal window that `view` is the view of, else NULL.
    static PortalWindow* of(WebKitWebView* view);

    PortalWindow(const PortalWindow&) = delete;
    PortalWindow& operator=(const PortalWindow&) = delete;

    GtkWindow* window() const { return m_chrome.window; }
    WebKitWebView* view() const { return m_chrome.view; }
    Chrome& chrome() { return m_chrome; }
    PortalState& state() { return m_state; }
    PortalDownloads& downloads() { return m_downloads; }
    HiddenViews& hidden_views() { return m_hidden_views; }

  private:
    PortalWindow(GtkWindow* window, WebKitWebView* view, std::function<void()> quit);
    ~PortalWindow();
    static void end(gpointer data, GObject* view);

    // Declared in the order they are made; the hidden views end first, and the state, whose retries and
    // questions refer to the view, last.
    Chrome m_chrome;
    PortalState m_state;
    PortalDownloads m_downloads;
    HiddenViews m_hidden_views;
};

} // namespace gtk
