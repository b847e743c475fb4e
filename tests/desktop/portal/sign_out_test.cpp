// Which stored-data records belong to a portal the person signs out of, and the question they are asked.
#include "desktop/portal/sign_out.h"

#include <gtest/gtest.h>

namespace {

// Checks the two decisions behind signing out. A stored record is matched to the portal's address
// by host alone, ignoring port, path and letter case, and it may name the host itself or a parent
// domain. The question, in contrast, shows the port.
TEST(HoldsPortalData, MatchesTheHostOrItsDomainAndNothingElse) {
    struct Case {
        const char* record;
        const char* address;
        bool holds;
    };
    // A parent domain must end at a dot: "example.org" covers photos.example.org, while
    // "ample.org" is only a textual ending, and "0.0.1" is no parent of an IP address. IPv6
    // records match with or without brackets. An empty record or an address without a web host
    // matches nothing.
    const Case cases[] = {
        {"127.0.0.1", "http://127.0.0.1:8080/", true},
        {"127.0.0.1", "http://127.0.0.1/photos", true},
        {"127.0.0.2", "http://127.0.0.1:8080/", false},
        {"0.0.1", "http://127.0.0.1:8080/", false},
        {"::1", "http://[::1]:8080/", true},
        {"[::1]", "http://[::1]:8080/", true},
        {"example.org", "https://photos.example.org/", true},
        {"photos.example.org", "https://photos.example.org/", true},
        {"EXAMPLE.org", "https://Photos.Example.ORG/", true},
        {"ample.org", "https://photos.example.org/", false},
        {"other.example.org", "https://photos.example.org/", false},
        {"example.org.evil.test", "https://photos.example.org/", false},
        {"localhost", "http://localhost:3000/", true},
        {"", "http://localhost:3000/", false},
        {"Local files", "file:///home/someone/", false},
        {"example.org", "not an address", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(desktop::portal::holds_portal_data(c.record, c.address), c.holds)
            << c.record << " / " << c.address;
}

TEST(SignOutQuestion, NamesTheHostWithItsPort) {
    // The path is dropped from the name, but the port stays, since it tells apart portals on one
    // machine.
    auto words = desktop::portal::sign_out_question("http://127.0.0.1:8080/portal");
    EXPECT_EQ(words.title, "Also sign out of 127.0.0.1:8080?");
    EXPECT_EQ(words.detail,
              "Hollowmere keeps you signed in to your portal. Signing out removes the cookies and "
              "other data 127.0.0.1:8080 stored on this computer.");
}

} // namespace
