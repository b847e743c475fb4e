// New windows a portal page asks for. The portal window never shows a second view: a same-site new window is
// loaded in the portal window itself, with the page's address as Referer as a browser would send it, and an
// empty new window that a click asked for (window.open('') or about:blank, which a web application fills in
// afterwards, often with a download) gets a view that is never shown, whose first navigation is followed as
// the page intends.
#pragma once

#include "desktop/portal/site.h"

#include <optional>
#include <string>
#include <string_view>

namespace desktop::portal {

// Whether a new-window request for `target` gets a view that is never shown: an empty window, asked for by
// the user's click. Without a click a page gets no window at all.
bool wants_hidden_view(std::string_view target, bool clicked);

enum class HiddenViewRoute {
    Wait,               // still empty (about:blank): let it be and wait for the address the page sets
    LoadInPortalWindow, // a page or file of the portal's site: the portal window loads it (a download is
                        // saved)
    OpenOutside,        // another site: out to the browser, as a link the user clicked
    Drop,               // anything else (local files, our own pages, data): nothing is opened
};

// Where the first real navigation of a hidden view goes. A view that a frame of another site opened
// (`by_other_site`) never sends anything to the browser: what it asks of the portal's site is loaded in the
// portal window as that frame's request, not the user's.
HiddenViewRoute route_hidden_view(const std::optional<Site>& portal, std::string_view target,
                                  bool by_other_site = false);

// The Referer a browser sends by default (strict-origin-when-cross-origin) when `page` opens `target`: the
// page's address without its fragment and credentials for the same origin, only its origin for another
// origin, and nothing from https to http or from anything but a web page.
std::string referrer_for(std::string_view page, std::string_view target);

} // namespace desktop::portal
