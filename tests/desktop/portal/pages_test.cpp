// The portal window's own pages: exact texts, escaping, the retry schedule and the words for each failure.
#include "desktop/portal/pages.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

// Renders each portal page from fixed inputs and searches the HTML for exact fragments, so a test
// pins the wording and markup it names while the rest of the page may change. The search is a
// plain, case-sensitive substring match, so quotes, entities and spaces in a fragment must agree
// byte for byte. Absence checks go beside the presence checks to show that an offer is left out or
// that markup in an address did not survive. Functions that return only words, seconds or a script
// are compared whole. The tests share no state, and only the style test reads a file.
bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

TEST(RetryDelay, StartsAtTwoSecondsAndDoublesUpToThirty) {
    // The index is the failure count less one: the first failure waits 2 seconds and the fourth
    // 16, while the fifth would double to 32 and is held at 30.
    const int expected[] = {2, 4, 8, 16, 30, 30, 30};
    for (int failures = 1; failures <= 7; ++failures)
        EXPECT_EQ(desktop::portal::retry_delay_seconds(failures), expected[failures - 1]) << failures;
    // A portal can stay away for days, so a very large count must still give the cap; doubling a
    // thousand times without stopping early would overflow an int.
    EXPECT_EQ(desktop::portal::retry_delay_seconds(1000), 30);
}

TEST(HtmlEscaped, EscapesEveryCharacterThatCouldLeaveTextOrAnAttribute) {
    // The input holds all five special characters. An ampersand must not be escaped after the
    // others, or the one in &lt; would turn into &amp;lt; and show as text.
    EXPECT_EQ(desktop::portal::html_escaped(R"(<a href="x" onclick='y'>&</a>)"),
              "&lt;a href=&quot;x&quot; onclick=&#39;y&#39;&gt;&amp;&lt;/a&gt;");
}

TEST(OfflinePage, SaysWhereAndWhyAndOffersTryAgain) {
    // The braces fill the page's fields by position: address, reason, seconds until the retry,
    // link for trying again, link for changing the address. A refused connection has words of its
    // own, so the detail "ignored" does not appear in them.
    std::string html = desktop::portal::offline_page_html(
        {"http://127.0.0.1:8080/<b>",
         desktop::portal::reach_failure_words(desktop::portal::ReachFailure::Refused, "ignored"), 4,
         "hollowmere-portal:retry?abc", ""});
    EXPECT_TRUE(contains(html, "<h1>Can&#39;t reach your portal at http://127.0.0.1:8080/&lt;b&gt;</h1>"));
    EXPECT_TRUE(
        contains(html, "<p>The server refused the connection: nothing is answering at this address.</p>"));
    EXPECT_TRUE(contains(html, "Trying again by itself in 4 seconds."));
    EXPECT_TRUE(contains(html, R"(href="hollowmere-portal:retry?abc">Try again</a>)"));
    // This searches the whole page, so it also fails if the page's own markup ever uses a bare b
    // element.
    EXPECT_FALSE(contains(html, "<b>"));
    // The last field was empty, and an empty link leaves the offer out instead of giving a link
    // that leads nowhere.
    EXPECT_FALSE(contains(html, "Change address"));
}

TEST(OfflinePage, CountsDownToTheRetryAndOffersToChangeTheAddress) {
    std::string html =
        desktop::portal::offline_page_html({"http://127.0.0.1:8080/", "Refused.", 4,
                                            "hollowmere-portal:retry?abc", "hollowmere-portal:change?abc"});
    // The paragraph already carries the first count, 4, before the script has run.
    EXPECT_TRUE(
        contains(html, R"(<p class="muted" id="countdown">Trying again by itself in 4 seconds.</p>)"));
    EXPECT_TRUE(contains(html,
                         "const lines = ['Trying again by itself in 3 seconds.', 'Trying again by itself in "
                         "2 seconds.', 'Trying again by itself in 1 second.', 'Trying again now.'];"));
    EXPECT_TRUE(
        contains(html, R"(id="change-address" href="hollowmere-portal:change?abc">Change address</a>)"));
}

