// A screen reader's ear on the desktop's accessibility bus (AT-SPI): accessible_events.py started under a
// desktop's environment, with what it reported kept in order and its commands answered.
import { spawn } from 'node:child_process';
import path from 'node:path';
import readline from 'node:readline';
import { waitFor } from './harness.mjs';

// Everything the bus reported since the listener started, in order; read() has the tree read again after a
// screen changed (as a screen reader reads a new screen), focused() asks for the object with the focus.
export function listenToTheBus(env) {
    const heard = [];
    const listener = spawn('/usr/bin/python3', [path.join(import.meta.dirname, 'accessible_events.py')],
        { env, stdio: ['pipe', 'pipe', 'inherit'] });
    readline.createInterface({ input: listener.stdout }).on('line', (line) => heard.push(JSON.parse(line)));
    const until = (what, matches, since = 0) =>
        waitFor(what, () => heard.slice(since).find(matches), { timeoutMs: 60000, intervalMs: 100 });
    const ask = async (command, event) => {
        const since = heard.length;
        listener.stdin.write(`${command}\n`);
        return until(`the answer to ${command}`, (each) => each.event === event, since);
    };
    return {
        heard,
        until,
        ready: () => until('the accessibility listener', (each) => each.event === 'ready'),
        read: () => ask('read', 'read'),
        focused: () => ask('focused', 'focused'),
        focusables: async () => (await ask('focusables', 'focusables')).objects,
        items: async () => (await ask('items', 'items')).objects,
        stop: () => listener.kill(),
    };
}
