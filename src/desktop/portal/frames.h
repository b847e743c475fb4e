// Whose request it is when a page of the portal holds a frame of another site. The engine says whether the
// user's gesture is behind a request (a new window, a navigation of the top frame, a form's target), but not
// in which frame the user acted; the portal window learns that frame from a reporter in every frame. A
// gesture the user gave a frame of another site is that frame's, as in a browser: it may navigate itself
// and the window, but it starts no program, opens no browser and saves nothing without the user's Save.
#pragma once

#include "desktop/portal/site.h"

#include <optional>
#include <string_view>

namespace desktop::portal {

// Whether `origin` (a frame's origin, or any address) names a page of another site than the portal's: true
// for an opaque origin ("null") and for any site when the portal's is unknown; false for an empty one,
// which names nothing.
bool is_other_site(const std::optional<Site>& portal, std::string_view origin);

// Whether the engine's `gesture` counts as the user's own request to the portal window. `acted_in` is the
// origin of the frame of the user's latest action, empty when the window saw none (a gesture it cannot
// place, such as the test driver's script, keeps its meaning). An action in a frame of another site gives
// every frame a gesture for a moment, the portal's own included, so while it is the latest no gesture
// counts.
bool gesture_counts(const std::optional<Site>& portal, bool gesture, std::string_view acted_in);

} // namespace desktop::portal
