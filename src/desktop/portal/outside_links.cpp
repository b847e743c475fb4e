// Scheme names are compared in lower case, as the URL parser gives them; an address it cannot parse still
// has the scheme before its first colon.
#include "desktop/portal/outside_links.h"

#include "support/url.h"

#include <algorithm>
#include <array>

namespace desktop::portal {
namespace {

// What a browser hands out without asking: the web, mail and telephone. Any other scheme starts a
// program the user may not expect (a file share, a help browser, whatever registered itself).
constexpr std::array<std::string_view, 4> schemes_without_question{"http", "https", "mailto", "tel"};

std::string scheme_of(std::string_view address) {
    if (auto url = support::url::parse_url(address))
        return url->scheme;
    auto colon = address.find(':');
    std::string scheme(address.substr(0, colon == std::string_view::npos ? 0 : colon));
    std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    return scheme;
}

} // namespace

OutsideDecision decide_outside_link(const std::optional<Site>& portal, const OutsideLink& link) {
    // A page's script by itself never starts another program.
    if (!link.clicked || !portal)
        return OutsideDecision::Refuse;
    std::string scheme = scheme_of(link.target);
    if (scheme.empty())
        return OutsideDecision::Refuse;
    bool plain = std::find(schemes_without_question.begin(), schemes_without_question.end(), scheme) !=
                 schemes_without_question.end();
    if (!link.clicked_in.empty()) {
        if (!is_same_site(*portal, link.clicked_in))
            return OutsideDecision::Refuse;
        return plain ? OutsideDecision::Go : OutsideDecision::Ask;
    }
    if (!plain)
        return OutsideDecision::Refuse;
    switch (starter_of(portal, link.referrer)) {
    case Starter::OtherSite:
        return OutsideDecision::Refuse;
    case Starter::Unknown:
        return is_same_site(*portal, link.shown_page) ? OutsideDecision::Go : OutsideDecision::Refuse;
    case Starter::PortalSite:
        break;
    }
    return OutsideDecision::Go;
}

OutsideQuestion outside_question(std::string_view application, std::string_view address) {
    return {"Open this link with " + std::string(application) + "?",
            "It is a \u201c" + scheme_of(address) + ":\u201d link, which " + std::string(application) +
                " opens outside Hollowmere:\n" + std::string(address)};
}

} // namespace desktop::portal
