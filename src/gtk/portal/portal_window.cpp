// The parts of the portal window find it from its view; each part's header names what it needs, and this
// file, the owner, provides it, so no part includes the owner.
#include "gtk/portal/portal_window.h"

#include "gtk/find_bar.h"
#include "gtk/keys.h"
#include "gtk/portal/download_bar.h"

#include <algorithm>
#include <vector>

namespace gtk {
namespace {

// The portal windows whose views are alive: at most one at a time.
std::vector<PortalWindow*>& live_windows() {
    static std::vector<PortalWindow*> windows;
    return windows;
}

} // namespace

PortalWindow::PortalWindow(GtkWindow* window, WebKitWebView* view, std::function<void()> quit) {
    m_chrome.kind = WindowKind::Portal;
    m_chrome.window = window;
    m_chrome.view = view;
    m_chrome.quit = std::move(quit);
    live_windows().push_back(this);
}

PortalWindow::~PortalWindow() {
    std::erase(live_windows(), this);
}

PortalWindow& PortalWindow::assemble(GtkWindow* window, WebKitWebView* view, std::function<void()> quit) {
    auto* portal = new PortalWindow(window, view, std::move(quit));
    g_object_weak_ref(G_OBJECT(view), end, portal);
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_pack_start(GTK_BOX(box), new_find_bar(portal->m_chrome), FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(view), TRUE, TRUE, 0);
    Chrome& chrome = portal->m_chrome;
    DownloadBarActions actions{[&chrome] { save_asked_download(chrome); },
                               [&chrome] { refuse_asked_download(chrome); },
                               [&chrome] { stop_shown_download(chrome); }};
    gtk_box_pack_end(GTK_BOX(box), new_download_bar(chrome, std::move(actions)), FALSE, FALSE, 0);
    gtk_container_add(GTK_CONTAINER(window), box);
    attach_keys(portal->m_chrome);
    return *portal;
}

void PortalWindow::end(gpointer data, GObject*) {
    delete static_cast<PortalWindow*>(data);
}

PortalWindow* PortalWindow::of(WebKitWebView* view) {
    auto& windows = live_windows();
    auto found = std::ranges::find_if(windows, [view](PortalWindow* each) { return each->view() == view; });
    return found == windows.end() ? nullptr : *found;
}

// What the parts ask of their owner.

Chrome* chrome_of(WebKitWebView* view) {
    PortalWindow* portal = PortalWindow::of(view);
    return portal ? &portal->chrome() : nullptr;
}

PortalState& portal_state(WebKitWebView* view) {
    return PortalWindow::of(view)->state();
}

PortalDownloads& portal_downloads_of(WebKitWebView* view) {
    return PortalWindow::of(view)->downloads();
}

HiddenViews& hidden_views_of(WebKitWebView* view) {
    return PortalWindow::of(view)->hidden_views();
}

} // namespace gtk
