// Whose request it is: a gesture the user gave a frame of another site never counts as the user's request
// to the portal window.
#include "desktop/portal/frames.h"

#include <gtest/gtest.h>

namespace {

TEST(GestureCounts, OnlyWhenTheUserActedLastInAFrameOfThePortalsSite) {
    const auto portal = desktop::portal::site_of("https://photos.example.org/");
    struct Case {
        const char* name;
        bool gesture;
        const char* acted_in;
        bool counts;
    };
    const Case cases[] = {
        {"the portal's own page", true, "https://photos.example.org", true},
        {"a frame of the same site on another host", true, "https://auth.example.org", true},
        {"a frame of another site", true, "https://maps.example.com", false},
        {"a sandboxed frame", true, "null", false},
        {"the same host over plain http", true, "http://photos.example.org", true},
        {"no action seen: the engine's word stands", true, "", true},
        {"no gesture at all", false, "https://photos.example.org", false},
        {"no gesture, no action", false, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(desktop::portal::gesture_counts(portal, c.gesture, c.acted_in), c.counts);
    }
}

TEST(GestureCounts, WithoutAPortalSiteEveryFrameIsAnotherSites) {
    EXPECT_FALSE(desktop::portal::gesture_counts(std::nullopt, true, "https://photos.example.org"));
    EXPECT_TRUE(desktop::portal::gesture_counts(std::nullopt, true, ""));
    EXPECT_TRUE(desktop::portal::is_other_site(std::nullopt, "https://photos.example.org"));
    EXPECT_FALSE(desktop::portal::is_other_site(std::nullopt, ""));
}

TEST(IsOtherSite, ComparesSitesNotHosts) {
    const auto portal = desktop::portal::site_of("http://127.0.0.1:8080/");
    struct Case {
        const char* origin;
        bool other;
    };
    const Case cases[] = {
        {"http://127.0.0.1:8080", false},
        {"http://127.0.0.1:8080/page", false},
        {"http://127.0.0.2:8080", true},
        {"http://127.0.0.1:9090", true},
        {"null", true},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.origin);
        EXPECT_EQ(desktop::portal::is_other_site(portal, c.origin), c.other);
    }
}

} // namespace
