// The relay, injected only into the top frame of the main window's own page and run in the bridge's own
// script world, the only world that can reach the native message handler. The page's main world, and any
// frame in it, never sees the handler itself.
(() => {
    'use strict';
    const handler = window.webkit.messageHandlers.hollowmere;

    function answer(detail) {
        window.dispatchEvent(new CustomEvent('hollowmere:answer', {detail}));
    }

    // The shim writes every call as {"id":N,...}; only the id is needed here, and reading it from the front
    // spares parsing the whole call a second time (the native side reads the rest, and refuses a call it
    // cannot read, which then comes back to the page as an error under the same id).
    const leadingId = /^\{"id":(0|[1-9]\d{0,14}),/;

    window.addEventListener('hollowmere:call', (event) => {
        const detail = event.detail;
        const found = typeof detail === 'string' ? leadingId.exec(detail) : null;
        if (!found)
            return;
        event.preventDefault();
        const id = found[1];
        // The call's text goes on as the shim wrote it: the native side reads only `command` and `args`.
        handler.postMessage(detail)
            // The native side answers the command's outcome as JSON text, {"ok": value} or {"error": text},
            // written by its one JSON writer; it is passed on inside the answer without being read here.
            .then((reply) => answer(`{"id":${id},"reply":${reply}}`))
            .catch((error) => answer(JSON.stringify(
                {id: Number(id), bridgeError: String(error && error.message ? error.message : error)})));
    });

    // The native side calls this to report a file drag over the window.
    globalThis.__hollowmereDeliverDrag = (drag) => {
        window.dispatchEvent(new CustomEvent('hollowmere:drag', {detail: JSON.stringify(drag)}));
    };

    // The native side calls this when the portal window could not reach `address` and the person chose to
    // change it.
    globalThis.__hollowmereAskToChangeAddress = (address) => {
        window.dispatchEvent(new CustomEvent('hollowmere:change-address', {detail: String(address)}));
    };
})();
