// The web-process sandbox, on when the start-up trial succeeded, and the application's own WebKit folders.
#include "gtk/web_sandbox.h"

#include "desktop/identity.h"

#include <cstdio>
#include <cstdlib>
#include <optional>

namespace gtk {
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

} // namespace

WebFolders confine_web_folders() {
    WebFolders folders{user_cache_folder() + "/" + desktop::identity::application_id,
                       std::string(g_get_user_data_dir()) + "/" + desktop::identity::application_id};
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

void use_web_sandbox(WebKitWebContext* context, const desktop::SandboxTrial& trial) {
    if (auto obstacle = desktop::sandbox_obstacle(trial)) {
        std::fprintf(stderr, "%s\n", desktop::unsandboxed_notice(*obstacle).c_str());
        return;
    }
    webkit_web_context_set_sandbox_enabled(context, TRUE);
}

} // namespace gtk
