// Home-server certificates: our own page for a certificate that is not trusted, trusting one exact
// certificate for one host on the user's word, and the trusted ones applied again at every launch.
#pragma once

#include <webkit2/webkit2.h>

namespace gtk {

// Allows every stored certificate for its host. Call before any portal page loads.
void apply_trusted_certificates(WebKitWebContext* context);

void attach_certificate_checks(WebKitWebView* view);
void trust_asked_certificate(WebKitWebView* view);
void cancel_certificate_question(WebKitWebView* view);

} // namespace gtk
