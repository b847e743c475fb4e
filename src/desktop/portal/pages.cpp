// The portal window's own pages. They share one small stylesheet that follows the system's light or dark
// preference, like the application's page.
#include "desktop/portal/pages.h"

#include "desktop/portal/page_tokens.h"

#include "support/json.h"
#include "support/url.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace desktop::portal {
namespace {

// Both values are whole seconds. The first must stay above zero, because retry_delay_seconds only
// ever doubles it.
constexpr int first_retry_seconds = 2;
constexpr int longest_retry_seconds = 30;

// What the portal window's pages add to the shared tokens.
constexpr std::string_view page_style = R"(
body { margin: 0; min-height: 100vh; display: grid; place-items: center; background: var(--bg);
       color: var(--ink); font: 15px/1.5 system-ui, sans-serif; }
main { max-width: 640px; margin: 24px; padding: 28px 32px; background: var(--surface);
       border: 1px solid var(--line); border-radius: 14px; }
h1 { font-size: 22px; line-height: 1.3; margin: 0 0 12px; overflow-wrap: anywhere; }
p { margin: 0 0 12px; }
.muted { color: var(--muted); }
.warning { color: var(--danger); }
code { display: block; padding: 8px 10px; border-radius: 8px; background: var(--bg); border: 1px solid var(--line);
       font: 13px/1.5 var(--font-mono); overflow-wrap: anywhere; }
.actions { display: flex; gap: 12px; flex-wrap: wrap; margin-top: 20px; }
a.button { display: inline-block; padding: 9px 16px; border-radius: 9px; text-decoration: none; font-weight: 600;
           border: 1px solid var(--line); color: var(--ink); background: var(--surface); }
a.button.primary { background: var(--brand); border-color: var(--brand); color: var(--on-brand); }
a.button:focus-visible { outline: 3px solid var(--brand); outline-offset: 2px; }
)";

// Puts a body into the full document. The title is escaped here, so callers pass it raw; escaping
// it beforehand would show "&amp;" as text. The body goes in as it is, so each caller must escape
// the values it puts there.
std::string page(std::string_view title, std::string_view body) {
    return "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>" + html_escaped(title) +
           "</title>" + "<style>" + std::string(page_tokens_css) + std::string(page_style) +
           "</style></head><body><main>" + std::string(body) + "</main></body></html>";
}

// The text is escaped, so it cannot carry markup. The class is not, so pass a fixed name from
// page_style. A paragraph that needs an id is written out by its caller instead.
std::string paragraph(std::string_view text, std::string_view css_class = {}) {
    std::string open = css_class.empty() ? "<p>" : "<p class=\"" + std::string(css_class) + "\">";
    return open + html_escaped(text) + "</p>";
}

// Escaping the link keeps a quote in it from ending the href; the browser turns "&amp;" back into
// "&" when it reads the attribute. The id is written unescaped, so it must be a fixed word, and
// the page scripts find the button to focus by it.
std::string button(std::string_view link, std::string_view label, std::string_view id, bool primary) {
    return "<a class=\"button" + std::string(primary ? " primary" : "") + "\" id=\"" + std::string(id) +
           "\" href=\"" + html_escaped(link) + "\">" + html_escaped(label) + "</a>";
}

} // namespace

