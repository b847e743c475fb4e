// The page API, injected into the main window's own page before any of its scripts runs. It holds no
// privilege: it only passes calls, as JSON text in DOM events, to the relay that lives in the bridge's
// separate script world, and hands the answers back as promises.
(() => {
    'use strict';
    const pending = new Map();
    const dragHandlers = new Set();
    let nextId = 1;

    function readDetail(event) {
        try {
            return typeof event.detail === 'string' ? JSON.parse(event.detail) : null;
        } catch {
            return null;
        }
    }

    window.addEventListener('hollowmere:answer', (event) => {
        const answer = readDetail(event);
        const call = answer && pending.get(answer.id);
        if (!call)
            return;
        pending.delete(answer.id);
        if (typeof answer.bridgeError === 'string')
            call.reject(new Error(answer.bridgeError));
        else if (answer.reply && typeof answer.reply.error === 'string')
            call.reject(answer.reply.error); // a command's own sentence, shown as it stands
        else if (answer.reply && 'ok' in answer.reply)
            call.resolve(answer.reply.ok);
        else
            call.reject(new Error('The answer to this call could not be read.'));
    });

    window.addEventListener('hollowmere:drag', (event) => {
        const drag = readDetail(event);
        if (!drag)
            return;
        for (const handler of [...dragHandlers]) {
            try {
                handler({type: drag.type, paths: drag.paths});
            } catch (error) {
                console.error(error);
            }
        }
    });

    function invoke(command, args = {}) {
        return new Promise((resolve, reject) => {
            if (typeof command !== 'string') {
                reject(new Error('A command name must be a string.'));
                return;
            }
            let detail;
            const id = nextId++;
            try {
                detail = JSON.stringify({id, command, args: args === undefined ? {} : args});
            } catch (error) {
                reject(new Error('The arguments cannot be sent: ' + error.message));
                return;
            }
            pending.set(id, {resolve, reject});
            // The relay cancels the event to say that it took the call; nobody cancelling means there is
            // no bridge in this page, and waiting would never end.
            const call = new CustomEvent('hollowmere:call', {detail, cancelable: true});
            if (window.dispatchEvent(call)) {
                pending.delete(id);
                reject(new Error('The Hollowmere bridge is not available in this page.'));
            }
        });
    }

    function onDragDrop(handler) {
        if (typeof handler !== 'function')
            throw new TypeError('onDragDrop needs a function.');
        dragHandlers.add(handler);
        return () => dragHandlers.delete(handler);
    }

    Object.defineProperty(window, '__HOLLOWMERE__', {
        value: Object.freeze({invoke, onDragDrop}),
        writable: false,
        configurable: false,
        enumerable: false,
    });
})();
