// New windows of portal pages: which get a view that is never shown, where its first navigation goes, and
// the Referer a same-site new window is loaded with.
#include "desktop/portal/new_windows.h"

#include <gtest/gtest.h>

namespace {

using desktop::portal::HiddenViewRoute;

TEST(WantsHiddenView, OnlyAnEmptyWindowThatAClickAskedFor) {
    struct Case {
        const char* target;
        bool clicked;
        bool hidden;
    };
    const Case cases[] = {
        {"", true, true},
        {"about:blank", true, true},
        {"", false, false},
        {"about:blank", false, false},
        {"https://photos.example.org/files", true, false},
        {"about:srcdoc", true, false},
        {"javascript:void(0)", true, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(desktop::portal::wants_hidden_view(c.target, c.clicked), c.hidden)
            << c.target << " " << c.clicked;
}

// A view another site's frame opened (the last column) sends nothing out.
TEST(RouteHiddenView, PortalAddressesLoadInTheWindowOtherSitesGoOutTheRestIsDropped) {
    const auto portal = desktop::portal::site_of("https://photos.example.org/");
    using enum HiddenViewRoute;
    struct Case {
        const char* target;
        HiddenViewRoute route;
        HiddenViewRoute by_other_site;
    };
    const Case cases[] = {
        {"about:blank", Wait, Wait},
        {"", Wait, Wait},
        {"https://photos.example.org/files/download/notes.txt", LoadInPortalWindow, LoadInPortalWindow},
        {"https://auth.example.org/sign-in", LoadInPortalWindow, LoadInPortalWindow},
        {"http://photos.example.org/", LoadInPortalWindow, LoadInPortalWindow},
        {"https://news.example.com/", OpenOutside, Drop},
        {"file:///etc/passwd", Drop, Drop},
        {"data:text/html,hello", Drop, Drop},
        {"blob:https://photos.example.org/0d3f", Drop, Drop},
        {"hollowmere://app/index.html", Drop, Drop},
        {"mailto:someone@example.org", Drop, Drop},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        EXPECT_EQ(desktop::portal::route_hidden_view(portal, c.target), c.route);
        EXPECT_EQ(desktop::portal::route_hidden_view(portal, c.target, true), c.by_other_site);
    }
    EXPECT_EQ(desktop::portal::route_hidden_view(std::nullopt, "https://photos.example.org/"), OpenOutside);
}

TEST(ReferrerFor, SendsWhatABrowserSendsByDefault) {
    struct Case {
        const char* page;
        const char* target;
        const char* referrer;
    };
    const Case cases[] = {
        {"http://127.0.0.1:8888/tree/notes?sort=name#top", "http://127.0.0.1:8888/files/a.txt",
         "http://127.0.0.1:8888/tree/notes?sort=name"},
        {"https://user:secret@photos.example.org/album", "https://photos.example.org/get",
         "https://photos.example.org/album"},
        {"https://photos.example.org/album", "https://auth.example.org/get", "https://photos.example.org/"},
        {"http://127.0.0.1:8888/tree", "http://127.0.0.1:9999/get", "http://127.0.0.1:8888/"},
        {"http://photos.example.org/album", "https://photos.example.org/get", "http://photos.example.org/"},
        {"https://photos.example.org/album", "http://photos.example.org/get", ""},
        {"about:blank", "https://photos.example.org/get", ""},
        {"hollowmere://app/index.html", "https://photos.example.org/get", ""},
        {"https://photos.example.org:8443", "https://photos.example.org:8443/get",
         "https://photos.example.org:8443/"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(desktop::portal::referrer_for(c.page, c.target), c.referrer)
            << c.page << " -> " << c.target;
}

} // namespace