TEST(OfflinePage, FocusesTryAgainAndCountsDownAnewOnTheSamePage) {
    std::string html =
        desktop::portal::offline_page_html({"http://127.0.0.1:8080/", "Refused.", 2, "x:y", ""});
    // With the focus on the link, a keyboard user can press Enter at once without tabbing to it.
    EXPECT_TRUE(contains(html, "document.getElementById('retry').focus();"));
    // The page puts this function on window so that a script run later, the one from
    // countdown_script, can reach it and start a new countdown without loading the page again.
    EXPECT_TRUE(contains(html, "window.hollowmereCountDown = (next) =>"));
    // The check before the call makes the script do nothing on a page that lacks the function,
    // where a bare call would throw. Unlike the page's own list, this one begins with the full
    // count, 2, because the paragraph is not rendered anew and has to be given its first line too.
    EXPECT_EQ(
        desktop::portal::countdown_script(2),
        R"(window.hollowmereCountDown && window.hollowmereCountDown(["Trying again by itself in 2 seconds.",)"
        R"("Trying again by itself in 1 second.","Trying again now."]);)");
    // With no wait left the list still has one entry, so the paragraph has something to show.
    EXPECT_EQ(desktop::portal::countdown_script(0),
              R"(window.hollowmereCountDown && window.hollowmereCountDown(["Trying again now."]);)");
}

TEST(RetryCountdownWords, CountTheSecondsLeftInTheSingularForOne) {
    struct Case {
        int seconds;
        const char* words;
    };
    // One second is the only count with the singular word. Zero and below read as happening now,
    // so a countdown that runs past its end cannot show a negative number.
    const Case cases[] = {
        {30, "Trying again by itself in 30 seconds."},
        {4, "Trying again by itself in 4 seconds."},
        {2, "Trying again by itself in 2 seconds."},
        {1, "Trying again by itself in 1 second."},
        {0, "Trying again now."},
        {-1, "Trying again now."},
    };
    for (const auto& row : cases)
        EXPECT_EQ(desktop::portal::retry_countdown_words(row.seconds), row.words) << row.seconds;
}

TEST(BlockedPage, GivesTheEnginesReasonAndNeitherRetriesNorOffersTo) {
    // Both fields carry a tag, because the address and the engine's reason are each put into the
    // page and each need escaping.
    std::string html = desktop::portal::blocked_page_html(
        {"http://127.0.0.1:6000/<i>", "Not allowed to use restricted network port <x>"});
    EXPECT_TRUE(contains(html, "<h1>Can&#39;t open your portal at http://127.0.0.1:6000/&lt;i&gt;</h1>"));
    EXPECT_TRUE(contains(html, "<p id=\"reason\">Not allowed to use restricted network port &lt;x&gt;</p>"));
    EXPECT_TRUE(contains(html, "The web engine never connects to this port, so trying again will not help. "
                               "Serve the portal on another port and open it from there."));
    // The advice above itself says "trying again", so these searches are kept narrow: the first is
    // the link's label up to its closing tag, the second the start of the countdown line.
    EXPECT_FALSE(contains(html, "Try again<"));
    EXPECT_FALSE(contains(html, "Trying again by itself"));
    // Nothing counts down here, so the page needs no script at all.
    EXPECT_FALSE(contains(html, "<script"));
    EXPECT_FALSE(contains(html, "<i>"));
}

TEST(BlockedPortAddress, IsAWebAddressOnAPortTheEngineNeverConnectsTo) {
    struct Case {
        const char* address;
        bool blocked;
    };
    // The port alone does not decide: 6000 is blocked under http but not under ftp, which is no
    // web address. An address without a port counts as open, and text that is not an address gives
    // false instead of an error.
    const Case cases[] = {
        {"http://127.0.0.1:6000/", true},    {"https://nas.local:6666/x", true},
        {"http://127.0.0.1:10080/", true},   {"http://127.0.0.1:25/", true},
        {"http://127.0.0.1:8080/", false},   {"http://127.0.0.1/", false},
        {"https://example.org:443/", false}, {"ftp://127.0.0.1:6000/", false},
        {"not an address", false},
    };
    for (const auto& row : cases)
        EXPECT_EQ(desktop::portal::is_blocked_port_address(row.address), row.blocked) << row.address;
}

