// The one opening of a window test's suite: a desktop started before its tests and closed after them.
//
//   describe('…', () => {
//       const desktop = openDesktop({ openbox: true });       // or openDesktop(() => options), read at the start
//       it('…', async () => { await desktop.invokeInPage('host_os'); });
//   });
//
// The answer stands for the desktop startDesktop() gives once the suite's before hook has run: its helpers
// and properties are there from the first test on, and asking for one earlier is an error. The suite's own
// before hooks declared ahead of the call run first (to prepare folders the options name), its after hooks
// declared below it run once the desktop is closed.
import { after, before } from 'node:test';
import { startDesktop } from './desktop.mjs';

export function openDesktop(options = {}) {
    let desktop = null;
    before(async () => {
        desktop = await startDesktop(typeof options === 'function' ? await options() : options);
    });
    after(async () => {
        await desktop?.close();
    });
    const started = (name) => {
        if (desktop === null)
            throw new Error(`The desktop is not started yet (asked for ${String(name)}).`);
        return desktop;
    };
    return new Proxy({}, {
        // Not a promise: awaiting the answer, or asking before the start whether it is one, answers itself.
        get: (_, name) => (name === 'then' && desktop === null ? undefined : started(name)[name]),
        set: (_, name, value) => {
            started(name)[name] = value;
            return true;
        },
        has: (_, name) => name in started(name),
    });
}
