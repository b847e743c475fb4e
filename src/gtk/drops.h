// Native file drops on a web view: drags of files from other programs are taken away from the view and
// reported as enter, over, leave and drop with absolute paths; the view never navigates to a dropped file.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace gtk {

using DragReport = std::function<void(std::string_view type, const std::vector<std::string>& paths)>;

// Watches `view` for file drags until it is destroyed. Drags that start inside the view itself are left to
// the page.
void attach_file_drops(WebKitWebView* view, DragReport report);

} // namespace gtk
