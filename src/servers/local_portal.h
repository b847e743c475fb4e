// The local portal server: serves an installation's generated portal pages, with a few of its shared folders,
// for an installation that has no home server. Nothing can be changed through it.
#pragma once

#include "servers/http_responder.h"
#include "servers/server_slot.h"
#include "support/result.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace servers {

struct LocalPortal {
    std::filesystem::path root; // the installation folder, canonical
    DemoServer server;
};

// At most one local portal, reused while it serves the same installation and its thread is alive.
using LocalPortals = ServerSlot<LocalPortal>;

// The folders a local portal serves from, canonical, fixed when it starts.
struct LocalPortalRoots {
    std::filesystem::path site; // build/site
    std::optional<std::filesystem::path> catalog_api;
    std::optional<std::filesystem::path> apps_shared;
    std::optional<std::filesystem::path> brand;
};

// Answers the address of the portal for the installation the page names, generating its pages first when the
// journey page is missing.
support::Result<std::string> start_local_portal(std::string_view instance_path, LocalPortals& portals);

// Answers one request for the local portal.
void answer_local_portal_request(const support::Descriptor& connection, const Request& request,
                                 const LocalPortalRoots& roots);

} // namespace servers
