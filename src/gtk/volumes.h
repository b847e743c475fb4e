// Volumes through GIO's volume monitor: camera cards, cameras and phones in mass-storage mode are reported to
// the card offers the moment they are mounted, and their going away too; and a volume is ejected with the
// desktop's own mount operation.
#pragma once

#include "cards/card_offers.h"
#include "support/result.h"

#include <gtk/gtk.h>

#include <functional>
#include <string>

namespace gtk {

// Watches mounts from now on, for the life of the process (call on the main thread). A mount with a camera
// folder, or one the desktop classes as photos (x-content/image-dcf), is offered; mounts present before the
// call are left alone, since no one has just connected them. The camera folder is looked for on a worker, so
// a drive that is slow to list never holds up the window; a mount that goes away meanwhile is not offered.
void watch_volumes(cards::CardOffers& offers);

// A launch's argument that is a volume's folder with a camera folder, offered as asked for by the person once
// a worker has found the camera folder; nothing is offered when `folder` is no such thing.
void offer_launch_folder(cards::CardOffers& offers, const std::string& folder);

// Ejects the mount whose root is `folder` (unmounts it where it cannot be ejected), asking the desktop's
// questions over `parent`. `done` runs once on the main loop with the outcome: the desktop's own error text
// on failure, which a question the person declined gives too.
void eject_mount_at(const std::string& folder, GtkWindow* parent, std::function<void(support::Status)> done);

} // namespace gtk
