// What every command may use besides its own arguments: the places it reads and the state that lives as long
// as the application. The shell and hollowmere-invoke each own one and pass it to every call.
#pragma once

#include "cards/card_offers.h"
#include "servers/demo_server.h"
#include "servers/local_portal.h"
#include "setup/task_progress.h"

#include <filesystem>

namespace desktop {
class WindowShell;
class DesktopNotifier;
} // namespace desktop

namespace commands {

struct CommandContext {
    // The folder that holds the application's shipped resources (the demo archive).
    std::filesystem::path resource_folder;
    // The window system, when there is one; hollowmere-invoke runs without.
    desktop::WindowShell* windows = nullptr;
    // The desktop's notification service, when there is a window shell to activate.
    desktop::DesktopNotifier* notifier = nullptr;
    // At most one running demo server and one running local portal, for the life of the application.
    servers::DemoServers demo_servers;
    servers::LocalPortals local_portals;
    // The progress of the last setup since the application started, read and cancelled while it runs.
    setup::TaskProgress task_progress;
    // The camera cards, phones and drives on offer, and their imports.
    cards::CardOffers card_offers;
};

} // namespace commands
