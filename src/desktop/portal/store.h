// What the portal window remembers between launches, in the settings folder beside desktop.env: the zoom of
// each site and the certificates the user chose to trust. Both are small JSON files written whole.
#pragma once

#include "support/result.h"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace desktop::portal {

// The file `name` in the folder that holds desktop.env; nullopt when the system names no configuration folder
// for this user.
std::optional<std::filesystem::path> settings_file(std::string_view name);

// Zoom levels, keyed by site (see Site::key). A missing or unreadable file reads as no zoom remembered.
using SiteZooms = std::map<std::string, double>;
SiteZooms read_site_zooms(const std::filesystem::path& file);
// Records `level` for `site`; the default level 1 removes the site's entry.
support::Status remember_site_zoom(const std::filesystem::path& file, std::string_view site, double level);

// The zoom steps of Ctrl+plus and Ctrl+minus, from 30 % to 300 %.
double zoom_in(double level);
double zoom_out(double level);

struct TrustedCertificate {
    std::string host;
    std::string fingerprint; // SHA-256 of the DER bytes, "AB:CD:…"
    std::string pem;
};

// Every stored certificate, in file order. A missing file is an empty list; a damaged one is a failure.
support::Result<std::vector<TrustedCertificate>> read_trusted_certificates(const std::filesystem::path& file);
// Stores `certificate` for its host, replacing the one stored for that host before. The file is owner-only
// (0600) from the moment it exists: what it holds decides which servers the portal window believes.
support::Status trust_certificate(const std::filesystem::path& file, const TrustedCertificate& certificate);
std::optional<TrustedCertificate> trusted_certificate_for(const std::vector<TrustedCertificate>& certificates,
                                                          std::string_view host);

// "ab12…" (hex of a SHA-256 digest, any case) as "AB:12:…".
std::string fingerprint_text(std::string_view hex_digest);

} // namespace desktop::portal
