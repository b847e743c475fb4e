// Which links the portal window hands to other programs: web, mail and telephone links go out at once, any
// other scheme only after the user agrees, and nothing goes out that the user did not click or that a page of
// another site asked for.
#pragma once

#include "desktop/portal/site.h"

#include <optional>
#include <string>
#include <string_view>

namespace desktop::portal {

struct OutsideLink {
    std::string_view target;
    std::string_view referrer;   // the request's Referer, empty when it had none
    std::string_view shown_page; // the address of the page the window shows (its top frame)
    bool clicked;                // the user's click caused it (a link, or a script run by the click)
    // The origin of the frame whose link the user clicked, when the window saw that click on a link to
    // `target`; empty when it saw none (a script run by a click, or a link it could not see).
    std::string_view clicked_in = {};
};

enum class OutsideDecision {
    Go,     // hand it to the system's handler now
    Ask,    // ask the user first, naming the program that would open it
    Refuse, // open nothing and ask nothing
};

// What to do with a link that leaves the portal window. The frame the user clicked in decides whose link it
// is. Without that, the Referer does; when the engine names no starting page either, the page the window
// shows stands for it, but only for web, mail and telephone links: any other scheme needs a click the window
// saw in a frame of the portal's site.
OutsideDecision decide_outside_link(const std::optional<Site>& portal, const OutsideLink& link);

struct OutsideQuestion {
    std::string title;  // "Open this link with {application}?"
    std::string detail; // names the scheme and shows the address
};

OutsideQuestion outside_question(std::string_view application, std::string_view address);

} // namespace desktop::portal
