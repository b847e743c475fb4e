// The chrome record lives on its view as object data, so every part of the window finds it from the view.
#include "shell/gtk/chrome.h"

#include "shell/gtk/object_record.h"

namespace shell::gtk {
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

} // namespace shell::gtk
