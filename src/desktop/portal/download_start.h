// Whether a download may start by itself: only when it follows the user's click on a page of the portal's
// own site. Any other waits in the download bar until the user saves it.
#pragma once

#include "desktop/portal/site.h"

#include <optional>
#include <string>
#include <string_view>

namespace desktop::portal {

struct DownloadRequest {
    std::string_view referrer; // the request's Referer, empty when it had none
    bool clicked;              // the navigation that became the download followed the user's click
};

enum class DownloadStart {
    Now,  // save it at once, as the user asked for it on the portal's own pages
    Wait, // nothing is written until the user says Save
};

DownloadStart decide_download_start(const std::optional<Site>& portal, const DownloadRequest& request);

// "{site} wants to save {name}.", where the site is the host of the page that started it, or "A page" when
// the engine did not name one.
std::string waiting_download_words(std::string_view referrer, std::string_view name);

} // namespace desktop::portal
