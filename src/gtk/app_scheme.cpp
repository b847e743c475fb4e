// Serves the application scheme's app/ from the GResource bundle compiled into the executable. Only the two
// page assets are reachable: the bridge's scripts live in the same bundle but are injected, never served.
#include "gtk/app_scheme.h"

#include "desktop/identity.h"

#include <cstring>
#include <string>

namespace gtk {
namespace {

// Shared by app_uri, which builds addresses, and is_app_uri, which checks them, so the two cannot
// drift apart.
constexpr const char* app_host = "app";
constexpr const char* resource_prefix = "/org/hollowmere/Desktop/";

struct Asset {
    const char* path;
    const char* resource;
    const char* content_type;
};

// Paths are compared exactly, case included, so a new page file needs its own row here as well as
// a place in the bundle.
constexpr Asset page_assets[] = {
    {"/", "page/index.html", "text/html; charset=utf-8"},
    {"/index.html", "page/index.html", "text/html; charset=utf-8"},
    {"/icon.png", "page/icon.png", "image/png"},
};

const Asset* find_asset(const char* path) {
    for (const Asset& asset : page_assets) {
        if (std::strcmp(asset.path, path) == 0)
            return &asset;
    }
    return nullptr;
}

// WebKit does not take over the error, so it is freed here once the request has been finished with
// it.
void refuse(WebKitURISchemeRequest* request, GIOErrorEnum code, const char* message) {
    GError* error = g_error_new_literal(G_IO_ERROR, code, message);
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

// The data is the address of the view pointer, read afresh for each request, so a main window
// opened again is served without registering the scheme a second time.
void serve(WebKitURISchemeRequest* request, gpointer data) {
    auto** page_view = static_cast<WebKitWebView**>(data);
    // The null test comes first: otherwise a request without a view would equal an empty page_view
    // and be served.
    if (*page_view == nullptr || webkit_uri_scheme_request_get_web_view(request) != *page_view) {
        refuse(request, G_IO_ERROR_PERMISSION_DENIED,
               "The application's files are only shown in its own window.");
        return;
    }
    const char* path = webkit_uri_scheme_request_get_path(request);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    // The path alone is not enough: /index.html under a host other than app is in the table, yet
    // is_app_uri turns it away.
    const Asset* asset = is_app_uri(uri) && path ? find_asset(path) : nullptr;
    if (!asset) {
        refuse(request, G_IO_ERROR_NOT_FOUND, "There is no such file in the application.");
        return;
    }
    GError* error = nullptr;
    GBytes* bytes = embedded_resource(asset->resource, &error);
    if (!bytes) {
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_content_type(response, asset->content_type);
    // Without the header among explicit headers, the page's own fetch() of an asset sees no content type.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", asset->content_type);
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    webkit_uri_scheme_request_finish_with_response(request, response);
    // The response holds the stream and the stream holds the bytes, so these calls drop only the
    // local references.
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

} // namespace

std::string app_uri(std::string_view path) {
    // The slash is added here, so pass "index.html"; "/index.html" would give the path
    // //index.html, which find_asset does not match.
    return std::string(desktop::identity::app_scheme) + "://" + app_host + "/" + std::string(path);
}

// No destroy function is registered, so the pointer behind page_view must outlive the context's
// use of the scheme.
void register_app_scheme(WebKitWebContext* context, WebKitWebView** page_view) {
    webkit_web_context_register_uri_scheme(context, desktop::identity::app_scheme, serve, page_view, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, desktop::identity::app_scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, desktop::identity::app_scheme);
}

bool is_app_uri(const char* uri) {
    if (!uri)
        return false;
    GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
    if (!parsed)
        return false;
    const char* host = g_uri_get_host(parsed);
    // A port of -1 means none was given, so app:80 and user@app both fail. The path is not looked
    // at: an unknown file still passes, and find_asset decides. The host belongs to parsed, which
    // is therefore released only afterwards.
    bool ours = g_ascii_strcasecmp(g_uri_get_scheme(parsed), desktop::identity::app_scheme) == 0 && host &&
                g_ascii_strcasecmp(host, app_host) == 0 && g_uri_get_port(parsed) == -1 &&
                g_uri_get_userinfo(parsed) == nullptr;
    g_uri_unref(parsed);
    return ours;
}

// The caller owns the returned bytes and must unref them; on NULL, error is set when one was
// passed.
GBytes* embedded_resource(const char* path, GError** error) {
    std::string name = std::string(resource_prefix) + path;
    return g_resources_lookup_data(name.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, error);
}

} // namespace gtk