// The portal window's pages wear the application page's colours, light and dark, and its monospace face: a
// token changed in the page's stylesheet reaches them with the next build.
// Each page says its language, so a screen reader reads it with the right voice.
TEST(PortalPages, TakeTheirColoursAndTypeFromThePageTokensAndSayTheirLanguage) {
    // The stylesheet is read from the source tree while the test runs and compared with the copy
    // the pages carry, so a build older than the stylesheet fails here.
    std::ifstream file(std::string(HOLLOWMERE_SOURCE_DIR) + "/src/page/tokens.css");
    std::stringstream tokens;
    tokens << file.rdbuf();
    // If the file could not be opened the text would be empty, and the search below would shrink
    // to a bare style tag and pass without comparing anything. Asserting one known token stops the
    // test first.
    ASSERT_TRUE(contains(tokens.str(), "--font-mono:"));
    std::string offline =
        desktop::portal::offline_page_html({"http://127.0.0.1:8080/", "Refused.", 2, "x:y", ""});
    // Every field is left at its default, so the page must also render with no host, reasons or
    // links.
    std::string certificate = desktop::portal::certificate_page_html({});
    std::string blocked = desktop::portal::blocked_page_html({"http://127.0.0.1:6000/", "Blocked."});
    for (const std::string& html : {offline, certificate, blocked}) {
        // The tokens must follow the opening style tag directly and unchanged, so they cannot be
        // escaped or reformatted on the way in.
        EXPECT_TRUE(contains(html, "<style>" + tokens.str()));
        EXPECT_TRUE(contains(html, "font: 13px/1.5 var(--font-mono)"));
        // The doctype has to be the very first text, since browsers fall back to quirks mode
        // without it.
        EXPECT_TRUE(html.starts_with("<!doctype html><html lang=\"en\">"));
    }
}

TEST(ReachFailureWords, NameEachFailureAndPassOtherErrorsOn) {
    using desktop::portal::ReachFailure;
    EXPECT_EQ(desktop::portal::reach_failure_words(ReachFailure::NoRoute, ""),
              "There is no network route to the server.");
    EXPECT_EQ(desktop::portal::reach_failure_words(ReachFailure::NameNotFound, ""),
              "The server's name could not be found.");
    EXPECT_EQ(desktop::portal::reach_failure_words(ReachFailure::TimedOut, ""),
              "The server did not answer in time.");
    // Other is the kind without a sentence of its own: the detail passes through unchanged, and
    // the next check shows the general sentence that stands in when the detail is empty.
    EXPECT_EQ(desktop::portal::reach_failure_words(ReachFailure::Other, "Socket I/O timed out"),
              "Socket I/O timed out");
    EXPECT_EQ(desktop::portal::reach_failure_words(ReachFailure::Other, ""), "The connection failed.");
}

TEST(CertificateProblemWords, TellSelfSignedFromUnknownAuthorityAndListTheRest) {
    desktop::portal::CertificateProblems self_signed;
    // Both flags are set, yet only the self-signed sentence is expected: the more exact reason
    // replaces the unknown authority one. The remaining problems follow in a fixed order, host
    // before expiry.
    self_signed.unknown_authority = self_signed.self_signed = true;
    self_signed.wrong_host = self_signed.expired = true;
    EXPECT_EQ(desktop::portal::certificate_problem_words(self_signed),
              (std::vector<std::string>{"It is self-signed: no certificate authority vouches for it.",
                                        "It was issued for a different host name.", "It has expired."}));
    desktop::portal::CertificateProblems unknown;
    unknown.unknown_authority = true;
    EXPECT_EQ(desktop::portal::certificate_problem_words(unknown),
              (std::vector<std::string>{"It is signed by an authority this computer does not know."}));
    // With no flag set the list still holds one sentence, so the page does not warn without giving
    // a reason.
    EXPECT_EQ(desktop::portal::certificate_problem_words({}),
              (std::vector<std::string>{"It could not be checked."}));
}

