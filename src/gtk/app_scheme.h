// The application scheme: the embedded page and its image, served from the executable's own resources under
// the application scheme's app/ to the main window's view only.
#pragma once

#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

namespace gtk {

// The address of `path` below the application's own page ("index.html", or "*" for a match pattern).
std::string app_uri(std::string_view path);

// Registers the scheme as secure (the page is a secure context) and CORS-enabled. Only `page_view` is served;
// any other view asking for the scheme gets an error, so an outside page in the portal window cannot read
// the application's files.
void register_app_scheme(WebKitWebContext* context, WebKitWebView** page_view);

// Whether `uri` names a document of the application's own page.
bool is_app_uri(const char* uri);

// The embedded resource at `path` below the application's prefix ("page/icon.png"), or NULL.
GBytes* embedded_resource(const char* path, GError** error);

} // namespace gtk
