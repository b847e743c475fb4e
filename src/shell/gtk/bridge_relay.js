// The relay, injected only into the top frame of the main window's own page and run in the bridge's own
// script world, the only world that can reach the native message handler. The page's main world, and any
// frame in it, never sees the handler itself.
(() => {
    'use strict';
    const handler = window.webkit.messageHandlers.hollowmere;

    function answer(detail) {
        window.dispatchEvent(new CustomEvent('hollowmere:answer', {detail}));
    }

    window.addEventListener('hollowmere:call', (event) => {
        if (typeof event.detail !== 'string')
            return;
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
        // The call's text goes on as the shim wrote it: the native side reads only `command` and `args`.
        handler.postMessage(event.detail)
            // The native side answers the command's outcome as JSON text, {"ok": value} or {"error": text},
            // written by its one JSON writer; it is passed on inside the answer without being read here.
            .then((reply) => answer(`{"id":${JSON.stringify(id)},"reply":${reply}}`))
            .catch((error) => answer(JSON.stringify(
                {id, bridgeError: String(error && error.message ? error.message : error)})));
    });

    // The native side calls this to report a file drag over the window.
    globalThis.__hollowmereDeliverDrag = (drag) => {
        window.dispatchEvent(new CustomEvent('hollowmere:drag', {detail: JSON.stringify(drag)}));
    };
})();
