// A download whose starting page is unknown waits: a page of another site can hide itself by sending no
// Referer, so only a named page of the portal's site is trusted to save at once.
#include "desktop/portal/download_start.h"

namespace desktop::portal {

DownloadStart decide_download_start(const std::optional<Site>& portal, const DownloadRequest& request) {
    if (request.clicked && starter_of(portal, request.referrer) == Starter::PortalSite)
        return DownloadStart::Now;
    return DownloadStart::Wait;
}

std::string waiting_download_words(std::string_view referrer, std::string_view name) {
    return host_words(referrer).value_or("A page") + " wants to save " + std::string(name) + ".";
}

} // namespace desktop::portal
