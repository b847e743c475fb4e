// Downloads: a download the user clicked for on the portal's own pages is saved into the user's Downloads
// folder under a free name at once; any other waits in the download bar until the user saves it. The bar
// says where each went or why it failed.
#pragma once

#include "gtk/chrome.h"

#include <memory>
#include <string>

namespace gtk {

// The portal window's downloads: those that wait for the user in the bar, and those being written. The
// window owns them; when it goes, those still waiting are refused, and those being written go on, if the
// user let them, with nothing left to follow them.
class PortalDownloads {
  public:
    PortalDownloads();
    ~PortalDownloads();
    PortalDownloads(const PortalDownloads&) = delete;
    PortalDownloads& operator=(const PortalDownloads&) = delete;

    struct Queues;
    Queues& queues() { return *m_queues; }

  private:
    std::unique_ptr<Queues> m_queues;
};

// The downloads of the portal window that `view` belongs to (the window provides them).
PortalDownloads& portal_downloads_of(WebKitWebView* view);

// What the bar's buttons do: save or refuse the download the bar asks about, stop the one it shows arriving.
void save_asked_download(Chrome& chrome);
void refuse_asked_download(Chrome& chrome);
void stop_shown_download(Chrome& chrome);
// Whether a download of the window is being written, which its closing asks about first.
bool has_arriving_downloads(Chrome& chrome);
// Stops every download being written, their partial files with them, without a word: the window goes.
void stop_arriving_downloads(Chrome& chrome);
// Shows `text` in the bar as a one-time notice the user closes, as an outcome is shown: after any question
// the bar is asking, never in its place.
void show_bar_notice(Chrome& chrome, const std::string& text);
// Takes over every download of `context`.
void watch_downloads(WebKitWebContext* context);

} // namespace gtk
