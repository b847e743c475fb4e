// Links that leave the portal window: which go out at once, which ask first and which open nothing, and the
// question the user is asked.
#include "desktop/portal/outside_links.h"

#include <gtest/gtest.h>

namespace {

using desktop::portal::OutsideDecision;

TEST(DecideOutsideLink, LetsClickedWebMailAndPhoneLinksGoAsksForOtherSchemesAndRefusesOtherSites) {
    const auto portal = desktop::portal::site_of("https://photos.example.org/");
    const char* home = "https://photos.example.org/home";
    const char* own_frame = "https://photos.example.org";
    const char* elsewhere = "https://ads.example.com/";
    const char* other_frame = "https://ads.example.com";
    const char* unseen = "";
    struct Case {
        const char* name;
        const char* target;
        const char* referrer;
        const char* shown_page;
        bool clicked;
        const char* clicked_in;
        OutsideDecision decision;
    };
    const Case cases[] = {
        {"web link to another site", "https://news.example.com/", home, home, true, own_frame,
         OutsideDecision::Go},
        {"plain web link", "http://news.example.com/", home, home, true, own_frame, OutsideDecision::Go},
        {"mail link", "mailto:me@example.org", home, home, true, own_frame, OutsideDecision::Go},
        {"telephone link", "tel:+123", home, home, true, own_frame, OutsideDecision::Go},
        {"scheme in capitals", "MAILTO:me@example.org", home, home, true, own_frame, OutsideDecision::Go},
        {"mail link from a sign-in host of the site", "mailto:me@example.org", "https://auth.example.org/",
         home, true, "https://auth.example.org", OutsideDecision::Go},
        {"file share", "smb://nas/photos", home, home, true, own_frame, OutsideDecision::Ask},
        {"secure shell files", "sftp://nas/photos", home, home, true, own_frame, OutsideDecision::Ask},
        {"help browser", "ghelp:gnome-terminal", home, home, true, own_frame, OutsideDecision::Ask},
        {"source view", "view-source:https://photos.example.org/", home, home, true, own_frame,
         OutsideDecision::Ask},
        {"made-up scheme", "x-evil:run", home, home, true, own_frame, OutsideDecision::Ask},
        {"made-up scheme the parser refuses", "X-Evil:%zz run", home, home, true, own_frame,
         OutsideDecision::Ask},
        {"mail by a portal script run by a click", "mailto:me@example.org", home, home, true, unseen,
         OutsideDecision::Go},
        {"mail from an https portal page naming no starter", "mailto:me@example.org", "", home, true, unseen,
         OutsideDecision::Go},
        {"file share with no click seen on a link", "smb://nas/photos", home, home, true, unseen,
         OutsideDecision::Refuse},
        {"another site's frame, web", "https://news.example.com/", elsewhere, home, true, other_frame,
         OutsideDecision::Refuse},
        {"another site's frame, mail", "mailto:me@example.org", elsewhere, home, true, other_frame,
         OutsideDecision::Refuse},
        {"another site's frame sending no Referer, mail", "mailto:me@example.org", "", home, true,
         other_frame, OutsideDecision::Refuse},
        {"another site's frame sending no Referer, made-up scheme", "x-evil:run", "", home, true, other_frame,
         OutsideDecision::Refuse},
        {"a sandboxed frame", "x-evil:run", "", home, true, "null", OutsideDecision::Refuse},
        {"a script in another site's frame run by a click", "mailto:me@example.org", elsewhere, home, true,
         unseen, OutsideDecision::Refuse},
        {"another site shown in the window", "mailto:me@example.org", elsewhere, elsewhere, true, other_frame,
         OutsideDecision::Refuse},
        {"another site shown, naming no starter", "mailto:me@example.org", "", elsewhere, true, unseen,
         OutsideDecision::Refuse},
        {"portal's script by itself, mail", "mailto:me@example.org", home, home, false, unseen,
         OutsideDecision::Refuse},
        {"portal's script by itself, made-up scheme", "x-evil:run", home, home, false, unseen,
         OutsideDecision::Refuse},
        {"no scheme at all", "nothing here", home, home, true, own_frame, OutsideDecision::Refuse},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(desktop::portal::decide_outside_link(
                      portal, {row.target, row.referrer, row.shown_page, row.clicked, row.clicked_in}),
                  row.decision);
    }
}

TEST(DecideOutsideLink, WithoutAPortalSiteNothingGoesOut) {
    EXPECT_EQ(desktop::portal::decide_outside_link(
                  std::nullopt, {"mailto:me@example.org", "", "https://example.org/", true}),
              OutsideDecision::Refuse);
}

TEST(OutsideQuestion, NamesTheProgramTheSchemeAndTheAddress) {
    auto question = desktop::portal::outside_question("Files", "SMB://nas/photos");
    EXPECT_EQ(question.title, "Open this link with Files?");
    EXPECT_EQ(question.detail,
              "It is a \u201csmb:\u201d link, which Files opens outside Hollowmere:\nSMB://nas/photos");
}

} // namespace
