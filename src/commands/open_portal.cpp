// Opening a portal: validate the address first, so a bad one never touches a window, then create the portal
// window or walk the existing one through navigate, restore, show and focus, stopping at the first failure.
#include "commands/open_portal.h"

#include "settings/desktop_settings.h"
#include "support/url.h"

#include <string>

namespace commands {
namespace {

support::Status with_prefix(support::Status status, std::string_view prefix) {
    if (status)
        return status;
    return support::fail(std::string(prefix) + status.error());
}

support::Status reuse_portal_window(desktop::WindowShell& windows, std::string_view address) {
    constexpr auto label = desktop::portal_window_label;
    TRY_STATUS(with_prefix(windows.navigate(label, address), "Could not open the portal: "));
    TRY_STATUS(with_prefix(windows.restore(label), "Could not show the portal: "));
    TRY_STATUS(with_prefix(windows.show(label), "Could not show the portal: "));
    TRY_STATUS(with_prefix(windows.focus(label), "Could not focus the portal: "));
    return {};
}

} // namespace

support::Result<support::Json> open_portal(CommandContext& context, std::string_view url) {
    std::string address = TRY(settings::valid_url(url));
    if (!support::url::parse_url(address))
        return support::fail("The portal address is invalid.");
    if (!context.windows)
        return support::fail(std::string(no_window_message));
    desktop::WindowShell& windows = *context.windows;
    if (!windows.has_window(desktop::portal_window_label)) {
        TRY_STATUS(
            with_prefix(windows.create_portal_window(address), "Could not create the portal window: "));
        return support::Json(nullptr);
    }
    TRY_STATUS(reuse_portal_window(windows, address));
    return support::Json(nullptr);
}

} // namespace commands
