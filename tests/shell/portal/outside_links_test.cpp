// Links that leave the portal window: which go out at once, which ask first and which open nothing, and the
// question the user is asked.
#include "shell/portal/outside_links.h"

#include <gtest/gtest.h>

namespace {

using shell::portal::OutsideDecision;

// Each row varies one or more of four inputs: the address, the page that started the link, the
// page on show and whether there was a click. The scheme only chooses between Go and Ask once the
// starter belongs to the portal's site and a click is present. That is why "x-evil:run" is Ask
// from the home page but Refuse from another site's frame or without a click.
TEST(DecideOutsideLink, LetsClickedWebMailAndPhoneLinksGoAsksForOtherSchemesAndRefusesOtherSites) {
    // The site is wider than this one host: a link started by auth.example.org still counts as the
    // portal's own.
    const auto portal = shell::portal::site_of("https://photos.example.org/");
    const char* home = "https://photos.example.org/home";
    const char* elsewhere = "https://ads.example.com/";
    struct Case {
        const char* name;
        // Kept as raw text, because a scheme must be recognised even where the rest does not
        // parse: "X-Evil:%zz run" still leads to Ask, while "nothing here" has no scheme and is
        // refused.
        const char* target;
        const char* referrer;
        const char* shown_page;
        bool clicked;
        OutsideDecision decision;
    };
    const Case cases[] = {
        {"web link to another site", "https://news.example.com/", home, home, true, OutsideDecision::Go},
        {"plain web link", "http://news.example.com/", home, home, true, OutsideDecision::Go},
        {"mail link", "mailto:me@example.org", home, home, true, OutsideDecision::Go},
        {"telephone link", "tel:+123", home, home, true, OutsideDecision::Go},
        {"scheme in capitals", "MAILTO:me@example.org", home, home, true, OutsideDecision::Go},
        {"mail link from a sign-in host of the site", "mailto:me@example.org", "https://auth.example.org/",
         home, true, OutsideDecision::Go},
        {"file share", "smb://nas/photos", home, home, true, OutsideDecision::Ask},
        {"secure shell files", "sftp://nas/photos", home, home, true, OutsideDecision::Ask},
        {"help browser", "ghelp:gnome-terminal", home, home, true, OutsideDecision::Ask},
        {"source view", "view-source:https://photos.example.org/", home, home, true, OutsideDecision::Ask},
        {"made-up scheme", "x-evil:run", home, home, true, OutsideDecision::Ask},
        {"made-up scheme the parser refuses", "X-Evil:%zz run", home, home, true, OutsideDecision::Ask},
        {"https portal page naming no starter", "smb://nas/photos", "", home, true, OutsideDecision::Ask},
        {"https portal page naming no starter, mail", "mailto:me@example.org", "", home, true,
         OutsideDecision::Go},
        {"another site's frame in a portal page, web", "https://news.example.com/", elsewhere, home, true,
         OutsideDecision::Refuse},
        {"another site's frame in a portal page, mail", "mailto:me@example.org", elsewhere, home, true,
         OutsideDecision::Refuse},
        {"another site's frame in a portal page, made-up scheme", "x-evil:run", elsewhere, home, true,
         OutsideDecision::Refuse},
        {"another site shown in the window", "mailto:me@example.org", elsewhere, elsewhere, true,
         OutsideDecision::Refuse},
        {"another site shown, naming no starter", "smb://nas/photos", "", elsewhere, true,
         OutsideDecision::Refuse},
        {"portal's script by itself, mail", "mailto:me@example.org", home, home, false,
         OutsideDecision::Refuse},
        {"portal's script by itself, made-up scheme", "x-evil:run", home, home, false,
         OutsideDecision::Refuse},
        {"no scheme at all", "nothing here", home, home, true, OutsideDecision::Refuse},
    };
    for (const auto& row : cases) {
        // Names the row in a failure message, since all rows share one expectation, which lets the
        // later rows run after a mismatch.
        SCOPED_TRACE(row.name);
        EXPECT_EQ(shell::portal::decide_outside_link(portal,
                                                     {row.target, row.referrer, row.shown_page, row.clicked}),
                  row.decision);
    }
}

// A clicked mail link with no named starter goes out in the table above, so here the missing site
// alone must be enough to refuse it.
TEST(DecideOutsideLink, WithoutAPortalSiteNothingGoesOut) {
    EXPECT_EQ(shell::portal::decide_outside_link(std::nullopt,
                                                 {"mailto:me@example.org", "", "https://example.org/", true}),
              OutsideDecision::Refuse);
}

TEST(OutsideQuestion, NamesTheProgramTheSchemeAndTheAddress) {
    auto question = shell::portal::outside_question("Files", "SMB://nas/photos");
    EXPECT_EQ(question.title, "Open this link with Files?");
    // The quoted scheme is lowercased, but the address on the second line keeps its spelling, so
    // the user sees exactly what will be opened.
    EXPECT_EQ(question.detail,
              "It is a \u201csmb:\u201d link, which Files opens outside Hollowmere:\nSMB://nas/photos");
}

} // namespace
