// Sites through the Public Suffix List (libpsl's built-in copy, so nothing is read or fetched at run time).
#include "desktop/portal/site.h"

#include "desktop/identity.h"
#include "support/url.h"

#include <libpsl.h>

namespace desktop::portal {
namespace {

bool is_web_scheme(std::string_view scheme) {
    return scheme == "http" || scheme == "https";
}

// Schemes a page uses for its own content: they never leave the window and never reach another program.
bool is_page_internal_scheme(std::string_view scheme) {
    return scheme == "about" || scheme == "data" || scheme == "blob" || scheme == "javascript";
}

// Local files and our own application page are never handed out at a page's request: a web page must not
// be able to make the desktop open something on this computer.
bool is_local_scheme(std::string_view scheme) {
    return scheme == "file" || scheme == identity::app_scheme;
}

std::optional<std::string_view> scheme_of(std::string_view address) {
    auto colon = address.find(':');
    if (colon == std::string_view::npos || colon == 0)
        return std::nullopt;
    return address.substr(0, colon);
}

} // namespace

std::optional<Site> site_of(std::string_view address) {
    auto url = support::url::parse_url(address);
    if (!url || !is_web_scheme(url->scheme) || !url->host || url->host->empty())
        return std::nullopt;
    const std::string& host = *url->host;
    auto by_host_and_port = [&] {
        return Site{host + ":" + std::to_string(*support::url::effective_port(*url))};
    };
    if (url->host_is_ip_address)
        return by_host_and_port();
    // A name with no registrable domain (a public suffix itself, "localhost") stands for itself alone.
    const char* domain = psl_registrable_domain(psl_builtin(), host.c_str());
    if (!domain || host == "localhost" || host.ends_with(".localhost"))
        return by_host_and_port();
    return Site{domain};
}

bool is_same_site(const Site& site, std::string_view address) {
    auto other = site_of(address);
    return other && other->key == site.key;
}

NavigationRoute route_navigation(const std::optional<Site>& portal, const Navigation& navigation) {
    // Scheme names are case-insensitive; the parser gives them in lower case.
    auto parsed = support::url::parse_url(navigation.target);
    std::string scheme = parsed ? parsed->scheme : std::string(scheme_of(navigation.target).value_or(""));
    if (is_page_internal_scheme(scheme))
        return navigation.kind == NavigationKind::NewWindow ? NavigationRoute::Ignore
                                                            : NavigationRoute::StayInWindow;
    if (is_local_scheme(scheme))
        return NavigationRoute::Ignore;
    if (!parsed)
        return navigation.kind == NavigationKind::Other ? NavigationRoute::StayInWindow
                                                        : NavigationRoute::Ignore;
    if (!is_web_scheme(scheme)) {
        // mailto:, tel:, magnet: and the like belong to other programs, when the user asked for them.
        bool asked = navigation.kind != NavigationKind::Other || navigation.user_gesture;
        return asked ? NavigationRoute::OpenOutside : NavigationRoute::Ignore;
    }
    bool inside = portal && is_same_site(*portal, navigation.target);
    // A link clicked in a frame of another site (a map, a video, a shared file) is that frame's business, as
    // in any browser: it goes on in the window, and never reaches another program.
    bool in_other_frame =
        !navigation.clicked_in.empty() && !(portal && is_same_site(*portal, navigation.clicked_in));
    switch (navigation.kind) {
    case NavigationKind::LinkActivated:
        return inside || in_other_frame ? NavigationRoute::StayInWindow : NavigationRoute::OpenOutside;
    case NavigationKind::NewWindow:
        // A pop-up to another site that the user did not ask for opens nowhere.
        if (inside)
            return NavigationRoute::LoadInWindow;
        return navigation.user_gesture ? NavigationRoute::OpenOutside : NavigationRoute::Ignore;
    case NavigationKind::Other:
        // Sign-in pages on another host, form posts and redirects keep working inside the window.
        return NavigationRoute::StayInWindow;
    }
    return NavigationRoute::StayInWindow;
}

Starter starter_of(const std::optional<Site>& portal, std::string_view referrer) {
    if (referrer.empty())
        return Starter::Unknown;
    return portal && is_same_site(*portal, referrer) ? Starter::PortalSite : Starter::OtherSite;
}

std::optional<std::string> host_words(std::string_view address) {
    auto url = support::url::parse_url(address);
    if (!url || !is_web_scheme(url->scheme) || !url->host || url->host->empty())
        return std::nullopt;
    if (url->port)
        return *url->host + ":" + std::to_string(*url->port);
    return *url->host;
}

} // namespace desktop::portal
