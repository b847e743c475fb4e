// "Show in folder" for a saved download: the desktop's file manager is asked over D-Bus to show the folder
// with the file selected; without one, the folder opens in whatever opens folders.
#pragma once

#include <gtk/gtk.h>

#include <string>

namespace gtk {

void show_in_folder(GtkWindow* window, const std::string& file_uri, const std::string& folder_uri);

} // namespace gtk
