// The reporter sends the frame's origin ("null" for sandboxed and opaque frames, which then belong to no
// site) for each of the user's actions that gives the frame a gesture, and with a click on a link the link's
// absolute address (as the engine will request it). An action begins with a press of a key, a button or a
// finger, which the frame that gets the rest of it receives first, so those alone name the acting frame.
#include "gtk/portal/clicks.h"

#include "gtk/portal/state.h"
#include "support/json.h"

#include <string>
#include <utility>

namespace gtk {
namespace {

constexpr const char* click_world = "hollowmere-portal-clicks";
constexpr const char* click_handler = "portalClick";

constexpr const char* click_reporter = R"js(
const report = (href) => window.webkit.messageHandlers.portalClick.postMessage(
  JSON.stringify({ href, origin: location.origin }));
for (const type of ['keydown', 'mousedown', 'pointerdown', 'touchstart'])
  addEventListener(type, (event) => { if (event.isTrusted) report(''); }, true);
addEventListener('click', (event) => {
  if (!event.isTrusted || !(event.target instanceof Element)) return;
  const link = event.target.closest('a[href], area[href]');
  report(link && typeof link.href === 'string' ? link.href : '');
}, true);
)js";

gboolean receive_click(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                       gpointer data) {
    webkit_script_message_reply_return_value(reply, jsc_value_new_undefined(jsc_value_get_context(message)));
    if (!jsc_value_is_string(message))
        return TRUE;
    char* text = jsc_value_to_string(message);
    auto click = support::parse_json(text ? text : "");
    g_free(text);
    if (!click || !click->is_object())
        return TRUE;
    auto href = click->find("href");
    auto origin = click->find("origin");
    if (href == click->end() || origin == click->end() || !href->is_string() || !origin->is_string())
        return TRUE;
    PortalState& state = portal_state(WEBKIT_WEB_VIEW(data));
    state.acted_in = origin->get<std::string>();
    if (auto link = href->get<std::string>(); !link.empty())
        state.remember_click({std::move(link), state.acted_in});
    return TRUE;
}

} // namespace

WebKitUserContentManager* new_portal_content_manager() {
    WebKitUserContentManager* manager = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, click_handler,
                                                                           click_world);
    WebKitUserScript* reporter = webkit_user_script_new_for_world(
        click_reporter, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
        click_world, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, reporter);
    webkit_user_script_unref(reporter);
    return manager;
}

void record_clicks(WebKitUserContentManager* manager, WebKitWebView* view) {
    std::string signal = std::string("script-message-with-reply-received::") + click_handler;
    g_signal_connect_object(manager, signal.c_str(), G_CALLBACK(receive_click), view, GConnectFlags(0));
}

} // namespace gtk
