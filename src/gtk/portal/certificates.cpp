// The certificate page names the host, what is wrong and the SHA-256 fingerprint of the certificate's DER
// bytes, the form a server's own tools print. Trust is only offered for the portal's own site, and only
// ever for the certificate that was shown.
#include "gtk/portal/certificates.h"

#include "desktop/portal/pages.h"
#include "desktop/portal/store.h"
#include "gtk/portal/state.h"
#include "support/url.h"

#include <string>

namespace gtk {
namespace {

constexpr const char* certificates_file_name = "trusted-certificates.json";

// The host as the TLS layer compares it: IPv6 addresses without their brackets.
std::string host_of(const char* address) {
    auto url = support::url::parse_url(address);
    if (!url || !url->host)
        return {};
    std::string host = *url->host;
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    return host;
}

std::string fingerprint_of(GTlsCertificate* certificate) {
    GByteArray* der = nullptr;
    g_object_get(certificate, "certificate", &der, nullptr);
    if (!der)
        return {};
    gchar* hex = g_compute_checksum_for_data(G_CHECKSUM_SHA256, der->data, der->len);
    g_byte_array_unref(der);
    std::string text = desktop::portal::fingerprint_text(hex);
    g_free(hex);
    return text;
}

std::string pem_of(GTlsCertificate* certificate) {
    gchar* pem = nullptr;
    g_object_get(certificate, "certificate-pem", &pem, nullptr);
    std::string text = pem ? pem : "";
    g_free(pem);
    return text;
}

desktop::portal::CertificateProblems problems_of(GTlsCertificate* certificate, GTlsCertificateFlags errors) {
    desktop::portal::CertificateProblems problems;
    problems.unknown_authority = errors & G_TLS_CERTIFICATE_UNKNOWN_CA;
    gchar* subject = g_tls_certificate_get_subject_name(certificate);
    gchar* issuer = g_tls_certificate_get_issuer_name(certificate);
    problems.self_signed = problems.unknown_authority && subject && issuer && g_strcmp0(subject, issuer) == 0;
    g_free(subject);
    g_free(issuer);
    problems.wrong_host = errors & G_TLS_CERTIFICATE_BAD_IDENTITY;
    problems.not_yet_valid = errors & G_TLS_CERTIFICATE_NOT_ACTIVATED;
    problems.expired = errors & G_TLS_CERTIFICATE_EXPIRED;
    problems.revoked = errors & G_TLS_CERTIFICATE_REVOKED;
    problems.insecure = errors & G_TLS_CERTIFICATE_INSECURE;
    problems.other = errors & G_TLS_CERTIFICATE_GENERIC_ERROR;
    return problems;
}

gboolean on_tls_errors(WebKitWebView* view, const char* address, GTlsCertificate* certificate,
                       GTlsCertificateFlags errors, gpointer) {
    PortalState& state = portal_state(view);
    state.stop_retrying();
    state.forget_question();
    std::string host = host_of(address);
    desktop::portal::CertificatePage page{
        host,
        desktop::portal::certificate_problem_words(problems_of(certificate, errors)),
        fingerprint_of(certificate),
        std::nullopt,
        "",
        ""};
    if (auto file = desktop::portal::settings_file(certificates_file_name)) {
        auto stored = desktop::portal::read_trusted_certificates(*file);
        if (stored) {
            if (auto trusted = desktop::portal::trusted_certificate_for(*stored, host);
                trusted && trusted->fingerprint != page.fingerprint)
                page.trusted_fingerprint = trusted->fingerprint;
        }
    }
    if (state.site && desktop::portal::is_same_site(*state.site, address) && !host.empty()) {
        page.trust_link = action_link(state, "trust");
        state.question = {G_TLS_CERTIFICATE(g_object_ref(certificate)), host, page.fingerprint,
                          pem_of(certificate), address};
    }
    page.cancel_link = action_link(state, "cancel");
    show_own_page(view, desktop::portal::certificate_page_html(page), address);
    return TRUE;
}

} // namespace

void apply_trusted_certificates(WebKitWebContext* context) {
    auto file = desktop::portal::settings_file(certificates_file_name);
    if (!file)
        return;
    auto stored = desktop::portal::read_trusted_certificates(*file);
    if (!stored) {
        g_warning("The trusted certificates cannot be read: %s", stored.error().c_str());
        return;
    }
    for (const auto& entry : *stored) {
        GError* error = nullptr;
        GTlsCertificate* certificate = g_tls_certificate_new_from_pem(entry.pem.c_str(), -1, &error);
        if (!certificate) {
            g_warning("The trusted certificate for %s cannot be read: %s", entry.host.c_str(),
                      error->message);
            g_error_free(error);
            continue;
        }
        // Only the certificate whose fingerprint was shown to the user counts, whatever else the file says.
        if (fingerprint_of(certificate) == entry.fingerprint)
            webkit_web_context_allow_tls_certificate_for_host(context, certificate, entry.host.c_str());
        g_object_unref(certificate);
    }
}

void attach_certificate_checks(WebKitWebView* view) {
    g_signal_connect(view, "load-failed-with-tls-errors", G_CALLBACK(on_tls_errors), nullptr);
}

void trust_asked_certificate(WebKitWebView* view) {
    PortalState& state = portal_state(view);
    CertificateQuestion& question = state.question;
    if (!question.certificate)
        return;
    if (auto file = desktop::portal::settings_file(certificates_file_name)) {
        auto stored =
            desktop::portal::trust_certificate(*file, {question.host, question.fingerprint, question.pem});
        // The user's choice still holds for this session; only remembering it failed.
        if (!stored)
            g_warning("Could not remember the certificate for %s: %s", question.host.c_str(),
                      stored.error().c_str());
    }
    webkit_web_context_allow_tls_certificate_for_host(webkit_web_view_get_context(view), question.certificate,
                                                      question.host.c_str());
    std::string address = question.address;
    state.forget_question();
    webkit_web_view_load_uri(view, address.c_str());
}

void cancel_certificate_question(WebKitWebView* view) {
    PortalState& state = portal_state(view);
    std::string address = state.failed_address;
    state.forget_question();
    if (webkit_web_view_can_go_back(view)) {
        webkit_web_view_go_back(view);
        return;
    }
    // Nothing to return to: an empty window would leave the user nowhere, so our page says what happened and
    // its "Try again" loads the address again, which asks about the certificate anew.
    std::string retry = action_link(state, "retry");
    show_own_page(view, desktop::portal::declined_certificate_page_html({address, retry}), address);
}

} // namespace gtk
