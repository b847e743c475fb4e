// The demo server: the demo folder's files plus fixed answers for the portal's service calls.
#include "servers/demo_server.h"

#include "servers/demo_files.h"
#include "servers/serve_loop.h"
#include "support/files.h"

#include <string_view>

namespace servers {
namespace {

constexpr std::string_view user_answer =
    R"({"status":"OK","data":{"username":"demo","display_name":"Demo owner",)"
    R"("groups":["admins"],"has_totp":false,"has_webauthn":false}})";
// Everything under .invalid, which can never resolve, so a demo value can never reach a real machine.
constexpr std::string_view network_answer =
    R"({"values":{"DOMAIN":"demo.hollowmere.invalid","SITE_URL":"","EMAIL":"owner@demo.hollowmere.invalid",)"
    R"("WG_ENABLED":"1","WG_PORT":"51820"},"dns_env_vars":[]})";
constexpr std::string_view coach_list_answer = R"({"pending":[],"approved":[]})";
constexpr std::string_view drift_queue_answer = R"({"groups":[]})";
constexpr std::string_view review_queue_answer = R"({"items":[],"category_labels":{}})";
constexpr std::string_view queue_action_answer =
    R"({"status":"error","message":"The bundled demo is read-only."})";
constexpr std::string_view read_only_refusal = R"({"error":"This bundled demo is read-only."})";
constexpr std::string_view method_refusal = R"({"error":"Method not allowed."})";
constexpr std::string_view state_unavailable = R"({"error":"The bundled demo state is unavailable."})";
constexpr std::string_view read_failure = "Could not read demo file";

constexpr std::string_view queue_prefix = "/settings-api/queue/";

// The target without its query and without any trailing "/", which the service routes are matched on.
std::string_view api_path_of(std::string_view target) {
    // With no "?" in the target, find gives npos and substr keeps the whole of it.
    // "/settings-api/network/?x=1" is cut to "/settings-api/network/" here, and the loop below
    // leaves "/settings-api/network".
    std::string_view path = target.substr(0, target.find('?'));
    // A target of only slashes ends up empty; it then matches no service route and goes on to the
    // static files.
    while (path.ends_with('/'))
        path.remove_suffix(1);
    return path;
}

// A prefix test, so it gives the same result for a raw target with its query as for a path from
// api_path_of; answer_demo_request passes it both.
bool is_service_path(std::string_view path) {
    return path.starts_with("/settings-api") || path.starts_with("/ingest-api");
}

// The fixed answers for the portal's service calls; nullopt when the path is not one of them.
std::optional<std::string_view> fixed_answer(std::string_view api_path) {
    if (api_path == "/settings-api/network")
        return network_answer;
    if (api_path == "/settings-api/coach_list")
        return coach_list_answer;
    if (api_path == "/settings-api/drift_queue")
        return drift_queue_answer;
    if (api_path == "/settings-api/review_queue")
        return review_queue_answer;
    // The size test requires something after the prefix: "/settings-api/queue/7" gets this answer,
    // while a bare "/settings-api/queue" goes on to the caller's 409.
    if (api_path.starts_with(queue_prefix) && api_path.size() > queue_prefix.size())
        return queue_action_answer;
    return std::nullopt;
}

} // namespace

// Tries the exact service routes first, then refuses what is left under the service prefixes, and
// only then looks for a file. Each path through it writes one response.
void answer_demo_request(const support::Descriptor& connection, const Request& request,
                         const std::filesystem::path& root) {
    bool is_head = request.method == "HEAD";
    if (request.method != "GET" && !is_head) {
        // The method is neither GET nor HEAD here, so the refusal is sent with its body.
        if (is_service_path(request.target))
            (void)write_demo_response(connection, 409, json_type, read_only_refusal, false);
        else
            (void)write_demo_response(connection, 405, json_type, method_refusal, false);
        return;
    }

    std::string_view api_path = api_path_of(request.target);
    if (api_path == "/auth/api/user/info") {
        (void)write_demo_response(connection, 200, json_type, user_answer, is_head);
        return;
    }
    if (api_path == "/settings-api/state") {
        // Read on every request, so the demo's state can be edited on disk without a restart.
        auto state = support::read_file(root / "api" / "settings-state.json", support::text_file_size_limit);
        if (state)
            (void)write_demo_response(connection, 200, json_type, *state, is_head);
        else
            (void)write_demo_response(connection, 500, json_type, state_unavailable, is_head);
        return;
    }
    // Sent with status 200 even for a queue action, whose refusal is told only by "status":"error"
    // in the body.
    if (auto answer = fixed_answer(api_path)) {
        (void)write_demo_response(connection, 200, json_type, *answer, is_head);
        return;
    }
    // Must stay below the routes above: they share the "/settings-api" prefix and would all be
    // refused here.
    if (is_service_path(api_path)) {
        (void)write_demo_response(connection, 409, json_type, read_only_refusal, is_head);
        return;
    }
    // Takes the raw target, not api_path, because a trailing "/" makes the static lookup choose
    // the folder's index.html. Only NotFound means that nothing was written; a file that could not
    // be read has already been answered with 500.
    if (answer_static_file(connection, root, request.target, is_head, read_failure) == StaticAnswer::NotFound)
        (void)write_demo_response(connection, 404, plain_text_type, "Not found", is_head);
}

// `root` must be canonical, as the static lookup compares paths with it, and must outlive the
// loop, whose handler holds it by reference.
void serve_demo(support::Descriptor listener, const std::filesystem::path& root,
                const std::atomic<bool>& stop) {
    serve_loop(std::move(listener), stop,
               [&root](const support::Descriptor& connection, const Request& request) {
                   answer_demo_request(connection, request, root);
               });
}

// Can be called repeatedly: while a server runs, its address is returned and `resource_folder` is
// not looked at.
support::Result<std::string> start_demo(const std::filesystem::path& resource_folder, DemoServers& servers) {
    SlotGuard guard(servers);
    if (guard.is_poisoned())
        return support::fail("Could not read the local demo state.");
    // A reference to the slot itself, so the reset and the assignment below change what the next
    // call finds.
    auto& server = guard.value();
    if (server && server->is_running())
        return server->url();
    // Stops and joins a server whose thread has ended, so its port and thread are gone before a new one
    // starts.
    server.reset();

    if (resource_folder.empty())
        return support::fail(
            "Could not locate the bundled demo: the application's resource folder is unknown.");
    auto root = support::canonical_path(resource_folder / "demo");
    if (!root)
        return support::fail(
            "This installer does not contain the Hollowmere demo. Reinstall the latest version.");
    // Checked before anything is started, so an incomplete folder gives an error here instead of a
    // server answering 404 for its first page.
    if (!support::is_regular_file(*root / "index.html") ||
        !support::is_regular_file(*root / "demo-manifest.json"))
        return support::fail("The bundled Hollowmere demo is incomplete. Reinstall the latest version.");

    // The closure keeps its own copy of the path, since the local `root` ends with this call while
    // the server goes on; serve_demo's reference is to that copy.
    ServeFunction serve = [root = *root](support::Descriptor listener, const std::atomic<bool>& stop) {
        serve_demo(std::move(listener), root, stop);
    };
    DemoServer started = TRY(start_server(
        "hollowmere-demo", std::move(serve),
        ServerTexts{"Could not start the local demo: ", "Could not read the local demo address: "}));
    // Stored only once the start has succeeded; after a failure the slot stays empty and a later
    // call tries again.
    server = std::move(started);
    return server->url();
}

} // namespace servers
