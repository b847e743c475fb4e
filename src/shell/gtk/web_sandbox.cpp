// The web-process sandbox, on when the start-up trial succeeded, and the application's own WebKit folders.
#include "shell/gtk/web_sandbox.h"

#include "shell/identity.h"
#include "support/files.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <optional>

namespace shell::gtk {
namespace {

constexpr const char* cache_variable = "XDG_CACHE_HOME";

// The user's cache folder as GLib would find it: the variable when it is set and not empty, else .cache in
// the home folder.
std::string user_cache_folder() {
    const char* set = std::getenv(cache_variable);
    if (set && *set)
        return set;
    return std::string(g_get_home_dir()) + "/.cache";
}

// The cookie store is created owner-only before the engine opens it: SQLite keeps an existing file's
// permissions and gives its journal the same, so no other account can read a sign-in, not even for a moment.
// An existing store is narrowed too. Failing that, the engine still creates it; the sign-in only lasts.
std::string private_cookie_store(const std::string& data_folder) {
    std::string path = data_folder + "/" + cookie_store_name;
    auto made = support::create_folders(data_folder);
    if (!made) {
        std::fprintf(stderr, "Could not create %s: %s\n", data_folder.c_str(), made.error().c_str());
        return path;
    }
    auto store = support::open_regular_file(path, O_RDWR | O_CREAT, 0600);
    if (!store || ::fchmod(store->get(), 0600) != 0)
        std::fprintf(stderr, "Could not keep %s private: %s\n", path.c_str(),
                     store ? support::system_error_text(errno).c_str() : store.error().c_str());
    return path;
}

} // namespace

WebFolders confine_web_folders() {
    WebFolders folders{user_cache_folder() + "/" + identity::application_id,
                       std::string(g_get_user_data_dir()) + "/" + identity::application_id};
    std::optional<std::string> before;
    if (const char* set = std::getenv(cache_variable))
        before = set;
    ::setenv(cache_variable, folders.cache.c_str(), 1);
    // GLib reads the variable once, on the first question, and keeps the answer.
    (void)g_get_user_cache_dir();
    if (before)
        ::setenv(cache_variable, before->c_str(), 1);
    else
        ::unsetenv(cache_variable);
    return folders;
}

WebKitWebContext* new_web_context(const WebFolders& folders) {
    // Named base folders put the HSTS list under the cache folder; without them WebKit kept it with the data,
    // and there it stays.
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
        "base-cache-directory", folders.cache.c_str(), "base-data-directory", folders.data.c_str(),
        "hsts-cache-directory", folders.data.c_str(), nullptr);
    // Without a store of its own the engine keeps cookies in memory only, and every launch signs the person
    // out of their portal.
    std::string cookies = private_cookie_store(folders.data);
    webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(manager),
                                                 cookies.c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
    return context;
}

void use_web_sandbox(WebKitWebContext* context, const SandboxTrial& trial) {
    if (auto obstacle = sandbox_obstacle(trial)) {
        std::fprintf(stderr, "%s\n", unsandboxed_notice(*obstacle).c_str());
        return;
    }
    webkit_web_context_set_sandbox_enabled(context, TRUE);
}

} // namespace shell::gtk
