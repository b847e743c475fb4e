// The local portal server: an installation's generated pages and shared folders, read-only, plus an owner
// record for the pages that ask who is signed in.
#include "servers/local_portal.h"

#include "servers/demo_files.h"
#include "servers/serve_loop.h"
#include "settings/installations.h"
#include "settings/tool_runner.h"
#include "settings/toolkit.h"
#include "support/files.h"

#include <string_view>

namespace servers {
namespace {

// The same owner is reported for every request; nothing in the request is looked at to decide who
// is asking.
constexpr std::string_view owner_answer =
    R"({"status":"OK","data":{"username":"owner","display_name":"This computer","groups":["admins"],)"
    R"("has_totp":false,"has_webauthn":false}})";
constexpr std::string_view home_server_refusal =
    R"({"error":"This service runs on a home server. The local portal serves your generated pages only."})";
constexpr std::string_view read_only_refusal =
    R"({"error":"The local portal serves your generated pages read-only. Live editing needs a home server."})";
constexpr std::string_view read_failure = "Could not read this page";

// The journey page marks a site as generated: start_local_portal builds the site when it is
// missing, and the bare root redirects only while it exists.
std::filesystem::path journey_page(const std::filesystem::path& site) {
    return site / "journey" / "index.html";
}

// Dropping every trailing slash makes "/auth/api/user/info/" match like the plain form, and turns
// "/" into an empty view, which the root redirect tests for. The view still points into the
// caller's text.
std::string_view api_path_of(std::string_view file_path) {
    while (file_path.ends_with('/'))
        file_path.remove_suffix(1);
    return file_path;
}

// Which served folder a file path belongs to, and the path to look up inside it.
struct Lookup {
    std::optional<std::filesystem::path> folder; // absent: the installation has no such folder
    std::string path;
};

// The rest of `file_path` after `prefix`, as an absolute path again. Built by appending: GCC 12 at -O3 warns
// (-Wrestrict) about the inlined '"/" + text', wrongly.
std::string below_prefix(std::string_view file_path, std::string_view prefix) {
    // The caller must have matched the prefix first: with "/api/", "/api/list.json" becomes
    // "/list.json".
    std::string path = "/";
    path += file_path.substr(prefix.size());
    return path;
}

// Catalog and brand paths lose their prefix, while the shared scripts and "/i18n/" keep their
// whole path because it is the same inside apps/shared. Whatever matches no rule, "/api" without
// its slash included, is looked up in the site.
Lookup choose_folder(std::string_view file_path, const LocalPortalRoots& roots) {
    constexpr std::string_view catalog_prefix = "/api/";
    constexpr std::string_view brand_prefix = "/assets/";
    if (file_path.starts_with(catalog_prefix))
        return {roots.catalog_api, below_prefix(file_path, catalog_prefix)};
    if (file_path == "/theme.js" || file_path == "/freshness.js" || file_path.starts_with("/i18n/"))
        return {roots.apps_shared, std::string(file_path)};
    if (file_path.starts_with(brand_prefix))
        return {roots.brand, below_prefix(file_path, brand_prefix)};
    return {roots.site, std::string(file_path)};
}

// `relative` must not begin with a slash, since joining an absolute path would discard `root`.
std::optional<std::filesystem::path> canonical_folder(const std::filesystem::path& root,
                                                      std::string_view relative) {
    return support::canonical_path(root / relative);
}

} // namespace

void answer_local_portal_request(const support::Descriptor& connection, const Request& request,
                                 const LocalPortalRoots& roots) {
    bool is_head = request.method == "HEAD";
    if (request.method != "GET" && !is_head) {
        (void)write_demo_response(connection, 405, json_type, read_only_refusal, false);
        return;
    }

    // Without a '?', find gives npos and substr keeps the whole target; "/a?x=1" gives "/a".
    std::string_view file_path = std::string_view(request.target).substr(0, request.target.find('?'));
    std::string_view api_path = api_path_of(file_path);
    // This exact match must come before the "/auth/" refusal below, which would otherwise answer
    // it with 404.
    if (api_path == "/auth/api/user/info") {
        (void)write_demo_response(connection, 200, json_type, owner_answer, is_head);
        return;
    }
    if (api_path.starts_with("/settings-api") || api_path.starts_with("/ingest-api") ||
        api_path.starts_with("/auth/")) {
        (void)write_demo_response(connection, 404, json_type, home_server_refusal, is_head);
        return;
    }

    // The lookup takes file_path, not api_path, so a trailing slash still reaches it. An absent
    // folder, or any result but Sent, falls through to the redirect test and the 404.
    Lookup lookup = choose_folder(file_path, roots);
    if (lookup.folder && answer_static_file(connection, *lookup.folder, lookup.path, is_head, read_failure) ==
                             StaticAnswer::Sent)
        return;

    // Only a target made of nothing but slashes gets here with an empty api_path, so "/journey/"
    // itself can't redirect in a loop.
    if (api_path.empty() && support::is_regular_file(journey_page(roots.site))) {
        (void)write_redirect(connection, "/journey/");
        return;
    }
    (void)write_demo_response(connection, 404, plain_text_type, "Not found", is_head);
}

support::Result<std::string> start_local_portal(std::string_view instance_path, LocalPortals& portals) {
    std::filesystem::path root = TRY(settings::installed_instance(instance_path));

    SlotGuard guard(portals);
    if (guard.is_poisoned())
        return support::fail("Could not read the local portal state.");
    // A reference into the slot, so the reset and emplace below change what the next call finds.
    auto& portal = guard.value();
    if (portal && portal->root == root && portal->server.is_running())
        return portal->server.url();
    // Whichever installation it served, the old portal stops before anything else happens: its port closes
    // and its thread is joined.
    portal.reset();

    std::filesystem::path site_folder = settings::toolkit::generated_site(root);
    if (!support::is_regular_file(journey_page(site_folder)))
        TRY_STATUS(settings::build_local_site(root));

    // Resolved after the build, which may only now have created the folder. A failure from here on
    // leaves the slot empty, and the next call starts afresh.
    auto site = support::canonical_path(site_folder);
    if (!site)
        return support::fail(
            "This installation's portal pages haven't been generated yet. From a terminal, run: "
            "hollowmere build");
    // Only the site is required. The other folders are resolved once, so one that is absent now
    // stays unserved until the portal is started again.
    LocalPortalRoots roots{*site, canonical_folder(root, "catalog/api"),
                           canonical_folder(root, "apps/shared"),
                           canonical_folder(root, "docs/assets/brand")};

    // The closure owns the roots for as long as the server thread runs it, which is why the inner
    // handler can borrow them by reference.
    ServeFunction serve = [roots = std::move(roots)](support::Descriptor listener,
                                                     const std::atomic<bool>& stop) {
        serve_loop(std::move(listener), stop,
                   [&roots](const support::Descriptor& connection, const Request& request) {
                       answer_local_portal_request(connection, request, roots);
                   });
    };
    // start_server cuts this thread name to 15 bytes, "hollowmere-loca".
    DemoServer server = TRY(start_server(
        "hollowmere-local-portal", std::move(serve),
        ServerTexts{"Could not start the local portal: ", "Could not read the local portal address: "}));
    // Moving the server leaves the temporaries with no stop flag and no joinable thread, so
    // destroying them doesn't stop the portal. The root is kept for the reuse check above.
    portal.emplace(LocalPortal{root, std::move(server)});
    return portal->server.url();
}

} // namespace servers