// Makes one pass over the input, so the "&" of an added entity is not escaped again: a<b becomes
// a&lt;b. Both kinds of quote are replaced, which lets the result stand inside an attribute as
// well as in text. Bytes of multi-byte UTF-8 characters match no case and pass through unchanged.
std::string html_escaped(std::string_view text) {
    std::string escaped;
    for (char c : text) {
        switch (c) {
        case '&':
            escaped += "&amp;";
            break;
        case '<':
            escaped += "&lt;";
            break;
        case '>':
            escaped += "&gt;";
            break;
        case '"':
            escaped += "&quot;";
            break;
        case '\'':
            escaped += "&#39;";
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

int retry_delay_seconds(int failures) {
    int delay = first_retry_seconds;
    // One failure skips the loop and gives 2, four give 16, and five reach 32, which the last line
    // cuts to 30. The test on delay ends the doubling there, so a long run of failures cannot
    // overflow the int. A count of zero or less gives 2 as well.
    for (int count = 1; count < failures && delay < longest_retry_seconds; ++count)
        delay *= 2;
    return std::min(delay, longest_retry_seconds);
}

std::string reach_failure_words(ReachFailure failure, std::string_view detail) {
    switch (failure) {
    case ReachFailure::Refused:
        return "The server refused the connection: nothing is answering at this address.";
    case ReachFailure::NoRoute:
        return "There is no network route to the server.";
    case ReachFailure::NameNotFound:
        return "The server's name could not be found.";
    case ReachFailure::TimedOut:
        return "The server did not answer in time.";
    case ReachFailure::Other:
        break;
    }
    // Only Other gets here. The system's text is returned unescaped, so whoever puts it into a
    // page must escape it, as offline_page_html does through paragraph.
    return detail.empty() ? "The connection failed." : std::string(detail);
}

std::string offline_page_html(const OfflinePage& offline) {
    // Kept unescaped because it is used twice: the heading escapes it below, and page() escapes it
    // for the title element.
    std::string title = "Can't reach your portal at " + offline.address;
    std::string body = "<h1>" + html_escaped(title) + "</h1>" + paragraph(offline.reason) +
                       "<p class=\"muted\" id=\"countdown\">" +
                       html_escaped(retry_countdown_words(offline.retry_seconds)) + "</p>" +
                       "<div class=\"actions\">" + button(offline.retry_link, "Try again", "retry", true);
    // Without a link the button is left out altogether, since an empty href would just load the
    // current page again.
    if (!offline.change_link.empty())
        body += button(offline.change_link, "Change address", "change-address", false);
    // The page counts down by its own clock, the window tries by its own, both from the same moment; the
    // line for each second to come is written here, so the words have one source. At zero the window's try
    // is under way, and the line says so until the portal answers, or until the window, finding it still
    // down, counts down anew to the next try on this same page (countdown_script), so that whoever reads it
    // keeps their place and their focus.
    std::string lines;
    // Starts one below retry_seconds because the paragraph above already shows the full number.
    // With 2 seconds the list holds the line for 1 second and then "Trying again now."; with 0 it
    // is empty and the script starts no timer.
    for (int left = offline.retry_seconds - 1; left >= 0; --left)
        lines += (lines.empty() ? "'" : ", '") + retry_countdown_words(left) + "'"; // plain words, no quotes
    // The script stands after the elements it looks up, so they exist when it runs. Its run
    // function clears the old timer before it sets another, so two countdowns never write to the
    // line at once, and each tick takes one entry off the list. The function put on window is the
    // one countdown_script calls: it shows its first entry at once and leaves the rest to the
    // timer. Focus is set only when the page loads, so a new countdown does not move it.
    body += "</div><script>(() => {\n"
            "  const line = document.getElementById('countdown');\n"
            "  let timer = 0;\n"
            "  const run = (next) => {\n"
            "    clearInterval(timer);\n"
            "    timer = next.length === 0 ? 0 : setInterval(() => {\n"
            "      line.textContent = next.shift();\n"
            "      if (next.length === 0) clearInterval(timer);\n"
            "    }, 1000);\n"
            "  };\n"
            "  window.hollowmereCountDown = (next) => {\n"
            "    line.textContent = next.shift();\n"
            "    run(next);\n"
            "  };\n"
            "  const lines = [" +
            lines +
            "];\n"
            "  run(lines);\n"
            "  document.getElementById('retry').focus();\n"
            "})();</script>";
    return page(title, body);
}

std::string retry_countdown_words(int seconds) {
    // A negative count reads the same as zero.
    if (seconds <= 0)
        return "Trying again now.";
    return "Trying again by itself in " + std::to_string(seconds) + (seconds == 1 ? " second." : " seconds.");
}

std::string countdown_script(int seconds) {
    // Unlike the list in offline_page_html, this one includes the line for the full number, as the
    // page's function shows its first entry immediately: 2 gives three lines, and 0 still gives
    // one. The JSON text serves as a JavaScript array literal, quotes included.
    support::Json lines = support::Json::array();
    for (int left = seconds; left >= 0; --left)
        lines.push_back(retry_countdown_words(left));
    // The test before the call makes the script do nothing on a page that does not define the
    // function.
    return "window.hollowmereCountDown && window.hollowmereCountDown(" + support::to_json_text(lines) + ");";
}

std::string blocked_page_html(const BlockedPage& blocked) {
    std::string title = "Can't open your portal at " + blocked.address;
    // The reason is written by hand because paragraph can set a class but no id.
    std::string body = "<h1>" + html_escaped(title) + "</h1>" + "<p id=\"reason\">" +
                       html_escaped(blocked.reason) + "</p>" +
                       paragraph("The web engine never connects to this port, so trying again will not help. "
                                 "Serve the portal on another port and open it from there.",
                                 "muted");
    return page(title, body);
}

bool is_blocked_port_address(std::string_view address) {
    // The array's size must equal the number of entries: a larger one would fill up with zeros,
    // and port 0 would then match.
    static constexpr std::array<std::uint16_t, 81> bad_ports{
        1,    7,    9,    11,   13,   15,   17,   19,   20,   21,   22,   23,   25,   37,   42,   43,   53,
        69,   77,   79,   87,   95,   101,  102,  103,  104,  109,  110,  111,  113,  115,  117,  119,  123,
        135,  137,  139,  143,  161,  179,  389,  427,  465,  512,  513,  514,  515,  526,  530,  531,  532,
        540,  548,  554,  556,  563,  587,  601,  636,  989,  990,  993,  995,  1719, 1720, 1723, 2049, 3659,
        4045, 4190, 5060, 5061, 6000, 6566, 6665, 6666, 6667, 6668, 6669, 6679, 6697};
    auto url = support::url::parse_url(address);
    if (!url || (url->scheme != "http" && url->scheme != "https") || !url->port)
        return false;
    return std::find(bad_ports.begin(), bad_ports.end(), *url->port) != bad_ports.end() ||
           *url->port == 10080;
}

std::vector<std::string> certificate_problem_words(const CertificateProblems& problems) {
    std::vector<std::string> words;
    // A self-signed certificate usually has an unknown authority too; when both are set, only the
    // more exact sentence is given. The checks after this pair are independent, so an expired
    // certificate for the wrong host gets two sentences.
    if (problems.self_signed)
        words.push_back("It is self-signed: no certificate authority vouches for it.");
    else if (problems.unknown_authority)
        words.push_back("It is signed by an authority this computer does not know.");
    if (problems.wrong_host)
        words.push_back("It was issued for a different host name.");
    if (problems.not_yet_valid)
        words.push_back("It is not valid yet.");
    if (problems.expired)
        words.push_back("It has expired.");
    if (problems.revoked)
        words.push_back("It has been revoked.");
    if (problems.insecure)
        words.push_back("It uses an insecure algorithm.");
    // Also covers the case where no flag is set, so the result always holds at least one sentence.
    if (problems.other || words.empty())
        words.push_back("It could not be checked.");
    return words;
}

std::string certificate_page_html(const CertificatePage& certificate) {
    // Only the presence of an earlier fingerprint is looked at; the two are not compared here. The
    // caller must therefore set it just when it differs from the one presented.
    bool changed = certificate.trusted_fingerprint.has_value();
    std::string title = changed ? "The certificate of " + certificate.host + " has changed"
                                : "The certificate of " + certificate.host + " is not trusted";
    std::string body = "<h1>" + html_escaped(title) + "</h1>";
    if (changed) {
        body +=
            paragraph("You trusted a different certificate for this host before. The server now presents "
                      "another one, which is not trusted. If you did not replace it yourself, someone may "
                      "be pretending to be your server.",
                      "warning");
    }
    for (const auto& reason : certificate.reasons)
        body += paragraph(reason);
    // The old fingerprint comes first and has its own id, so the two can be compared one above the
    // other. Both branches end with the label for the presented fingerprint, which is added once
    // after them.
    if (changed) {
        body += paragraph("Trusted before (SHA-256):", "muted") + "<code id=\"trusted-fingerprint\">" +
                html_escaped(*certificate.trusted_fingerprint) + "</code><p></p>";
        body += paragraph("Presented now (SHA-256):", "muted");
    } else {
        body += paragraph("SHA-256 fingerprint:", "muted");
    }
    body += "<code id=\"fingerprint\">" + html_escaped(certificate.fingerprint) + "</code><p></p>";
    if (!certificate.trust_link.empty())
        body +=
            paragraph("Trust it only if this is your own server and this fingerprint is the one your server "
                      "shows for its certificate.",
                      "muted");
    // Cancel is the primary, focused choice: trusting is never what Enter does.
    body += "<div class=\"actions\">" + button(certificate.cancel_link, "Cancel", "cancel", true);
    // The same test guards the advice above, so without a trust link the page has neither the
    // advice nor this button, and Cancel is the only choice.
    if (!certificate.trust_link.empty())
        body +=
            button(certificate.trust_link, "Trust this certificate for " + certificate.host, "trust", false);
    body += "</div><script>document.getElementById('cancel').focus();</script>";
    return page(title, body);
}

// Nothing on this page runs by itself: it has no countdown, and the address is loaded again only
// when the user follows "Try again".
std::string declined_certificate_page_html(const DeclinedCertificatePage& declined) {
    std::string title = "Your portal at " + declined.address + " was not opened";
    std::string body =
        "<h1>" + html_escaped(title) + "</h1>" +
        paragraph("You did not trust the certificate this server presented, so nothing was loaded from it.") +
        paragraph("Try again to see the certificate once more, for example after checking its fingerprint on "
                  "your server.",
                  "muted") +
        "<div class=\"actions\">" + button(declined.retry_link, "Try again", "retry", true) +
        "</div><script>document.getElementById('retry').focus();</script>";
    return page(title, body);
}

} // namespace desktop::portal
