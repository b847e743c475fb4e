// The portal window's website data: the engine's data and cache folders, private to their owner, and the
// cookie store that keeps the person signed in, checked before the engine gets it. An unreadable store is
// replaced and the portal window says so once; a store another program holds locked at start is tried
// again whenever the portal window opens, until the engine has it.
#pragma once

#include "desktop/portal/cookie_store.h"
#include "gtk/web_sandbox.h"

#include <webkit2/webkit2.h>

#include <string>

namespace gtk {

// What start-up found in the website data, before any web process exists.
struct WebsiteDataStart {
    desktop::portal::CookieStoreCheck cookies;
};

// Makes the data and cache folders private, narrows what is in them, and prepares the cookie store. Blocks
// on the file system: call it off the main loop, before the web context exists. Never throws.
WebsiteDataStart prepare_website_data(const WebFolders& folders);

// A web context whose data store keeps to `folders`, for every web view of the application; cookies last
// across launches, in a file only the user can read, unless start-up found the store locked.
WebKitWebContext* new_web_context(const WebFolders& folders, const WebsiteDataStart& start);

// Loads `address` in the new portal window's `view` once the cookie store is settled: at once, unless the
// store waits for a lock to go, which is then checked again off the main loop first. Shows the notice about
// a replaced store in the window's bar, once in the life of the application. When the view goes, the data
// folders are narrowed again, off the main loop, so what the engine wrote meanwhile is its owner's alone.
void open_portal_website_data(WebKitWebView* view, const std::string& address);

} // namespace gtk
