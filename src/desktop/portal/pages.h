// The portal window's own pages, shown in place of the browser engine's error pages: the page for a portal
// that cannot be reached and the page for a certificate that is not trusted. Every value is escaped.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace desktop::portal {

std::string html_escaped(std::string_view text);

// The delay before the automatic retry after `failures` failed attempts in a row (1 for the first): 2 s,
// doubling up to 30 s.
int retry_delay_seconds(int failures);

enum class ReachFailure { Refused, NoRoute, NameNotFound, TimedOut, Other };

// The error in plain words; `detail` (the system's own text) is used for Other.
std::string reach_failure_words(ReachFailure failure, std::string_view detail);

struct OfflinePage {
    std::string address;
    std::string reason; // reach_failure_words
    int retry_seconds;
    std::string retry_link;  // followed by "Try again"
    std::string change_link; // followed by "Change address"; no such button when empty
};

// The page counts the seconds down to the retry by itself, from retry_seconds, and has "Try again" focused.
std::string offline_page_html(const OfflinePage& page);

// The script that makes a shown offline page count down anew from `seconds` (0: "Trying again now."),
// changing nothing else on it; it does nothing on any other page.
std::string countdown_script(int seconds);

// "Trying again by itself in 4 seconds.", "… in 1 second.", and "Trying again now." at 0: the line the
// offline page shows with that many seconds left. The page's own countdown says the same.
std::string retry_countdown_words(int seconds);

// A portal on a port the web engine refuses to connect to: nothing will ever answer there, so this page
// neither retries nor offers to.
struct BlockedPage {
    std::string address;
    std::string reason; // the engine's own message
};

std::string blocked_page_html(const BlockedPage& page);

// Whether `address` is a web address on a port the web engine never connects to (the Fetch standard's bad
// ports). The engine reports such a load as finished on an empty page, with no error, so the window tells
// it by the address.
bool is_blocked_port_address(std::string_view address);

// The engine's own words for that refusal, which it has no error to carry them in.
inline constexpr std::string_view blocked_port_reason = "Not allowed to use restricted network port";

// What is wrong with a certificate, as the TLS layer reports it.
struct CertificateProblems {
    bool unknown_authority = false;
    bool self_signed = false;
    bool wrong_host = false;
    bool not_yet_valid = false;
    bool expired = false;
    bool revoked = false;
    bool insecure = false;
    bool other = false;
};

// One plain sentence per problem, in a fixed order.
std::vector<std::string> certificate_problem_words(const CertificateProblems& problems);

struct CertificatePage {
    std::string host;
    std::vector<std::string> reasons;
    std::string fingerprint;
    // Set when a different certificate was trusted for this host before.
    std::optional<std::string> trusted_fingerprint;
    // Empty when the host is not the portal's: the user is only told, never asked to trust.
    std::string trust_link;
    std::string cancel_link;
};

std::string certificate_page_html(const CertificatePage& page);

// Shown after the user declined a certificate when the window has no page to go back to, so that the window
// says what happened instead of standing empty, and offers to ask again.
struct DeclinedCertificatePage {
    std::string address;
    std::string retry_link; // followed by "Try again", which loads the address again
};

std::string declined_certificate_page_html(const DeclinedCertificatePage& page);

} // namespace desktop::portal
