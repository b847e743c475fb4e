// Which links the portal window hands to other programs: web, mail and telephone links go out at once, any
// other scheme only after the user agrees, and nothing goes out that the user did not click or that a page of
// another site asked for.
#pragma once

#include "shell/portal/site.h"

#include <optional>
#include <string>
#include <string_view>

namespace shell::portal {

struct OutsideLink {
    std::string_view target;
    std::string_view referrer;   // the request's Referer, empty when it had none
    std::string_view shown_page; // the address of the page the window shows (its top frame)
    bool clicked;                // the user's click caused it (a link, or a script run by the click)
};

enum class OutsideDecision {
    Go,     // hand it to the system's handler now
    Ask,    // ask the user first, naming the program that would open it
    Refuse, // open nothing and ask nothing
};

// What to do with a link that leaves the portal window. When the engine names no starting page, the page
// the window shows stands for it: a frame of another site inside a portal page that sends no Referer is
// then taken for the portal's page.
OutsideDecision decide_outside_link(const std::optional<Site>& portal, const OutsideLink& link);

struct OutsideQuestion {
    std::string title;  // "Open this link with {application}?"
    std::string detail; // names the scheme and shows the address
};

OutsideQuestion outside_question(std::string_view application, std::string_view address);

} // namespace shell::portal
