// The saved portal address: address validation, the desktop settings file that remembers one address per
// user, and the environment variable that overrides it.
#pragma once

#include "support/result.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace settings {

inline constexpr std::string_view invalid_address_message = "Enter a complete http:// or https:// address.";

// Trims, parses as an absolute URL, accepts http and https only, and answers the normalised serialisation.
support::Result<std::string> valid_url(std::string_view text);

// The first SITE_URL line of a settings file whose value is a valid address, normalised.
std::optional<std::string> url_from_file(const std::filesystem::path& file);

// Where desktop.env lives; nullopt when the system names no configuration folder for this user.
std::optional<std::filesystem::path> desktop_config_path();

// Replaces the desktop settings file with the one line "SITE_URL={address}".
support::Status save_desktop_url(std::string_view normalised_address);

// Commands.
std::optional<std::string> target_url();
support::Result<std::string> save_target_url(std::string_view url);
support::Status forget_instance();

} // namespace settings
