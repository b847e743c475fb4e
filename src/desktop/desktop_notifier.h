// What the core asks of the desktop's notification service: one notification for what happened while the
// user looked elsewhere. A backend (gtk/) implements it; hollowmere-invoke has none.
#pragma once

#include "support/result.h"

#include <string_view>

namespace desktop {

class DesktopNotifier {
  public:
    virtual ~DesktopNotifier() = default;

    // Shows `message` as a notification of the application, unless the main window has the focus, and waits
    // until the user activates or dismisses it. Activating it brings the main window forward. Answers true
    // when it was activated; false when it was dismissed or not shown. Fails with the service's own error.
    // May be called from any thread.
    virtual support::Result<bool> notify(std::string_view message) = 0;
};

} // namespace desktop
