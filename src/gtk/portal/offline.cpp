// While our offline page is shown, each try only connects to the portal's host in the background: a try
// that finds it still down leaves the page in place (its reader keeps their place and focus) and counts down
// anew to a longer wait; once the host answers, the window loads the failed address, which our page keeps as
// its own. A port the engine refuses gets a page of its own and no retry.
#include "gtk/portal/offline.h"

#include "desktop/portal/pages.h"
#include "gtk/portal/state.h"

#include <string>

namespace gtk {
namespace {

desktop::portal::ReachFailure failure_of(const GError* error) {
    if (error->domain == G_IO_ERROR) {
        switch (error->code) {
        case G_IO_ERROR_CONNECTION_REFUSED:
            return desktop::portal::ReachFailure::Refused;
        case G_IO_ERROR_HOST_UNREACHABLE:
        case G_IO_ERROR_NETWORK_UNREACHABLE:
            return desktop::portal::ReachFailure::NoRoute;
        case G_IO_ERROR_TIMED_OUT:
            return desktop::portal::ReachFailure::TimedOut;
        default:
            return desktop::portal::ReachFailure::Other;
        }
    }
    if (error->domain == G_RESOLVER_ERROR)
        return desktop::portal::ReachFailure::NameNotFound;
    return desktop::portal::ReachFailure::Other;
}

// Long enough for a slow network, short enough that a host that swallows connections is tried again.
constexpr guint probe_timeout_seconds = 20;

void wait_for_next_try(WebKitWebView* view);

void on_probed(GObject* source, GAsyncResult* result, gpointer data) {
    GError* error = nullptr;
    GSocketConnection* connection =
        g_socket_client_connect_to_uri_finish(G_SOCKET_CLIENT(source), result, &error);
    // Cancelled: the window moved on or the view is gone, so it must not be touched.
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
        g_error_free(error);
        return;
    }
    auto* view = static_cast<WebKitWebView*>(data);
    PortalState& state = portal_state(view);
    g_clear_object(&state.probe);
    if (!connection) {
        g_error_free(error);
        wait_for_next_try(view);
        return;
    }
    g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
    g_object_unref(connection);
    state.offline = false;
    webkit_web_view_load_uri(view, state.failed_address.c_str());
}

void show_countdown(WebKitWebView* view, int seconds) {
    std::string script = desktop::portal::countdown_script(seconds);
    webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
}

void probe(WebKitWebView* view) {
    PortalState& state = portal_state(view);
    state.stop_retrying();
    show_countdown(view, 0);
    state.probe = g_cancellable_new();
    GSocketClient* client = g_socket_client_new();
    g_socket_client_set_timeout(client, probe_timeout_seconds);
    guint16 default_port = g_str_has_prefix(state.failed_address.c_str(), "https:") ? 443 : 80;
    g_socket_client_connect_to_uri_async(client, state.failed_address.c_str(), default_port, state.probe,
                                         on_probed, view);
    g_object_unref(client);
}

gboolean retry_by_itself(gpointer data) {
    auto* view = static_cast<WebKitWebView*>(data);
    portal_state(view).retry_source = 0;
    probe(view);
    return G_SOURCE_REMOVE;
}

void wait_for_next_try(WebKitWebView* view) {
    PortalState& state = portal_state(view);
    state.failures += 1;
    int delay = desktop::portal::retry_delay_seconds(state.failures);
    show_countdown(view, delay);
    state.retry_source = g_timeout_add_seconds(static_cast<guint>(delay), retry_by_itself, view);
}

void show_blocked_page(WebKitWebView* view, const std::string& address, const std::string& reason) {
    PortalState& state = portal_state(view);
    state.stop_retrying();
    state.secret.clear(); // no buttons on this page, so no secret either
    show_own_page(view, desktop::portal::blocked_page_html({address, reason}), address);
}

gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent, const char* uri, GError* error, gpointer) {
    // A load the user or a newer load stopped is no failure of the server.
    if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED))
        return FALSE;
    PortalState& state = portal_state(view);
    // The engine never connects to some ports; the server there can never be reached, so the page says so
    // once, in the engine's words, and does not retry.
    if (g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_CANNOT_USE_RESTRICTED_PORT)) {
        show_blocked_page(view, uri, error->message);
        return TRUE;
    }
    // Policy outcomes (a download, an address handed to another program) leave the page as it is.
    if (error->domain == WEBKIT_POLICY_ERROR || error->domain == WEBKIT_DOWNLOAD_ERROR)
        return TRUE;
    state.stop_retrying();
    state.failures += 1;
    int delay = desktop::portal::retry_delay_seconds(state.failures);
    desktop::portal::OfflinePage page{
        uri, desktop::portal::reach_failure_words(failure_of(error), error->message), delay,
        action_link(state, "retry"), action_link(state, "change-address")};
    show_own_page(view, desktop::portal::offline_page_html(page), uri);
    state.offline = true;
    state.retry_source = g_timeout_add_seconds(static_cast<guint>(delay), retry_by_itself, view);
    return TRUE;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
    PortalState& state = portal_state(view);
    const char* shown = webkit_web_view_get_uri(view);
    if (event == WEBKIT_LOAD_STARTED) {
        state.started_address = shown ? shown : "";
        return;
    }
    if (event != WEBKIT_LOAD_COMMITTED)
        return;
    // WebKitGTK 2.50 answers a refused port with an empty page and no load-failed at all.
    if (!state.own_page_loading && g_strcmp0(shown, "about:blank") == 0 &&
        desktop::portal::is_blocked_port_address(state.started_address)) {
        show_blocked_page(view, state.started_address, std::string(desktop::portal::blocked_port_reason));
        return;
    }
    if (state.own_page_loading) {
        state.own_page_loading = false;
        state.showing_own_page = true;
        return;
    }
    // A page of the server arrived: the server is back, or the user went elsewhere.
    state.showing_own_page = false;
    state.offline = false;
    state.failures = 0;
    state.stop_retrying();
    state.forget_question();
}

} // namespace

void attach_offline_recovery(WebKitWebView* view) {
    g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), nullptr);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
}

void retry_now(WebKitWebView* view) {
    PortalState& state = portal_state(view);
    if (state.offline) {
        probe(view);
        return;
    }
    state.stop_retrying();
    if (!state.failed_address.empty())
        webkit_web_view_load_uri(view, state.failed_address.c_str());
}

} // namespace gtk
