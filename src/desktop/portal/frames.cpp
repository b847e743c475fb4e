// An opaque origin belongs to no site, so a sandboxed frame is always another site's.
#include "desktop/portal/frames.h"

namespace desktop::portal {

bool is_other_site(const std::optional<Site>& portal, std::string_view origin) {
    if (origin.empty())
        return false;
    return !portal || !is_same_site(*portal, origin);
}

bool gesture_counts(const std::optional<Site>& portal, bool gesture, std::string_view acted_in) {
    return gesture && !is_other_site(portal, acted_in);
}

} // namespace desktop::portal
