// What a screen reader finds in the application's native parts (labels, buttons, dialogs, menu items) and
// presses there, through the Python helpers beside the harness, on the desktop's own accessibility bus. The
// desktop must have been started with the bus (env NO_AT_BRIDGE: undefined).
import { execFile } from 'node:child_process';
import path from 'node:path';
import { promisify } from 'node:util';

const run = promisify(execFile);
const helper = (name) => path.join(import.meta.dirname, '..', name);

// The names the application's showing native parts carry, in tree order.
export async function accessibleTexts(desktop) {
    const { stdout } = await run('/usr/bin/python3', [helper('accessible_texts.py'), 'hollowmere'], { env: desktop.env, timeout: 60000 });
    return JSON.parse(stdout);
}

// Presses the showing native button called `name`; rejects when there is none.
export async function pressAccessible(desktop, name) {
    await run('/usr/bin/python3', [helper('press_accessible.py'), 'hollowmere', name], { env: desktop.env, timeout: 60000 });
}
