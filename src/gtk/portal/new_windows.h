// New windows of portal pages, in the portal window: a same-site one is loaded there with the page's address
// as Referer, and an empty one that a click asked for becomes a view that is never shown, whose first
// navigation the portal window follows.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <vector>

namespace gtk {

struct HiddenView;

// The hidden views of a portal window's pages; the window owns them, and they end with it.
struct HiddenViews {
    HiddenViews();
    ~HiddenViews();
    HiddenViews(const HiddenViews&) = delete;
    HiddenViews& operator=(const HiddenViews&) = delete;

    std::vector<std::unique_ptr<HiddenView>> views;
};

// The hidden views of the portal window that `view` belongs to (the window provides them).
HiddenViews& hidden_views_of(WebKitWebView* view);

// Loads `uri` in the portal view with `referrer` as its Referer (none when empty). With `clicked`, the load
// counts as the user's click, as the click that asked for it happened on another view or window.
void load_for_page(WebKitWebView* view, const char* uri, const std::string& referrer, bool clicked);

// A view that is never shown, related to `portal_view` so the page's window.open gets a window to fill in.
// Its first navigation to an address: the portal's site loads in the portal window (where a download is
// saved by the window's own rules), another site goes out as a clicked link does, anything else opens
// nothing; then the view goes. `acted_in` is the origin of the frame the user acted in last, which asked for
// the view: when it is another site's, nothing goes out, and what the portal window loads counts as that
// frame's request, not the user's click. NULL when the page holds too many such views already.
GtkWidget* new_hidden_view(GtkWindow* window, WebKitWebView* portal_view, std::string acted_in);

} // namespace gtk
