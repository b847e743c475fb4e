// The installation's site configuration: config/site.env with its thirty-five lines, and the optional DNS
// credentials in secrets/dns_env.
#pragma once

#include "setup/setup_request.h"
#include "support/result.h"

#include <filesystem>
#include <string_view>

namespace setup {

// Writes config/site.env for the installation folder (and secrets/dns_env when a home-server request carries
// DNS credentials). `site_address` is the normalised portal address, or empty in a local-only setup. Refuses
// a folder whose configuration already holds a valid SITE_URL, so a home-server setup is never overwritten.
support::Status write_site_config(const std::filesystem::path& installation, const SetupRequest& request,
                                  std::string_view site_address);

} // namespace setup
