// Zoom per site, remembered across launches in the settings folder.
#pragma once

#include <webkit2/webkit2.h>

namespace gtk {

enum class ZoomChange { In, Out, Reset };

void change_zoom(WebKitWebView* view, ZoomChange change);
// Applies the remembered zoom of each page's site as it is shown.
void follow_remembered_zoom(WebKitWebView* view);

} // namespace gtk
