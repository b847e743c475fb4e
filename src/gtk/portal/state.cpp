// The portal state belongs to the portal window, which ends exactly when its view does, so a pending retry
// can never fire on a view that is gone.
#include "gtk/portal/state.h"

#include <algorithm>
#include <cstdio>
#include <random>

namespace gtk {
namespace {

// Enough for the navigations between a click and the download it becomes; older ones are long decided.
constexpr std::size_t remembered_navigations = 32;

// Four draws of 32 bits, each padded to eight hex digits, so the result always has 32 characters;
// a draw of 255 adds "000000ff". The ninth char of the buffer holds the terminating NUL.
std::string fresh_secret() {
    std::random_device device;
    std::string secret;
    for (int index = 0; index < 4; ++index) {
        char part[9];
        std::snprintf(part, sizeof part, "%08x", static_cast<unsigned>(device()));
        secret += part;
    }
    return secret;
}

} // namespace

PortalState::~PortalState() {
    // The question would otherwise empty a slot that is gone.
    if (outside_question) {
        g_signal_handlers_disconnect_by_data(outside_question, &outside_question);
        gtk_widget_destroy(outside_question);
    }
    stop_retrying();
    forget_question();
}

// May be called again at any time: both the timer's id and the probe are reset, so a second call
// finds nothing to stop.
void PortalState::stop_retrying() {
    if (retry_source)
        g_source_remove(retry_source);
    retry_source = 0;
    if (probe) {
        g_cancellable_cancel(probe);
        g_clear_object(&probe);
    }
}

void PortalState::forget_question() {
    // The struct holds a plain pointer, so the reference must be dropped before the assignment
    // below overwrites it.
    if (question.certificate)
        g_object_unref(question.certificate);
    question = {};
}

void PortalState::remember_navigation(RecentNavigation navigation) {
    recent_navigations.push_back(std::move(navigation));
    // The newest entries sit at the back; adding a 33rd drops the oldest from the front.
    while (recent_navigations.size() > remembered_navigations)
        recent_navigations.pop_front();
}

std::optional<RecentNavigation> PortalState::take_navigation(std::string_view uri) {
    for (auto it = recent_navigations.rbegin(); it != recent_navigations.rend(); ++it) {
        if (it->uri != uri)
            continue;
        RecentNavigation found = std::move(*it);
        // A reverse iterator's base() lies one element past the one it refers to, so stepping on
        // once first gives the match itself: for the last of three entries, index 2 rather than
        // the end.
        recent_navigations.erase(std::next(it).base());
        return found;
    }
    return std::nullopt;
}

void PortalState::remember_clicked_load(std::string uri) {
    clicked_loads.push_back(std::move(uri));
    while (clicked_loads.size() > remembered_navigations)
        clicked_loads.pop_front();
}

bool PortalState::take_clicked_load(std::string_view uri) {
    // Equal addresses are kept as separate entries, and one call uses up one of them.
    auto found = std::find(clicked_loads.begin(), clicked_loads.end(), uri);
    if (found == clicked_loads.end())
        return false;
    clicked_loads.erase(found);
    return true;
}

void PortalState::remember_click(RecentClick click) {
    recent_clicks.push_back(std::move(click));
    while (recent_clicks.size() > remembered_navigations)
        recent_clicks.pop_front();
}

std::string PortalState::take_click_origin(std::string_view uri) {
    for (auto it = recent_clicks.rbegin(); it != recent_clicks.rend(); ++it) {
        if (it->href != uri)
            continue;
        std::string origin = std::move(it->origin);
        recent_clicks.erase(std::next(it).base());
        return origin;
    }
    return {};
}

std::string action_link(PortalState& state, std::string_view action) {
    // The links of one page must share a secret: the first call draws it and sets the flag, and
    // later calls reuse it. Links are therefore built before show_own_page, which sets the flag
    // too.
    if (!state.own_page_loading)
        state.secret = fresh_secret();
    state.own_page_loading = true;
    return std::string(action_scheme) + ":" + std::string(action) + "?" + state.secret;
}

void show_own_page(WebKitWebView* view, const std::string& html, const std::string& failed_address) {
    PortalState& state = portal_state(view);
    state.own_page_loading = true;
    // Cleared for every page shown here, so the offline page's flag has to be set after this call.
    state.offline = false;
    state.failed_address = failed_address;
    webkit_web_view_load_alternate_html(view, html.c_str(), failed_address.c_str(), failed_address.c_str());
}

} // namespace gtk
