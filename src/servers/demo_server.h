// The demo server: serves the read-only demo archive shipped in the resource folder, answers the service
// calls its pages make with fixed answers, and refuses every change.
#pragma once

#include "servers/http_responder.h"
#include "servers/server_slot.h"
#include "support/result.h"

#include <atomic>
#include <filesystem>
#include <string>

namespace servers {

// At most one demo server, reused while its thread is alive.
using DemoServers = ServerSlot<DemoServer>;

// Answers the address of the running demo server, starting one when there is none (or it has ended).
support::Result<std::string> start_demo(const std::filesystem::path& resource_folder, DemoServers& servers);

// The demo server thread's body: the accept loop with the demo's request handler.
void serve_demo(support::Descriptor listener, const std::filesystem::path& root,
                const std::atomic<bool>& stop);

// Answers one request for the demo archive under `root` (canonical).
void answer_demo_request(const support::Descriptor& connection, const Request& request,
                         const std::filesystem::path& root);

} // namespace servers
