// The chrome record lives on its view as object data, so every part of the window finds it from the view.
#include "gtk/chrome.h"

#include "gtk/object_record.h"

namespace gtk {
namespace {

constexpr const char* chrome_key = "hollowmere-chrome";

} // namespace

Chrome& attach_chrome(GtkWindow* window, WebKitWebView* view, WindowKind kind) {
    Chrome& chrome = attach_record<Chrome>(view, chrome_key);
    chrome.kind = kind;
    chrome.window = window;
    chrome.view = view;
    return chrome;
}

Chrome* chrome_of(WebKitWebView* view) {
    return record_of<Chrome>(view, chrome_key);
}

} // namespace gtk
