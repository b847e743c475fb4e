// Sites and the routing of portal navigations: which addresses belong with the portal, and where a link, a
// new window or the page's own navigation goes.
#include "desktop/portal/site.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using desktop::portal::NavigationKind;
using desktop::portal::NavigationRoute;

// Runs tables of addresses through three functions that build on one another. site_of reduces an
// address to an optional site with a key, and is_same_site compares such a site with another
// address. route_navigation takes the portal's optional site and one navigation (target, kind,
// whether the user made a gesture, and the origin of the frame clicked in) and answers with a
// route: stay, load in the window, open outside or ignore. Nothing is kept between calls, so the
// rows do not depend on their order.
TEST(Site, IsTheRegistrableDomainOrTheHostAndPortOfAnAddress) {
    struct Case {
        const char* address;
        const char* key; // nullptr: no site
    };
    // A named host's key drops scheme and port, so 8443 vanishes from auth.example.org. IP
    // addresses and localhost names keep the port, filled in from the scheme when it is not
    // written: 80 for http, 443 for https. A mail address has a domain but still no site.
    const Case cases[] = {
        {"https://photos.example.org/album", "example.org"},
        {"https://auth.example.org:8443/", "example.org"},
        {"http://EXAMPLE.org", "example.org"},
        {"https://alice.github.io/", "alice.github.io"},       // a public suffix's own registrable domain
        {"https://deep.name.example.co.uk/", "example.co.uk"}, // a suffix of two labels
        {"http://nas.local:8080/", "nas.local"},
        {"http://127.0.0.1:8080/", "127.0.0.1:8080"},
        {"http://127.0.0.1/", "127.0.0.1:80"},
        {"https://127.0.0.1/", "127.0.0.1:443"},
        {"http://[::1]:9000/", "[::1]:9000"},
        {"http://localhost:3000/", "localhost:3000"},
        {"http://portal.localhost:3000/", "portal.localhost:3000"},
        {"mailto:someone@example.org", nullptr},
        {"file:///etc/passwd", nullptr},
        {"not an address", nullptr},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.address);
        auto site = desktop::portal::site_of(row.address);
        // A null key means the result must be empty; moving on here keeps such a row from reaching
        // the dereference below.
        if (!row.key) {
            EXPECT_FALSE(site);
            continue;
        }
        // ASSERT leaves the whole test when it fails, so an empty optional is not dereferenced, at
        // the price of skipping the remaining rows.
        ASSERT_TRUE(site);
        EXPECT_EQ(site->key, row.key);
    }
}

TEST(Site, ComparesNamesByDomainAndAddressesByHostAndPort) {
    struct Case {
        const char* portal;
        const char* other;
        bool same;
    };
    const Case cases[] = {
        {"https://photos.example.org/", "https://auth.example.org/login", true},
        {"https://photos.example.org/", "http://example.org/", true},
        {"https://photos.example.org/", "https://example.com/", false},
        {"https://alice.github.io/", "https://bob.github.io/", false},
        {"http://127.0.0.1:8080/", "http://127.0.0.1:8080/other", true},
        {"http://127.0.0.1:8080/", "http://127.0.0.1:8081/", false},
        {"http://127.0.0.1:8080/", "http://127.0.0.2:8080/", false},
        {"http://127.0.0.1/", "https://127.0.0.1/", false},
        {"http://localhost:3000/", "http://localhost:4000/", false},
    };
    for (const auto& row : cases) {
        // The first part is made a std::string because two C strings cannot be joined with +.
        SCOPED_TRACE(std::string(row.portal) + " / " + row.other);
        auto site = desktop::portal::site_of(row.portal);
        ASSERT_TRUE(site);
        EXPECT_EQ(desktop::portal::is_same_site(*site, row.other), row.same);
    }
}

