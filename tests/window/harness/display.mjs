// The display and session a desktop runs in: its private folders and environment, then Xvfb (with openbox
// when asked) or a headless mutter, each with its own D-Bus session bus and a WebKitWebDriver, in one process
// group that the desktop's close() ends.
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { waitFor } from './polling.mjs';

// Fresh HOME and XDG folders under `given` (or a new temporary folder), the runtime one private (mode 0700,
// so the single-instance socket lives there).
export function makePrivateFolders(given) {
    const root = given ?? fs.mkdtempSync(path.join(os.tmpdir(), 'hollowmere-shell-'));
    const folders = {
        HOME: path.join(root, 'home'),
        XDG_CONFIG_HOME: path.join(root, 'config'),
        XDG_DATA_HOME: path.join(root, 'data'),
        XDG_CACHE_HOME: path.join(root, 'cache'),
        XDG_RUNTIME_DIR: path.join(root, 'runtime'),
    };
    for (const folder of Object.values(folders))
        fs.mkdirSync(folder, { recursive: true, mode: 0o700 });
    fs.chmodSync(folders.XDG_RUNTIME_DIR, 0o700);
    return { root, folders };
}

// The application's environment: ours, with the private folders and the test's `extraEnv` over it. A variable
// given as undefined is removed, so a test can run without one it inherited.
export function desktopEnvironment({ folders, wayland, extraEnv }) {
    const env = {
        ...process.env,
        ...folders,
        // GTK's accessibility bus and the GL compositor are not under test; leaving them out keeps each
        // desktop small and its start quick.
        NO_AT_BRIDGE: '1',
        WEBKIT_DISABLE_COMPOSITING_MODE: '1',
        GDK_BACKEND: wayland ? 'wayland' : 'x11',
        // GTK and fontconfig keep caches for the life of the process by design.
        ASAN_OPTIONS: 'detect_leaks=0',
        ...extraEnv,
    };
    delete env.WEBKIT_INSPECTOR_SERVER;
    for (const [name, value] of Object.entries(env)) {
        if (value === undefined || value === null)
            delete env[name];
    }
    if (wayland) {
        // Nothing of an X display the test runs under may leak into a Wayland desktop.
        for (const name of ['DISPLAY', 'XAUTHORITY', 'WAYLAND_DISPLAY'])
            delete env[name];
    }
    return env;
}

// Starts the display the options ask for and answers {child, display, errors()}: `display` is the
// environment its clients need, errors() what its programs wrote to standard error so far.
export function startSession({ wayland, openbox, screen, env, port }) {
    return wayland ? startWaylandDisplay({ screen, env, port }) : startDisplay({ openbox, screen, env, port });
}

// What a display's start script prints, gathered as it comes: output() and errors() answer it so far.
function collect(child) {
    let output = '';
    let errors = '';
    child.stdout.on('data', (chunk) => (output += chunk));
    child.stderr.on('data', (chunk) => (errors += chunk));
    return { output: () => output, errors: () => errors };
}

// Whether the start script printed its line matching `pattern` (true) or ended first (false).
async function announced(child, what, pattern, output) {
    const exited = once(child, 'exit').then(() => false);
    const started = waitFor(what, () => pattern.test(output()), { timeoutMs: 60000 }).then(() => true);
    return Promise.race([started, exited]).catch(() => false);
}

// Starts Xvfb + D-Bus (+ openbox) + WebKitWebDriver and answers the display's environment once the driver
// listens. xvfb-run -a can race with another test picking a display at the same moment, so a failed start is
// retried on another display number.
async function startDisplay({ openbox, screen, env, port }) {
    const script = [
        'printf "HOLLOWMERE_X|%s|%s|%s\\n" "$DISPLAY" "$XAUTHORITY" "$DBUS_SESSION_BUS_ADDRESS"',
        // Openbox's own messages join the display's, which a failed start reports. Under load it has been seen
        // to fail to open a display that had just come up, so it is started again until it stays.
        openbox ? '(until openbox --sm-disable; do sleep 0.2; done) >&2 &' : ':',
        `exec WebKitWebDriver --port=${port} --host=local --replace-on-new-session`,
    ].join('\n');
    for (let attempt = 0; attempt < 4; attempt++) {
        const first = 100 + Math.floor(Math.random() * 800);
        const child = spawn(
            'xvfb-run',
            ['-a', '-n', String(first), '-s', `-screen 0 ${screen}x24 -nolisten tcp`, 'dbus-run-session', '--', 'sh', '-c', script],
            { env, detached: true, stdio: ['ignore', 'pipe', 'pipe'] },
        );
        const { output, errors } = collect(child);
        if (await announced(child, 'the X server', /HOLLOWMERE_X\|.*\n/, output)) {
            const [, display, xauthority, bus] = output().match(/HOLLOWMERE_X\|([^|]*)\|([^|]*)\|([^\n]*)\n/);
            return { child, display: { DISPLAY: display, XAUTHORITY: xauthority, DBUS_SESSION_BUS_ADDRESS: bus }, errors };
        }
        try {
            process.kill(-child.pid, 'SIGKILL');
        } catch {}
        if (attempt === 3)
            throw new Error(`Could not start Xvfb and WebKitWebDriver:\n${errors()}`);
        await sleep(200 + Math.random() * 500);
    }
}

// The Wayland display's socket name, inside the desktop's private XDG_RUNTIME_DIR.
const waylandSocket = 'hollowmere-wayland';

// Starts D-Bus + a headless mutter (a Wayland compositor with one virtual monitor and no X server) +
// WebKitWebDriver, and answers the display's environment once the driver has been started. Mutter's remote
// desktop service on the session bus gives the test a keyboard and a pointer; MUTTER_DEBUG=focus makes mutter
// say on standard error which window it focuses and why.
async function startWaylandDisplay({ screen, env, port }) {
    const script = [
        `mutter --wayland --headless --no-x11 --virtual-monitor ${screen} --wayland-display=${waylandSocket} &`,
        // Mutter makes its socket once it can take clients; the driver and its browser need it then.
        `until [ -S "$XDG_RUNTIME_DIR/${waylandSocket}" ]; do sleep 0.1; done`,
        'printf "HOLLOWMERE_W|%s\\n" "$DBUS_SESSION_BUS_ADDRESS"',
        `exec WebKitWebDriver --port=${port} --host=local --replace-on-new-session`,
    ].join('\n');
    const child = spawn('dbus-run-session', ['--', 'sh', '-c', script],
        { env: { ...env, WAYLAND_DISPLAY: waylandSocket, MUTTER_DEBUG: process.env.HOLLOWMERE_MUTTER_DEBUG ?? 'focus,startup' }, detached: true, stdio: ['ignore', 'pipe', 'pipe'] });
    const { output, errors } = collect(child);
    if (!(await announced(child, 'mutter', /HOLLOWMERE_W\|.*\n/, output))) {
        try {
            process.kill(-child.pid, 'SIGKILL');
        } catch {}
        throw new Error(`Could not start mutter and WebKitWebDriver:\n${errors()}`);
    }
    const [, bus] = output().match(/HOLLOWMERE_W\|([^\n]*)\n/);
    return { child, display: { WAYLAND_DISPLAY: waylandSocket, DBUS_SESSION_BUS_ADDRESS: bus }, errors };
}

// Ends the display's whole process group: politely first, then for certain.
export async function endSession({ child }) {
    try {
        process.kill(-child.pid, 'SIGTERM');
    } catch {}
    await Promise.race([once(child, 'exit'), sleep(3000)]);
    try {
        process.kill(-child.pid, 'SIGKILL');
    } catch {}
}
