// Downloads: a download the user clicked for on the portal's own pages is saved into the user's Downloads
// folder under a free name at once; any other waits in the download bar until the user saves it. The bar
// says where each went or why it failed.
#pragma once

#include "gtk/chrome.h"

#include <string>

namespace gtk {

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
