// The bridge's native half. WebKit cannot tell which frame sent a message, so the handler lives in a script
// world of its own that only the relay, injected into the top frame of the app scheme, ever runs in; the
// main window's navigation policy keeps every other document out of that frame.
#include "gtk/bridge.h"

#include "commands/call_envelope.h"
#include "gtk/app_scheme.h"
#include "support/barrier.h"
#include "support/json.h"

#include <atomic>
#include <string>
#include <variant>

namespace gtk {
namespace {

constexpr const char* bridge_world = "hollowmere-bridge";
// The message handler the relay script posts to (window.webkit.messageHandlers.hollowmere).
constexpr const char* handler_name = "hollowmere";

support::Result<std::string> embedded_text(const char* path) {
    GError* error = nullptr;
    GBytes* bytes = embedded_resource(path, &error);
    if (!bytes) {
        std::string message = error->message;
        g_error_free(error);
        return support::fail("Could not read the embedded " + std::string(path) + ": " + message);
    }
    gsize size = 0;
    const char* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    std::string text(data ? data : "", size);
    g_bytes_unref(bytes);
    return text;
}

// One call on its way back: everything needed to answer it on the main loop, the only thread that may touch
// WebKit objects.
struct Answer {
    WebKitScriptMessageReply* reply;
    JSCContext* context;
    std::string envelope;
};

// Answers handed over from other threads that the main loop has not sent yet.
std::atomic<unsigned> posted_answers{0};

void send_answer(Answer* answer) {
    JSCValue* value = jsc_value_new_string(answer->context, answer->envelope.c_str());
    webkit_script_message_reply_return_value(answer->reply, value);
    g_object_unref(value);
    webkit_script_message_reply_unref(answer->reply);
    g_object_unref(answer->context);
    delete answer;
}

gboolean send_posted_answer(gpointer data) {
    send_answer(static_cast<Answer*>(data));
    posted_answers.fetch_sub(1);
    return G_SOURCE_REMOVE;
}

// An answer that is ready on the main loop goes out at once, unless answers handed over earlier are still
// waiting there: the loop sends those in the order they came, and this one then takes its place behind them.
// An answer from another thread is handed over to the main loop, the only thread that may touch WebKit
// objects, at the priority of the loop's other messages rather than an idle one, which would wait behind
// every layout and redraw.
void answer_call(Answer* answer) {
    if (g_main_context_is_owner(g_main_context_default()) && posted_answers.load() == 0) {
        send_answer(answer);
        return;
    }
    posted_answers.fetch_add(1);
    g_idle_add_full(G_PRIORITY_DEFAULT, send_posted_answer, answer, nullptr);
}

void take_call(commands::CommandRunner& runner, JSCValue* message, WebKitScriptMessageReply* reply) {
    std::variant<commands::Call, commands::CallFault> reading = commands::CallFault::NotAnObject;
    if (jsc_value_is_string(message)) {
        char* text = jsc_value_to_string(message);
        reading = commands::read_call(text);
        g_free(text);
    }
    auto* call = std::get_if<commands::Call>(&reading);
    if (!call) {
        webkit_script_message_reply_return_error_message(reply, "The call could not be read.");
        return;
    }

    webkit_script_message_reply_ref(reply);
    JSCContext* context = jsc_value_get_context(message);
    g_object_ref(context);
    runner.submit(std::move(call->command), std::move(call->arguments),
                  [reply, context](support::Result<support::Json> outcome) {
                      answer_call(new Answer{reply, context, commands::answer_text(std::move(outcome))});
                  });
}

gboolean receive_call(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                      gpointer data) {
    // The runner answers every call it took, whatever the command does; what throws here (memory running
    // out while the call is read or queued) happens before that, so the page gets the generic sentence.
    auto taken =
        support::shielded([&] { take_call(*static_cast<commands::CommandRunner*>(data), message, reply); });
    if (!taken)
        webkit_script_message_reply_return_error_message(reply, taken.error().c_str());
    return TRUE;
}

} // namespace

support::Result<WebKitUserContentManager*> create_bridge_content_manager(commands::CommandRunner& runner) {
    std::string shim = TRY(embedded_text("bridge/shim.js"));
    std::string relay = TRY(embedded_text("bridge/relay.js"));

    std::string app_pattern = app_uri("*");
    const char* const app_pages[] = {app_pattern.c_str(), nullptr};

    WebKitUserContentManager* manager = webkit_user_content_manager_new();
    std::string received_signal = std::string("script-message-with-reply-received::") + handler_name;
    g_signal_connect(manager, received_signal.c_str(), G_CALLBACK(receive_call), &runner);
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, handler_name,
                                                                           bridge_world);

    WebKitUserScript* relay_script = webkit_user_script_new_for_world(
        relay.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
        bridge_world, app_pages, nullptr);
    WebKitUserScript* shim_script =
        webkit_user_script_new(shim.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, app_pages, nullptr);
    webkit_user_content_manager_add_script(manager, relay_script);
    webkit_user_content_manager_add_script(manager, shim_script);
    webkit_user_script_unref(relay_script);
    webkit_user_script_unref(shim_script);
    return manager;
}

void deliver_drag(WebKitWebView* view, std::string_view type, const std::vector<std::string>& paths) {
    support::Json drag = support::Json::object();
    drag["type"] = type;
    drag["paths"] = paths;
    std::string script =
        "globalThis.__hollowmereDeliverDrag && __hollowmereDeliverDrag(" + support::to_json_text(drag) + ");";
    webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()),
                                        bridge_world, app_uri("bridge").c_str(), nullptr, nullptr, nullptr);
}

void ask_to_change_address(WebKitWebView* view, std::string_view unreachable) {
    std::string script = "globalThis.__hollowmereAskToChangeAddress && __hollowmereAskToChangeAddress(" +
                         support::to_json_text(support::Json(std::string(unreachable))) + ");";
    webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()),
                                        bridge_world, app_uri("bridge").c_str(), nullptr, nullptr, nullptr);
}

} // namespace gtk
