// The web-process sandbox and the folders it shows web content: on when the start-up trial succeeded, and
// showing, of the user's home, only the application's own WebKit folders.
#pragma once

#include "desktop/web_sandbox.h"

#include <string>
#include <webkit2/webkit2.h>

namespace gtk {

// Where WebKit keeps what web content stores for this application: its caches, and its data (cookies, local
// storage, IndexedDB), each in a folder named after the application under the user's cache and data
// folders. These are the folders WebKit chose itself before the application named them, so nothing moves.
struct WebFolders {
    std::string cache;
    std::string data;
};

// Call first in the process, before any thread starts and before anything asks GLib for the user's cache
// folder. WebKit mounts read-write into every web process the fontconfig and GStreamer caches it finds under
// GLib's user cache folder, as the application process sees it, and the cache folder of its data store; the
// user's own cache folder holds pip's wheels and thumbnails, which web content must not write. So GLib's
// answer, fixed for the life of the process once given, becomes the application's own cache folder, while
// the environment stays as it was for every program the application starts.
WebFolders confine_web_folders();

// Call before any web view exists: WebKit only sandboxes web processes started after the sandbox is on.
// Web content needs no folder of the user's: the page comes from the application scheme, served by this
// process, and portals arrive over the network, fetched by WebKit's network process; so nothing is added to
// the sandbox beyond what WebKit itself mounts.
void use_web_sandbox(WebKitWebContext* context, const desktop::SandboxTrial& trial);

} // namespace gtk
