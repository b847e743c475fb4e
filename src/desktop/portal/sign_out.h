// Signing out of a portal that the person stops using: which of the engine's stored-data records belong to
// the portal, and the question that offers it.
#pragma once

#include <string>
#include <string_view>

namespace desktop::portal {

struct SignOutQuestion {
    std::string title;  // "Also sign out of {host}?"
    std::string detail; // what signing out removes
};

SignOutQuestion sign_out_question(std::string_view address);

// Whether the engine's record named `record` holds data of the portal at `address`. The engine names a
// record after a host, or after the registrable domain its hosts share ("example.org" for
// photos.example.org), without a port: data of another port of the same host is the same record.
bool holds_portal_data(std::string_view record, std::string_view address);

} // namespace desktop::portal