TEST(CertificatePage, NamesHostReasonAndFingerprintWithCancelFirstAndFocused) {
    // The fields are host, reasons, fingerprint, the fingerprint trusted before, trust link and
    // cancel link. Having no earlier fingerprint selects the "is not trusted" heading.
    std::string html = desktop::portal::certificate_page_html({"nas.local",
                                                               {"It has expired."},
                                                               "AB:CD",
                                                               std::nullopt,
                                                               "hollowmere-portal:trust?s",
                                                               "hollowmere-portal:cancel?s"});
    EXPECT_TRUE(contains(html, "<h1>The certificate of nas.local is not trusted</h1>"));
    EXPECT_TRUE(contains(html, "<p>It has expired.</p>"));
    EXPECT_TRUE(contains(html, R"(<code id="fingerprint">AB:CD</code>)"));
    auto cancel = html.find(">Cancel</a>");
    auto trust = html.find(">Trust this certificate for nas.local</a>");
    // Both must be found before their positions are compared: npos is the largest value, so a
    // missing trust link would pass as coming after Cancel.
    ASSERT_NE(cancel, std::string::npos);
    ASSERT_NE(trust, std::string::npos);
    EXPECT_LT(cancel, trust);
    // Pressing Enter as soon as the page appears therefore cancels and does not trust.
    EXPECT_TRUE(contains(html, "document.getElementById('cancel').focus()"));
    EXPECT_FALSE(contains(html, "trusted-fingerprint"));
}

TEST(CertificatePage, ForAChangedCertificateShowsBothFingerprints) {
    // A value in the fourth field means another certificate was trusted for this host, which
    // changes the heading and adds the old fingerprint beside the new one.
    std::string html = desktop::portal::certificate_page_html(
        {"nas.local",
         {"It is self-signed: no certificate authority vouches for it."},
         "NE:W1",
         "OL:D1",
         "",
         "c"});
    EXPECT_TRUE(contains(html, "<h1>The certificate of nas.local has changed</h1>"));
    EXPECT_TRUE(contains(html, R"(<code id="trusted-fingerprint">OL:D1</code>)"));
    EXPECT_TRUE(contains(html, R"(<code id="fingerprint">NE:W1</code>)"));
    // Without a trust link (not the portal's site) the page only tells.
    EXPECT_FALSE(contains(html, "Trust this certificate"));
}

TEST(CertificatePage, EscapesTheHost) {
    // A trust link is given so that its label, which repeats the host, is on the page and gets
    // checked as well.
    std::string html = desktop::portal::certificate_page_html({"<x>", {}, "", std::nullopt, "t", "c"});
    EXPECT_TRUE(contains(html, "Trust this certificate for &lt;x&gt;"));
    EXPECT_FALSE(contains(html, "<x>"));
}

TEST(DeclinedCertificatePage, SaysNothingWasOpenedAndOffersTryAgainFocused) {
    std::string html = desktop::portal::declined_certificate_page_html(
        {"https://nas.local/<b>", "hollowmere-portal:retry?s"});
    EXPECT_TRUE(contains(html, "<h1>Your portal at https://nas.local/&lt;b&gt; was not opened</h1>"));
    EXPECT_TRUE(contains(html, R"(id="retry" href="hollowmere-portal:retry?s">Try again</a>)"));
    // Trying again is the page's main action, so the focus goes there, as on the offline page.
    EXPECT_TRUE(contains(html, "document.getElementById('retry').focus()"));
    EXPECT_FALSE(contains(html, "<b>"));
}

} // namespace