TEST(RouteNavigation, SendsWhatTheUserAsksForOutsideAndKeepsThePagesOwnNavigationInside) {
    // The optional is passed on as it is, since route_navigation also accepts having no portal
    // site.
    const auto portal = desktop::portal::site_of("https://photos.example.org/");
    struct Case {
        const char* name;
        const char* target;
        NavigationKind kind;
        bool gesture;
        NavigationRoute route;
    };
    // The kind and the gesture decide together with the target. A clicked link or new window to
    // another site goes outside, while the page's own navigation to a web address stays even
    // across sites, because sign-in redirects and form posts depend on it. A mail address opened
    // by script needs a gesture, otherwise it is ignored. File addresses, in either letter case,
    // and the application's own page are refused even on a click. A new window within the site
    // gets LoadInWindow, where a plain link gets StayInWindow.
    const Case cases[] = {
        {"link within the site", "https://auth.example.org/", NavigationKind::LinkActivated, true,
         NavigationRoute::StayInWindow},
        {"link to another site", "https://news.example.com/", NavigationKind::LinkActivated, true,
         NavigationRoute::OpenOutside},
        {"mail link", "mailto:me@example.org", NavigationKind::LinkActivated, true,
         NavigationRoute::OpenOutside},
        {"telephone link in a new window", "tel:+123", NavigationKind::NewWindow, true,
         NavigationRoute::OpenOutside},
        {"script opening a mail link on a click", "mailto:me@example.org", NavigationKind::Other, true,
         NavigationRoute::OpenOutside},
        {"script opening a mail link by itself", "mailto:me@example.org", NavigationKind::Other, false,
         NavigationRoute::Ignore},
        {"new window within the site", "https://photos.example.org/item/2", NavigationKind::NewWindow, true,
         NavigationRoute::LoadInWindow},
        {"new window to another site", "https://news.example.com/", NavigationKind::NewWindow, true,
         NavigationRoute::OpenOutside},
        {"pop-up nobody asked for", "https://ads.example.com/", NavigationKind::NewWindow, false,
         NavigationRoute::Ignore},
        {"redirect to a sign-in host", "https://login.example.net/", NavigationKind::Other, false,
         NavigationRoute::StayInWindow},
        {"form post to another host", "https://login.example.net/post", NavigationKind::Other, true,
         NavigationRoute::StayInWindow},
        {"local file link", "file:///home/me/.ssh/id_ed25519", NavigationKind::LinkActivated, true,
         NavigationRoute::Ignore},
        {"local file by script", "FILE:///etc/passwd", NavigationKind::Other, true, NavigationRoute::Ignore},
        {"the application's page", "hollowmere://app/index.html", NavigationKind::LinkActivated, true,
         NavigationRoute::Ignore},
        {"blank frame", "about:blank", NavigationKind::Other, false, NavigationRoute::StayInWindow},
        {"blank new window", "about:blank", NavigationKind::NewWindow, true, NavigationRoute::Ignore},
        {"data address", "data:text/html,hello", NavigationKind::LinkActivated, true,
         NavigationRoute::StayInWindow},
    };
    // These rows leave out the fourth field, the clicked frame, and so cover navigations for which
    // no frame is known.
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(desktop::portal::route_navigation(portal, {row.target, row.kind, row.gesture}), row.route);
    }
}

// The frame the user clicked in, when the window saw the click: another site's frame keeps its own web links
// in the window (the frame follows them, or they become downloads that wait), while a portal frame's links
// to other sites still go out.
TEST(RouteNavigation, LinksClickedInAnotherSitesFrameStayWithThatFrame) {
    const auto portal = desktop::portal::site_of("https://photos.example.org/");
    struct Case {
        const char* name;
        const char* target;
        const char* clicked_in;
        NavigationRoute route;
    };
    // The frame is given as an origin, and "null" is how a sandboxed frame's opaque origin is
    // written. Frames are compared by site, not host: auth.example.org counts as a portal frame.
    // The exception covers web links only, so a mail link from another site's frame still gets
    // OpenOutside.
    const Case cases[] = {
        {"another site's frame, its own page", "https://maps.example.com/next", "https://maps.example.com",
         NavigationRoute::StayInWindow},
        {"another site's frame, a third site", "https://news.example.net/", "https://maps.example.com",
         NavigationRoute::StayInWindow},
        {"a sandboxed frame", "https://news.example.net/", "null", NavigationRoute::StayInWindow},
        {"another site's frame, a mail link (refused later)", "mailto:me@example.org",
         "https://maps.example.com", NavigationRoute::OpenOutside},
        {"a portal frame, another site", "https://news.example.com/", "https://photos.example.org",
         NavigationRoute::OpenOutside},
        {"a portal frame on a sign-in host, within the site", "https://photos.example.org/",
         "https://auth.example.org", NavigationRoute::StayInWindow},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(desktop::portal::route_navigation(
                      portal, {row.target, NavigationKind::LinkActivated, true, row.clicked_in}),
                  row.route);
    }
}

TEST(RouteNavigation, WithoutAPortalSiteEveryWebLinkIsOutside) {
    // With no site to compare against, no address can count as the portal's, so a clicked web link
    // goes out.
    EXPECT_EQ(desktop::portal::route_navigation(
                  std::nullopt, {"https://example.org/", NavigationKind::LinkActivated, true}),
              NavigationRoute::OpenOutside);
    // The page's own navigation does not depend on the site and still stays, so the window can
    // load a page at all.
    EXPECT_EQ(desktop::portal::route_navigation(std::nullopt,
                                                {"https://example.org/", NavigationKind::Other, false}),
              NavigationRoute::StayInWindow);
}

} // namespace
