// The checks of the file system run in GLib's worker threads; what they find is acted on back on the main
// loop, where the engine and the window live. The record of what the engine was given lives on the web
// context, as long as the process.
#include "gtk/website_data.h"

#include "desktop/portal/website_folders.h"
#include "gtk/object_record.h"
#include "gtk/portal/downloads.h"

#include <cstdio>
#include <sys/stat.h>

namespace gtk {
namespace {

constexpr const char* website_data_key = "hollowmere-website-data";
// The engine's own stores in the data folder, beside its other website data.
constexpr const char* cookie_store_name = "cookies.sqlite";
constexpr const char* hsts_store_name = "hsts-storage.sqlite";

struct WebsiteData {
    WebFolders folders;
    std::string cookie_store;
    bool persistent = false; // the engine keeps its cookies in the store
    bool checking = false;   // a check of the locked store is under way
    bool notice_due = false; // the store was replaced, and no portal window has said so yet
};

void print_note(const desktop::portal::CookieStoreCheck& check) {
    if (!check.note.empty())
        std::fprintf(stderr, "%s\n", check.note.c_str());
}

void print_failure(const std::string& what, const support::Status& status) {
    if (!status)
        std::fprintf(stderr, "Could not keep %s private: %s\n", what.c_str(), status.error().c_str());
}

void make_folders_private(const WebFolders& folders) {
    for (const std::string& folder : {folders.data, folders.cache})
        print_failure(folder, desktop::portal::make_folder_private(folder));
}

void use_store(WebKitWebsiteDataManager* manager, WebsiteData& data) {
    // Without a store of its own the engine keeps cookies in memory only, and every launch signs the person
    // out of their portal.
    webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(manager),
                                                 data.cookie_store.c_str(),
                                                 WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    data.persistent = true;
}

void show_notice_if_due(WebKitWebView* view, WebsiteData& data) {
    Chrome* chrome = chrome_of(view);
    if (!data.notice_due || !chrome || !chrome->download_revealer)
        return;
    data.notice_due = false;
    show_bar_notice(*chrome, std::string(desktop::portal::unreadable_sign_in_notice));
}

// A check of the locked store, on its way to a worker and back, then to the engine's network process and
// back. The view is forgotten if it goes meanwhile.
struct Recheck {
    WebKitWebContext* context;
    WebKitWebView* view;
    gulong gone_handler;
    std::string address;
    std::string store;
    desktop::portal::CookieStoreCheck result;
};

void forget_view(WebKitWebView* view, gpointer data) {
    auto* recheck = static_cast<Recheck*>(data);
    g_signal_handler_disconnect(view, recheck->gone_handler);
    recheck->view = nullptr;
}

// The end of a check: the portal window loads its address, with whatever store the engine now has.
void finish_recheck(Recheck* recheck) {
    if (recheck->view) {
        g_signal_handler_disconnect(recheck->view, recheck->gone_handler);
        if (WebsiteData* data = record_of<WebsiteData>(recheck->context, website_data_key))
            show_notice_if_due(recheck->view, *data);
        webkit_web_view_load_uri(recheck->view, recheck->address.c_str());
    }
    delete recheck;
}

void recheck_store(GTask* task, gpointer, gpointer data, GCancellable*) {
    auto* recheck = static_cast<Recheck*>(data);
    try {
        recheck->result =
            desktop::portal::prepare_cookie_store(recheck->store, desktop::portal::today_text());
    } catch (...) {
        recheck->result = {desktop::portal::CookieStoreState::Locked,
                           "Could not check " + recheck->store + "."};
    }
    g_task_return_boolean(task, TRUE);
}

void store_in_use(GObject* manager, GAsyncResult* result, gpointer data) {
    GList* cookies =
        webkit_cookie_manager_get_all_cookies_finish(WEBKIT_COOKIE_MANAGER(manager), result, nullptr);
    g_list_free_full(cookies, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
    finish_recheck(static_cast<Recheck*>(data));
}

void rechecked(GObject*, GAsyncResult* result, gpointer) {
    auto* recheck = static_cast<Recheck*>(g_task_get_task_data(G_TASK(result)));
    WebsiteData* data = record_of<WebsiteData>(recheck->context, website_data_key);
    if (data)
        data->checking = false;
    print_note(recheck->result);
    if (!data || recheck->result.state == desktop::portal::CookieStoreState::Locked) {
        finish_recheck(recheck);
        return;
    }
    WebKitWebsiteDataManager* manager = webkit_web_context_get_website_data_manager(recheck->context);
    use_store(manager, *data);
    if (recheck->result.state == desktop::portal::CookieStoreState::Replaced)
        data->notice_due = true;
    // The engine's network process takes the store in its own time; an answer from its cookies comes after
    // it did, so the portal's first request already carries the saved sign-in.
    webkit_cookie_manager_get_all_cookies(webkit_website_data_manager_get_cookie_manager(manager), nullptr,
                                          store_in_use, recheck);
}

void narrow_folders(GTask* task, gpointer, gpointer data, GCancellable*) {
    try {
        make_folders_private(*static_cast<WebFolders*>(data));
    } catch (...) {
        std::fprintf(stderr, "Could not keep the website data private.\n");
    }
    g_task_return_boolean(task, TRUE);
}

// What the engine wrote while the portal window was open becomes its owner's alone.
void on_portal_view_gone(WebKitWebView* view, gpointer) {
    WebKitWebContext* context = webkit_web_view_get_context(view);
    WebsiteData* data = context ? record_of<WebsiteData>(context, website_data_key) : nullptr;
    if (!data)
        return;
    GTask* task = g_task_new(nullptr, nullptr, nullptr, nullptr);
    g_task_set_task_data(task, new WebFolders(data->folders),
                         [](gpointer folders) { delete static_cast<WebFolders*>(folders); });
    g_task_run_in_thread(task, narrow_folders);
    g_object_unref(task);
}

void ignore_policy(GObject* cookies, GAsyncResult* result, gpointer) {
    webkit_cookie_manager_get_accept_policy_finish(WEBKIT_COOKIE_MANAGER(cookies), result, nullptr);
}

// A first question to the engine's network process, which the engine starts for it, synchronously.
void ask_network_process(WebKitWebsiteDataManager* manager) {
    webkit_cookie_manager_get_accept_policy(webkit_website_data_manager_get_cookie_manager(manager), nullptr,
                                            ignore_policy, nullptr);
}

} // namespace

WebsiteDataStart prepare_website_data(const WebFolders& folders) {
    WebsiteDataStart start;
    try {
        // First the folders, so that whatever the engine creates in them later is out of others' reach.
        make_folders_private(folders);
        std::string hsts = folders.data + "/" + hsts_store_name;
        print_failure(hsts, desktop::portal::make_file_private(hsts));
        start.cookies = desktop::portal::prepare_cookie_store(folders.data + "/" + cookie_store_name,
                                                              desktop::portal::today_text());
    } catch (...) {
        start.cookies.note = "Could not prepare the website data.";
    }
    return start;
}

WebKitWebContext* new_web_context(const WebFolders& folders, const WebsiteDataStart& start) {
    // Named base folders put the HSTS list under the cache folder; without them WebKit kept it with the data,
    // and there it stays.
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
        "base-cache-directory", folders.cache.c_str(), "base-data-directory", folders.data.c_str(),
        "hsts-cache-directory", folders.data.c_str(), nullptr);
    WebsiteData data;
    data.folders = folders;
    data.cookie_store = folders.data + "/" + cookie_store_name;
    data.notice_due = start.cookies.state == desktop::portal::CookieStoreState::Replaced;
    print_note(start.cookies);
    // The engine's network process writes the website data (cookies, local storage, the HSTS list, the
    // cache) from a process of its own, which keeps the umask it starts with: started with an owner-only
    // one, every file it makes is its owner's from creation. It starts here, for the first question to it;
    // the usual umask is back right after, for the files the application writes for the user (downloads,
    // Sink copies) and the programs it starts. Nothing else creates files at this point of start-up.
    mode_t usual = ::umask(077);
    // A store another program holds locked would leave the engine's cookies in memory for the whole run;
    // it is tried again when the portal window opens.
    if (start.cookies.state != desktop::portal::CookieStoreState::Locked)
        use_store(manager, data);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
    ask_network_process(manager);
    ::umask(usual);
    g_object_unref(manager);
    attach_record<WebsiteData>(context, website_data_key) = std::move(data);
    return context;
}

void open_portal_website_data(WebKitWebView* view, const std::string& address) {
    WebKitWebContext* context = webkit_web_view_get_context(view);
    WebsiteData* data = record_of<WebsiteData>(context, website_data_key);
    g_signal_connect(view, "destroy", G_CALLBACK(on_portal_view_gone), nullptr);
    if (!data || data->persistent || data->checking) {
        if (data)
            show_notice_if_due(view, *data);
        webkit_web_view_load_uri(view, address.c_str());
        return;
    }
    data->checking = true;
    auto* recheck = new Recheck{context, view, 0, address, data->cookie_store, {}};
    recheck->gone_handler = g_signal_connect(view, "destroy", G_CALLBACK(forget_view), recheck);
    // The check's data outlives the task: it goes on to the network process, and ends in finish_recheck.
    GTask* task = g_task_new(nullptr, nullptr, rechecked, nullptr);
    g_task_set_task_data(task, recheck, nullptr);
    g_task_run_in_thread(task, recheck_store);
    g_object_unref(task);
}

} // namespace gtk
