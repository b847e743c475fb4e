// Origins are compared as the URL parser serialises them: scheme, host and port (absent for the scheme's
// default).
#include "desktop/portal/new_windows.h"

#include "support/url.h"

namespace desktop::portal {
namespace {

bool is_web(const support::url::Url& url) {
    return (url.scheme == "http" || url.scheme == "https") && url.host && !url.host->empty();
}

std::string origin_of(const support::url::Url& url) {
    // Built by appending: GCC 12 at -O3 warns (-Wrestrict) about the inlined concatenation, wrongly.
    std::string origin = url.scheme;
    origin += "://";
    origin += *url.host;
    if (url.port) {
        origin += ':';
        origin += std::to_string(*url.port);
    }
    return origin;
}

// The path and query of a web address, without its fragment.
std::string path_of(const support::url::Url& url) {
    std::string_view href = url.href;
    auto authority = href.find("://");
    auto path = href.find('/', authority == std::string_view::npos ? 0 : authority + 3);
    if (path == std::string_view::npos)
        return "/";
    std::string_view rest = href.substr(path);
    return std::string(rest.substr(0, rest.find('#')));
}

} // namespace

bool wants_hidden_view(std::string_view target, bool clicked) {
    return clicked && (target.empty() || target == "about:blank");
}

HiddenViewRoute route_hidden_view(const std::optional<Site>& portal, std::string_view target,
                                  bool by_other_site) {
    if (target.empty() || target == "about:blank")
        return HiddenViewRoute::Wait;
    auto url = support::url::parse_url(target);
    if (!url || !is_web(*url))
        return HiddenViewRoute::Drop;
    if (portal && is_same_site(*portal, target))
        return HiddenViewRoute::LoadInPortalWindow;
    return by_other_site ? HiddenViewRoute::Drop : HiddenViewRoute::OpenOutside;
}

std::string referrer_for(std::string_view page, std::string_view target) {
    auto from = support::url::parse_url(page);
    auto to = support::url::parse_url(target);
    if (!from || !to || !is_web(*from) || !is_web(*to))
        return "";
    if (from->scheme == "https" && to->scheme == "http")
        return "";
    if (origin_of(*from) == origin_of(*to))
        return origin_of(*from) + path_of(*from);
    return origin_of(*from) + "/";
}

} // namespace desktop::portal
