// The download bar below the portal page: what a download waits for (Save, Don't save), how far it has
// come (Cancel), and what became of it (Open, Show in folder, Close). A screen reader hears it as a
// notification.
#pragma once

#include "gtk/chrome.h"

#include <functional>

namespace gtk {

enum class BarShows { Question, Progress, Outcome };

// What Save, Don't save and Cancel do: the download lifecycle's business, given by the window.
struct DownloadBarActions {
    std::function<void()> save;
    std::function<void()> refuse;
    std::function<void()> cancel;
};

GtkWidget* new_download_bar(Chrome& chrome, DownloadBarActions actions);
// Brings the bar up with the buttons of what it shows; its words are set before.
void show_bar(Chrome& chrome, BarShows shows);
void hide_bar(Chrome& chrome);

} // namespace gtk
