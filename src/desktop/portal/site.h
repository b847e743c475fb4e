// Which addresses belong with the portal, and where a navigation in the portal window should go. A site is a
// registrable domain (auth.example.org belongs with photos.example.org), or for an IP address or a name
// without a public suffix, exactly that host and port.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace desktop::portal {

struct Site {
    // "example.org" for a domain, "127.0.0.1:8080" or "[::1]:443" for an address compared by host and port.
    std::string key;
};

// The site of a web address (http or https); nullopt for anything else.
std::optional<Site> site_of(std::string_view address);

bool is_same_site(const Site& site, std::string_view address);

enum class NavigationKind {
    LinkActivated, // the user followed a link
    NewWindow,     // target=_blank, window.open
    Other,         // redirects, form posts, script, reload, history
};

struct Navigation {
    std::string_view target;
    NavigationKind kind;
    bool user_gesture;
    // The origin of the frame whose link the user clicked, when the window saw the click; empty otherwise.
    std::string_view clicked_in = {};
};

enum class NavigationRoute {
    StayInWindow, // let the view go on as it would
    LoadInWindow, // a new-window request that the portal window itself should show
    OpenOutside,  // hand the address to the system's default handler; the portal stays put
    Ignore,       // drop it: nothing in the window changes and nothing is opened
};

// Where `navigation` goes, given the portal's site. Without a known site every web address is outside.
NavigationRoute route_navigation(const std::optional<Site>& portal, const Navigation& navigation);

// Who started a request, as far as the engine tells. The engine names the page that started a request only
// through the Referer it sends; a page may send none (its referrer policy, or an https page asking for
// anything that is not https), and then who started it is unknown.
enum class Starter {
    PortalSite, // a page of the portal's own site
    OtherSite,  // a page of any other site
    Unknown,    // no Referer
};

// `referrer` is the Referer header, empty when there was none.
Starter starter_of(const std::optional<Site>& portal, std::string_view referrer);

// The host of `address` as the user would recognise it, with its port when it is not the scheme's
// default: "photos.example.org", "127.0.0.1:8080". Names are shown in their ASCII form, so a name made of
// look-alike letters shows as what it is. nullopt for anything but a web address.
std::optional<std::string> host_words(std::string_view address);

} // namespace desktop::portal
