// What the portal window knows beyond its view: the portal's site, the page of ours it shows (and the
// secret its buttons carry), the offline retries and the certificate the user is asked about.
#pragma once

#include "desktop/portal/site.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace gtk {

// The scheme of our pages' buttons. A navigation to it never loads anything: the portal window reads it as
// an action, and only when it carries the secret of the page of ours being shown.
inline constexpr std::string_view action_scheme = "hollowmere-portal";

struct CertificateQuestion {
    GTlsCertificate* certificate = nullptr;
    std::string host;
    std::string fingerprint;
    std::string pem;
    std::string address;
};

// A navigation the view was asked to make, kept a short while so that a download it turns into can tell
// whether the user's click started it and from which page.
struct RecentNavigation {
    std::string uri;
    bool user_gesture = false;
    std::string referrer;
};

// A click on a link that the view's click reporter saw: the link's address and the clicked frame's origin.
struct RecentClick {
    std::string href;
    std::string origin;
};

struct PortalState {
    std::optional<desktop::portal::Site> site;
    std::string secret;
    bool own_page_loading = false;
    bool showing_own_page = false;
    int failures = 0;
    guint retry_source = 0;
    // Set while our offline page is shown, whose tries connect in the background instead of loading.
    bool offline = false;
    GCancellable* probe = nullptr; // the try under way
    std::string failed_address;
    std::string started_address; // of the load started last
    CertificateQuestion question;
    std::deque<RecentNavigation> recent_navigations;
    std::deque<RecentClick> recent_clicks;
    // The origin of the frame of the user's latest action (a key, a button or a touch), empty before the
    // first: the frame whose gesture the engine reports until the next action.
    std::string acted_in;
    // Addresses the window loads because the user's click asked for them elsewhere (a new window it shows
    // itself, a hidden view's first navigation); their loads count as clicked.
    std::deque<std::string> clicked_loads;
    // Brings the main window forward with the form where the portal's address is chosen; it is given the
    // address that could not be reached.
    std::function<void(const std::string&)> change_address;
    // The question whether to open a link with another program, while it is open.
    GtkWidget* outside_question = nullptr;

    PortalState() = default;
    PortalState(const PortalState&) = delete;
    PortalState& operator=(const PortalState&) = delete;
    ~PortalState();

    void stop_retrying();
    void forget_question();
    void remember_navigation(RecentNavigation navigation);
    // Takes the latest navigation to `uri` out of those remembered.
    std::optional<RecentNavigation> take_navigation(std::string_view uri);
    void remember_click(RecentClick click);
    // The origin of the frame where the latest click on a link to `uri` happened, taken out of those
    // remembered; empty when none was seen.
    std::string take_click_origin(std::string_view uri);
    void remember_clicked_load(std::string uri);
    // Whether the window loads `uri` for the user's click; taken out of those remembered.
    bool take_clicked_load(std::string_view uri);
};

// The state of the portal window that `view` belongs to (the window owns it).
PortalState& portal_state(WebKitWebView* view);

// "hollowmere-portal:{action}?{secret}" with a fresh secret, for the page of ours about to be shown.
std::string action_link(PortalState& state, std::string_view action);

// Shows `html` in place of `failed_address`, which stays the page's address so that reloading retries it.
void show_own_page(WebKitWebView* view, const std::string& html, const std::string& failed_address);

} // namespace gtk
