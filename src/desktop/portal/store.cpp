// The portal window's remembered zoom levels and trusted certificates.
#include "desktop/portal/store.h"

#include "settings/desktop_settings.h"
#include "support/files.h"
#include "support/json.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>

namespace desktop::portal {
namespace {

// The steps must stay in ascending order: zoom_in takes the first larger one, zoom_out searches
// from the back, and the two ends bound what read_site_zooms accepts.
constexpr std::array<double, 13> zoom_steps{0.3,  0.5, 0.67, 0.8, 0.9, 1.0, 1.1,
                                            1.25, 1.5, 1.75, 2.0, 2.5, 3.0};
// Levels are compared with room for the rounding of a value that went through JSON or the web view.
constexpr double zoom_tolerance = 0.001;

// Whole-file read where a missing file means "nothing stored yet".
support::Result<std::optional<std::string>> read_if_present(const std::filesystem::path& file) {
    // The error code keeps exists() from throwing. A path that cannot be examined answers false,
    // and so also counts as nothing stored.
    std::error_code error;
    if (!std::filesystem::exists(file, error))
        return std::optional<std::string>();
    auto text = support::read_file(file, support::text_file_size_limit);
    // A file that exists but cannot be read stays a failure, distinct from the empty optional, so
    // each caller decides what that means.
    if (!text)
        return std::move(text).take_error();
    return std::optional<std::string>(std::move(*text));
}

support::Status write_json(const std::filesystem::path& file, const support::Json& value,
                           support::FileAccess access) {
    if (auto created = support::create_folders(file.parent_path()); !created)
        return created;
    return support::write_file(file, value.dump(2) + "\n", access);
}

} // namespace

// Only builds the path; neither the file nor its folder needs to exist, since write_json creates
// the folder when something is stored.
std::optional<std::filesystem::path> settings_file(std::string_view name) {
    auto desktop_file = settings::desktop_config_path();
    if (!desktop_file)
        return std::nullopt;
    return desktop_file->parent_path() / name;
}

// Never reports a failure: an unreadable file or a top level that is not an object gives an empty
// map, and an unsuitable entry is skipped while the rest are kept.
SiteZooms read_site_zooms(const std::filesystem::path& file) {
    SiteZooms zooms;
    auto text = read_if_present(file);
    if (!text || !*text)
        return zooms;
    auto json = support::parse_json(**text);
    if (!json || !json->is_object())
        return zooms;
    for (const auto& [site, level] : json->items()) {
        // The type test comes first so that only a number is converted. With the tolerance, levels
        // from 0.299 to 3.001 pass.
        if (level.is_number() && level.get<double>() >= zoom_steps.front() - zoom_tolerance &&
            level.get<double>() <= zoom_steps.back() + zoom_tolerance)
            zooms[site] = level.get<double>();
    }
    return zooms;
}

// Rewrites the whole file from what read_site_zooms accepted, so entries it skipped disappear with
// the next write. The level is not range-checked here; one outside the steps is stored but ignored
// when read back.
support::Status remember_site_zoom(const std::filesystem::path& file, std::string_view site, double level) {
    SiteZooms zooms = read_site_zooms(file);
    // Compared with tolerance, so 1.0004 from the web view also counts as the default and drops
    // the entry.
    if (std::abs(level - 1.0) < zoom_tolerance)
        zooms.erase(std::string(site));
    else
        zooms[std::string(site)] = level;
    support::Json json = support::Json::object();
    for (const auto& [name, value] : zooms)
        json[name] = value;
    // The sites a person visits are their own business: owner-only, like the trusted certificates.
    return write_json(file, json, support::FileAccess::Private);
}

double zoom_in(double level) {
    for (double step : zoom_steps) {
        if (step > level + zoom_tolerance)
            return step;
    }
    return zoom_steps.back();
}

// Mirrors zoom_in from the largest step down: 1.2 goes to 1.1, 0.67 to 0.5, and anything at or
// below 0.3 answers 0.3.
double zoom_out(double level) {
    for (auto step = zoom_steps.rbegin(); step != zoom_steps.rend(); ++step) {
        if (*step < level - zoom_tolerance)
            return *step;
    }
    return zoom_steps.front();
}

// Stricter than read_site_zooms: one malformed entry fails the whole list, so a caller never gets
// part of it without knowing.
support::Result<std::vector<TrustedCertificate>>
read_trusted_certificates(const std::filesystem::path& file) {
    auto text = TRY(read_if_present(file));
    std::vector<TrustedCertificate> certificates;
    if (!text)
        return certificates;
    auto json = support::parse_json(*text);
    if (!json || !json->is_array())
        return support::fail("the file is not a list of certificates.");
    for (const auto& entry : *json) {
        // The order of the tests matters: a key is looked up only in an object, and its value is
        // read only once the key is known to be there.
        if (!entry.is_object() || !entry.contains("host") || !entry["host"].is_string() ||
            !entry.contains("fingerprint") || !entry["fingerprint"].is_string() || !entry.contains("pem") ||
            !entry["pem"].is_string())
            return support::fail("an entry lacks its host, fingerprint or certificate.");
        certificates.push_back({entry["host"].get<std::string>(), entry["fingerprint"].get<std::string>(),
                                entry["pem"].get<std::string>()});
    }
    return certificates;
}

support::Status trust_certificate(const std::filesystem::path& file, const TrustedCertificate& certificate) {
    // A damaged file is replaced rather than kept: it could not be applied anyway, and the user is trusting
    // this certificate now.
    auto stored = read_trusted_certificates(file);
    std::vector<TrustedCertificate> certificates =
        stored ? std::move(*stored) : std::vector<TrustedCertificate>{};
    // Removing before appending keeps one entry per host and moves a replaced one to the end:
    // hosts a, b, c with a new a become b, c, a.
    std::erase_if(certificates,
                  [&](const TrustedCertificate& entry) { return entry.host == certificate.host; });
    certificates.push_back(certificate);
    support::Json json = support::Json::array();
    for (const auto& entry : certificates)
        json.push_back({{"host", entry.host}, {"fingerprint", entry.fingerprint}, {"pem", entry.pem}});
    return write_json(file, json, support::FileAccess::Private);
}

// Hosts are compared exactly, including case, so `host` must be spelled as it was when stored. The
// result is a copy and does not depend on the list staying alive.
std::optional<TrustedCertificate> trusted_certificate_for(const std::vector<TrustedCertificate>& certificates,
                                                          std::string_view host) {
    for (const auto& entry : certificates) {
        if (entry.host == host)
            return entry;
    }
    return std::nullopt;
}

std::string fingerprint_text(std::string_view hex_digest) {
    std::string text;
    for (std::size_t index = 0; index < hex_digest.size(); ++index) {
        // A colon goes before each even index except 0, so "ab12cd" gets one at 2 and 4 and
        // becomes "AB:12:CD", with none at either end.
        if (index > 0 && index % 2 == 0)
            text += ':';
        // toupper is undefined for negative values other than EOF, which a plain char can hold,
        // hence the cast to unsigned char.
        text += static_cast<char>(std::toupper(static_cast<unsigned char>(hex_digest[index])));
    }
    return text;
}

} // namespace desktop::portal
