// Hidden views belong to their portal view and end with it; each ends by itself, a moment after its first
// navigation was decided (never inside the engine's own call about it), or when its page closes it.
#include "gtk/portal/new_windows.h"

#include "desktop/portal/frames.h"
#include "desktop/portal/new_windows.h"
#include "desktop/portal/outside_links.h"
#include "gtk/navigation_action.h"
#include "gtk/portal/outside.h"
#include "gtk/portal/state.h"

#include <algorithm>
#include <memory>
#include <vector>

namespace gtk {
namespace {

// A page that opens more empty windows than this at once gets no more.
constexpr std::size_t most_hidden_views = 4;

} // namespace

struct HiddenView {
    GtkWindow* window;     // the portal window
    WebKitWebView* portal; // the view that opened it, whose window owns it
    WebKitWebView* view;   // held by us: it is in no container
    std::string opener;    // the address of the page that opened it
    std::string acted_in;  // the origin of the frame the user acted in last when it was opened
    guint ending = 0;      // the idle source that ends it, once its navigation was decided

    HiddenView(GtkWindow* window_, WebKitWebView* portal_, WebKitWebView* view_, std::string opener_,
               std::string acted_in_)
        : window(window_), portal(portal_), view(view_), opener(std::move(opener_)),
          acted_in(std::move(acted_in_)) {}
    HiddenView(const HiddenView&) = delete;
    HiddenView& operator=(const HiddenView&) = delete;
    ~HiddenView() {
        if (ending)
            g_source_remove(ending);
        g_signal_handlers_disconnect_by_data(view, this);
        gtk_widget_destroy(GTK_WIDGET(view));
        g_object_unref(view);
    }
};

namespace {

gboolean end_hidden_view(gpointer data) {
    auto* hidden = static_cast<HiddenView*>(data);
    hidden->ending = 0;
    std::erase_if(hidden_views_of(hidden->portal).views,
                  [&](const auto& each) { return each.get() == hidden; });
    return G_SOURCE_REMOVE;
}

void end_soon(HiddenView& hidden) {
    if (!hidden.ending)
        hidden.ending = g_idle_add(end_hidden_view, &hidden);
}

void follow_first_navigation(HiddenView& hidden, WebKitNavigationAction* action, const char* uri) {
    const auto& site = portal_state(hidden.portal).site;
    std::string referrer = referrer_of(webkit_navigation_action_get_request(action));
    // The frame that opened the view, or the page that sets its address (named by the Referer), may be
    // another site's even when the view's opener is a page of the portal.
    bool by_other_site = desktop::portal::is_other_site(site, hidden.acted_in) ||
                         desktop::portal::starter_of(site, referrer) == desktop::portal::Starter::OtherSite;
    if (referrer.empty())
        referrer = desktop::portal::referrer_for(by_other_site ? hidden.acted_in : hidden.opener, uri);
    switch (desktop::portal::route_hidden_view(site, uri, by_other_site)) {
    case desktop::portal::HiddenViewRoute::LoadInPortalWindow:
        load_for_page(hidden.portal, uri, referrer, !by_other_site);
        break;
    case desktop::portal::HiddenViewRoute::OpenOutside: {
        // The click that opened the view was on the opener's page, so the link is that page's.
        desktop::portal::OutsideLink link{uri, hidden.opener, hidden.opener, true};
        if (desktop::portal::decide_outside_link(site, link) == desktop::portal::OutsideDecision::Go)
            open_outside(hidden.window, uri);
        break;
    }
    case desktop::portal::HiddenViewRoute::Wait:
    case desktop::portal::HiddenViewRoute::Drop:
        break;
    }
}

gboolean decide_hidden_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                              gpointer data) {
    auto& hidden = *static_cast<HiddenView*>(data);
    WebKitNavigationAction* action = navigation_action_of(decision, type);
    // Nothing is ever shown or saved in the hidden view itself.
    if (!action || type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    const char* uri = requested_uri(action);
    if (desktop::portal::route_hidden_view(portal_state(hidden.portal).site, uri ? uri : "") ==
        desktop::portal::HiddenViewRoute::Wait)
        return FALSE;
    webkit_policy_decision_ignore(decision);
    // Only the first navigation counts; the view is on its way out.
    if (hidden.ending)
        return TRUE;
    follow_first_navigation(hidden, action, uri);
    end_soon(hidden);
    return TRUE;
}

void on_hidden_close(WebKitWebView*, gpointer data) {
    end_soon(*static_cast<HiddenView*>(data));
}

} // namespace

HiddenViews::HiddenViews() = default;
HiddenViews::~HiddenViews() = default;

void load_for_page(WebKitWebView* view, const char* uri, const std::string& referrer, bool clicked) {
    WebKitURIRequest* request = webkit_uri_request_new(uri);
    SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request);
    if (headers && !referrer.empty())
        soup_message_headers_replace(headers, "Referer", referrer.c_str());
    if (clicked)
        portal_state(view).remember_clicked_load(uri);
    webkit_web_view_load_request(view, request);
    g_object_unref(request);
}

GtkWidget* new_hidden_view(GtkWindow* window, WebKitWebView* portal_view, std::string acted_in) {
    HiddenViews* views = &hidden_views_of(portal_view);
    if (views->views.size() >= most_hidden_views)
        return nullptr;
    // The engine needs a view related to the opener, with its settings and content, controlled by the same
    // automation as the opener when tests drive it.
    auto* view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", portal_view, "settings",
                     webkit_web_view_get_settings(portal_view), "user-content-manager",
                     webkit_web_view_get_user_content_manager(portal_view), "is-controlled-by-automation",
                     webkit_web_view_is_controlled_by_automation(portal_view), nullptr));
    g_object_ref_sink(view);
    const char* opener = webkit_web_view_get_uri(portal_view);
    auto& hidden = *views->views.emplace_back(
        std::make_unique<HiddenView>(window, portal_view, view, opener ? opener : "", std::move(acted_in)));
    g_signal_connect(view, "decide-policy", G_CALLBACK(decide_hidden_policy), &hidden);
    g_signal_connect(view, "close", G_CALLBACK(on_hidden_close), &hidden);
    // The engine takes its own reference on the view it is given.
    return GTK_WIDGET(view);
}

} // namespace gtk
