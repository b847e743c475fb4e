// The file chooser over a window, for adding files from the keyboard: the person picks one or more files, or
// cancels. The desktop's own chooser (through its portal) where there is one, GTK's otherwise.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <vector>

namespace gtk {

// Opens the chooser, modal over `parent`, and returns at once. `answered` runs at most once, on the main
// loop, with the chosen files' paths (none when the person cancels). The caller owns the chooser and ends it
// with close_file_chooser() exactly once, answered or not; `answered` never runs after that.
// With FileChoiceKind::Folder the person picks one folder instead of files.
enum class FileChoiceKind { Files, Folder };
GtkFileChooserNative* open_file_chooser(GtkWindow* parent, const std::string& title,
                                        std::function<void(std::vector<std::string>)> answered,
                                        FileChoiceKind kind = FileChoiceKind::Files);
void close_file_chooser(GtkFileChooserNative* chooser);

} // namespace gtk
