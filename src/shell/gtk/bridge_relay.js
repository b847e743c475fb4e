// The relay, injected only into the top frame of the main window's own page and run in the bridge's own
// script world, the only world that can reach the native message handler. The page's main world, and any
// frame in it, never sees the handler itself.
(() => {
    'use strict';
    const handler = window.webkit.messageHandlers.hollowmere;

    function answer(id, fields) {
        window.dispatchEvent(new CustomEvent('hollowmere:answer', {detail: JSON.stringify({id, ...fields})}));
    }

    window.addEventListener('hollowmere:call', (event) => {
        let call;
        try {
            call = JSON.parse(event.detail);
        } catch {
            return;
        }
        if (!call || typeof call.id !== 'number')
            return;
        event.preventDefault();
        const id = call.id;
        handler.postMessage(JSON.stringify({command: call.command, args: call.args}))
            // The native side answers the command's outcome as JSON text: {"ok": value} or {"error": text}.
            .then((reply) => answer(id, {reply: JSON.parse(reply)}))
            .catch((error) => answer(id, {bridgeError: String(error && error.message ? error.message : error)}));
    });

    // The native side calls this to report a file drag over the window.
    globalThis.__hollowmereDeliverDrag = (drag) => {
        window.dispatchEvent(new CustomEvent('hollowmere:drag', {detail: JSON.stringify(drag)}));
    };
})();
