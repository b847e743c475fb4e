// hollowmere-portal-pages: prints the portal window's own pages as one JSON object, a case name mapped to
// the page's HTML, one of each kind the window shows, so the page tests can check them in a browser.
#include "desktop/portal/pages.h"
#include "support/json.h"

#include <iostream>

int main() {
    using namespace desktop::portal;
    // The address, the fingerprint and the hosts are fixed sample values, so nothing is contacted
    // and the same build prints the same pages on every run.
    const std::string address = "https://portal.example.com/family/";
    const std::string fingerprint =
        "3F:A2:7C:19:88:0B:D4:51:6E:22:90:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23";
    // Each problem set raises just the flags its pages should describe: one for the self-signed
    // cases, two at once for the foreign host, so wording for a combination is covered too.
    CertificateProblems self_signed;
    self_signed.self_signed = true;
    CertificateProblems expired_elsewhere;
    expired_elsewhere.expired = true;
    expired_elsewhere.wrong_host = true;

    support::Json pages = support::Json::object();
    pages["offline"] = offline_page_html({address, reach_failure_words(ReachFailure::Refused, ""), 4,
                                          "hollowmere-portal:retry?0", "hollowmere-portal:change-address?0"});
    // The last link is empty here, where the case before passes a change-address link. The address
    // and retry link stay the same.
    pages["offline-without-change-address"] = offline_page_html(
        {address, reach_failure_words(ReachFailure::NameNotFound, ""), 30, "hollowmere-portal:retry?0", ""});
    pages["blocked-port"] = blocked_page_html({"http://127.0.0.1:6000/", std::string(blocked_port_reason)});
    pages["certificate-not-trusted"] =
        certificate_page_html({"portal.example.com", certificate_problem_words(self_signed), fingerprint,
                               std::nullopt, "hollowmere-portal:trust?0", "hollowmere-portal:cancel?0"});
    // This case differs from the previous one in its fourth value: a second fingerprint instead of
    // nullopt.
    pages["certificate-changed"] = certificate_page_html(
        {"portal.example.com", certificate_problem_words(self_signed), fingerprint,
         "9C:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD",
         "hollowmere-portal:trust?0", "hollowmere-portal:cancel?0"});
    // The trust link is empty here, which leaves cancel as the only link passed in.
    pages["certificate-of-another-host"] =
        certificate_page_html({"cdn.example.net", certificate_problem_words(expired_elsewhere), fingerprint,
                               std::nullopt, "", "hollowmere-portal:cancel?0"});
    pages["certificate-declined"] = declined_certificate_page_html({address, "hollowmere-portal:retry?0"});
    // Printing waits until every page is built, so an exception on the way leaves no half-written
    // JSON on standard output.
    std::cout << support::to_json_text(pages) << '\n';
    return 0;
}
