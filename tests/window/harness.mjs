// Window-test harness: runs the real hollowmere-desktop on a private X server and drives it through WebDriver.
//
//   import { startDesktop } from '../window/harness.mjs';
//   const desktop = await startDesktop({ openbox: true });     // in before()
//   const reply = await desktop.invokeInPage('host_os');         // {ok: 'linux'} or {error, errorType}
//   await desktop.screenshot('/tmp/main.png');                   // the main window only
//   await desktop.close();                                       // in after(); kills everything it started,
//                                                                // and fails when a process of ours outlives it
//
// CTest names the application in HOLLOWMERE_DESKTOP; by hand:
//   HOLLOWMERE_DESKTOP=build/test/hollowmere-desktop node --test tests/window/bridge.test.mjs
//
// What startDesktop() starts, all in one process group that close() ends:
//   xvfb-run -a -s "-screen 0 WxHx24" dbus-run-session -- sh -c '... [openbox &] exec WebKitWebDriver --port=P'
// then a WebDriver session (npm selenium-webdriver) whose browser is $HOLLOWMERE_DESKTOP started with the one
// argument --automation. WebKitWebDriver sets WEBKIT_INSPECTOR_SERVER, so the application allows automation and
// hands the driver its main window's view: `desktop.driver` is a selenium WebDriver on the application's own
// page (executeScript runs in the page's world, where window.__HOLLOWMERE__ lives).
//
// Options of startDesktop({...}):
//   openbox   start the openbox window manager first (iconify, activation, decorations); default false, and
//             then windows sit where the application puts them (0,0) and are never decorated.
//   wayland   run on a headless mutter (a Wayland compositor, no X server) instead of Xvfb: GDK_BACKEND=wayland,
//             keys and pointer through waylandInput(), the compositor's focus through focusedWindows(); the
//             X11 helpers (xdotool, windowIds, geometry, screenshot, dragFiles) do not apply. Default false.
//   screen    'WIDTHxHEIGHT' of the virtual screen; default '1280x800'.
//   env       extra environment for the application (and for every X client the harness starts); a variable
//             given as undefined is removed from the inherited environment.
//   root      an existing folder to keep the private folders in, instead of a fresh temporary one; close()
//             leaves it in place, so a second desktop started with the same root is the same user launching
//             the application again (the test removes the folder).
//   beforeApplication  async (desktop) => …, run once the display (and openbox) is up and before the
//             application starts: what must already run when it starts, a screen reader (orca.mjs).
// Each desktop gets a fresh temporary HOME, XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_CACHE_HOME and a private
// XDG_RUNTIME_DIR (mode 0700, so the single-instance socket lives there); `desktop.root` is that folder and
// `desktop.env` the full environment, for running more X clients (xdotool, a second launch) on the same display.
//
// Helpers on the returned desktop:
//   invokeInPage(command, args)  calls window.__HOLLOWMERE__.invoke in the page; answers {ok: value} or
//                                {error: text, errorType: 'string' | 'Error' | typeof}.
//   waitForPage()                waits until the page is loaded and the page API is present.
//   windowIds(name)              visible X windows whose title matches the regular expression (default
//                                ^Hollowmere$), in stacking order; both application windows are titled
//                                Hollowmere, so take mainWindowId() (the first such window) before opening
//                                the portal window and tell the two apart by id.
//   geometry(id)                 {x, y, width, height} of an X window.
//   xdotool(...args), x(command, ...args)   run xdotool / any X client on the display; answer stdout.
//   screenshot(file, id)         PNG of one window (default: the main window); screenshotScreen(file).
//   dragFiles(paths, {to, via, from})
//                                a real XDND drag: starts hollowmere-drag-source (beside the application, or
//                                $HOLLOWMERE_DRAG_SOURCE) at `from` (default: top right corner), presses on
//                                it, moves in steps with xdotool through `via` (optional) onto `to` ({x, y} in
//                                screen pixels) and releases there; answers the drag source's exit status
//                                (0: the drop was taken, 1: refused) or 'timeout'.
//   dragFilesOnWayland(paths, {over})
//                                (Wayland) a real drag from another Wayland client: tiles the main window to the
//                                left half and hollowmere-drag-source to the right with mutter's keys, presses
//                                on the drag source, moves onto the main window until over() answers truthy,
//                                and releases there; answers the drag source's exit status.
//   errorOutput()                what the display's programs, the application among them, have written to
//                                standard error so far.
//   gtkWarnings()                the GTK, GDK and GLib warnings and criticals in errorOutput(), except those
//                                known to come from outside the application's code (knownOutsideWarnings).
//   launchAgain(args, env)       starts another copy with `args` (no WEBKIT_INSPECTOR_SERVER unless `env` sets
//                                it) and answers {status, signal, elapsedMs, stderr} when it ends.
//   launchFromLauncher({args, cover, program, env})
//                                starts another copy with `args` as a desktop's launcher does on X11, through
//                                hollowmere-launcher-x11 (beside the application): with a startup id whose
//                                _TIME is the server's time at the launch, and waiting for the sequence's end.
//                                With cover, the launcher first maps a window over the screen (another
//                                application in front) and launches only on launcher.go(). With program false it
//                                launches nothing and only starts a sequence, whose id the test hands on.
//                                `env`: extra environment for the launch.
//                                Answers {lines, line(prefix), coverId, id(), go(), exited}: `lines` is what the
//                                launcher printed ("launched ID", "exited STATUS", "complete"), line(prefix)
//                                the first line that starts with prefix.
//   waylandInput()               (Wayland) a keyboard and pointer through mutter's remote desktop service:
//                                {click(x, y), moveTo(x, y), pressButton(), releaseButton(), keys(...keysyms),
//                                type(...chords), press(keysym), release(keysym), move(dx, dy)} (the left button),
//                                each answering once the compositor took it. One session, started with the
//                                desktop before the application: the seat has its keyboard and pointer from the
//                                start, as a real desktop's does (GTK names no focused surface in the tokens it
//                                asks for on a seat without a keyboard, and mutter lets such a token activate
//                                nothing).
//   launchFromWaylandLauncher({args, program})
//                                (Wayland) starts hollowmere-launcher-wayland, a window over the screen whose
//                                button, clicked, launches another copy with `args` and a token the compositor
//                                made for that click (with program false it only gets the token, which the test
//                                hands on). Answers once the launcher's window is in front, focused:
//                                {lines, line(prefix), stop()} as launchFromLauncher does, and click() (a real
//                                click on its button; answers the token), busyEnded() (mutter's busy cursor for
//                                the launch ended, and not by its own time-out) and activated(name) (mutter
//                                focused the window it calls `name` for an activation).
//   minimiseFocused(name)        (Wayland) minimises the focused window, which mutter calls `name` (W0 for the
//                                main window), with mutter's own key for it (Super+H), as a person would;
//                                answers once mutter says it did.
//   focusedWindows()             (Wayland) the windows mutter has focused, in order, as it names them (W0, W1,
//                                …), from its focus log on standard error (MUTTER_DEBUG, focus,startup unless
//                                HOLLOWMERE_MUTTER_DEBUG names other topics).
//   inPortalView(work)           runs work(driver) with the WebDriver switched to the portal window's view
//                                (waiting for it to exist), then switches back to the main page.
// Also exported: serveLoopback(routes, {host, port, tls}), a loopback HTTP (or, with tls {key, cert}, HTTPS)
// server for outside pages that records every request, waitFor(what, check), which polls until check()
// answers something truthy, freePort(), a loopback port that was free a moment ago, and makePrivateFolders(root),
// a private HOME and XDG folders for another program of the desktop (a screen reader).
import { execFile, execFileSync, spawn } from 'node:child_process';
import { once } from 'node:events';
import fs from 'node:fs';
import http from 'node:http';
import https from 'node:https';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { promisify } from 'node:util';
import webdriver from 'selenium-webdriver';
import httpClient from 'selenium-webdriver/http/index.js';

const run = promisify(execFile);

export const desktopBinary = () => {
    const binary = process.env.HOLLOWMERE_DESKTOP;
    if (!binary)
        throw new Error('Set HOLLOWMERE_DESKTOP to the built hollowmere-desktop (CTest does).');
    return binary;
};

export const dragSourceBinary = () =>
    process.env.HOLLOWMERE_DRAG_SOURCE || path.join(path.dirname(desktopBinary()), 'hollowmere-drag-source');

export async function freePort() {
    const server = net.createServer();
    server.listen(0, '127.0.0.1');
    await once(server, 'listening');
    const { port } = server.address();
    server.close();
    await once(server, 'close');
    return port;
}

// Polls `check` until it answers something truthy and answers that; throws after `timeoutMs`.
export async function waitFor(what, check, { timeoutMs = 15000, intervalMs = 50 } = {}) {
    const deadline = Date.now() + timeoutMs;
    let lastError;
    while (Date.now() < deadline) {
        try {
            const value = await check();
            if (value)
                return value;
        } catch (error) {
            lastError = error;
        }
        await sleep(intervalMs);
    }
    throw new Error(`Timed out waiting for ${what}${lastError ? `: ${lastError.message}` : ''}`);
}

// A fresh (or the given) folder with a private HOME and XDG folders in it: {root, folders}.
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

// Warnings on standard error that do not come from the application's code, each with why it is not ours. A
// window test that reads standard error fails on any other GTK, GDK or GLib warning or critical.
export const knownOutsideWarnings = [
    {
        // GTK in WebKit's web process asks the desktop portal for the desktop's settings on Wayland; a test's
        // own session bus has no portal. The web process is WebKit's, and the question GTK's own.
        pattern: /^\(WebKitWebProcess:\d+\): Gdk-WARNING \*\*: [\d:.]+: Failed to read portal settings: /,
        reason: 'WebKit\'s web process: GTK asks for the desktop portal, which a test session does not run',
    },
];

// The lines of `output` that are GTK, GDK or GLib warnings or criticals, less the known outside ones.
export function gtkWarnings(output) {
    return output.split('\n')
        .filter((line) => /\b(Gtk|Gdk|GLib|GLib-GObject|GLib-GIO)-(CRITICAL|WARNING)\b/.test(line))
        .filter((line) => !knownOutsideWarnings.some(({ pattern }) => pattern.test(line)));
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
        let output = '';
        let errors = '';
        child.stdout.on('data', (chunk) => (output += chunk));
        child.stderr.on('data', (chunk) => (errors += chunk));
        const exited = once(child, 'exit').then(() => null);
        const started = waitFor('the X server', () => /HOLLOWMERE_X\|.*\n/.test(output), { timeoutMs: 60000 });
        const outcome = await Promise.race([started.then(() => 'started'), exited]).catch(() => null);
        if (outcome === 'started') {
            const [, display, xauthority, bus] = output.match(/HOLLOWMERE_X\|([^|]*)\|([^|]*)\|([^\n]*)\n/);
            return { child, display: { DISPLAY: display, XAUTHORITY: xauthority, DBUS_SESSION_BUS_ADDRESS: bus }, errors: () => errors };
        }
        try {
            process.kill(-child.pid, 'SIGKILL');
        } catch {}
        if (attempt === 3)
            throw new Error(`Could not start Xvfb and WebKitWebDriver:\n${errors}`);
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
    let output = '';
    let errors = '';
    child.stdout.on('data', (chunk) => (output += chunk));
    child.stderr.on('data', (chunk) => (errors += chunk));
    const exited = once(child, 'exit').then(() => null);
    const started = waitFor('mutter', () => /HOLLOWMERE_W\|.*\n/.test(output), { timeoutMs: 60000 });
    const outcome = await Promise.race([started.then(() => 'started'), exited]).catch(() => null);
    if (outcome !== 'started') {
        try {
            process.kill(-child.pid, 'SIGKILL');
        } catch {}
        throw new Error(`Could not start mutter and WebKitWebDriver:\n${errors}`);
    }
    const [, bus] = output.match(/HOLLOWMERE_W\|([^\n]*)\n/);
    return { child, display: { WAYLAND_DISPLAY: waylandSocket, DBUS_SESSION_BUS_ADDRESS: bus }, errors: () => errors };
}

// A loopback HTTP server for outside pages. `routes` maps a path to a handler (request, response) or to an HTML
// string. Every request is recorded in `server.requests` (method and url), so a test can tell that something
// was (or was never) asked for. Answer: {url, requests, close()}.
export async function serveLoopback(routes = {}, { host = '127.0.0.1', port = 0, tls } = {}) {
    const requests = [];
    const handle = (request, response) => {
        requests.push({ method: request.method, url: request.url });
        const route = routes[new URL(request.url, 'http://x').pathname];
        if (typeof route === 'function')
            return route(request, response);
        if (typeof route === 'string') {
            response.writeHead(200, { 'content-type': 'text/html; charset=utf-8', 'cache-control': 'no-store' });
            return response.end(route);
        }
        response.writeHead(404, { 'content-type': 'text/plain' });
        response.end('not found');
    };
    const server = tls ? https.createServer(tls, handle) : http.createServer(handle);
    server.listen(port, host);
    await Promise.race([once(server, 'listening'), once(server, 'error').then(([error]) => Promise.reject(error))]);
    return {
        url: `${tls ? 'https' : 'http'}://${host}:${server.address().port}`,
        port: server.address().port,
        requests,
        close: () => new Promise((resolve) => {
            server.closeAllConnections();
            server.close(resolve);
        }),
    };
}

// The processes of one desktop's user, found by the private HOME they all inherit: the application, its web
// processes and the tools its setups run. Left out: the display's own programs, which close() ends with
// the display (the accessibility bus among them, which the session bus starts on demand), and the
// import worker and folder opener, which the application starts to run on their own. Zombies are gone
// already, only not yet collected. Answers "pid command line" texts.
const displayPrograms = new Set(['xvfb-run', 'Xvfb', 'xauth', 'dbus-run-session', 'dbus-daemon', 'openbox', 'WebKitWebDriver',
    'at-spi-bus-launcher', 'at-spi2-registryd', 'mutter', 'hollowmere-notification-service', 'hollowmere-drag-source',
    'hollowmere-launcher-x11', 'hollowmere-launcher-wayland']);
function processesOf(home) {
    const found = [];
    for (const entry of fs.readdirSync('/proc')) {
        if (!/^\d+$/.test(entry))
            continue;
        try {
            const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
            if (stat.slice(stat.lastIndexOf(')') + 2).startsWith('Z'))
                continue;
            if (!fs.readFileSync(`/proc/${entry}/environ`, 'utf8').split('\0').includes(`HOME=${home}`))
                continue;
            const command = fs.readFileSync(`/proc/${entry}/cmdline`, 'utf8').split('\0').filter(Boolean);
            let program = '';
            try {
                program = path.basename(fs.readlinkSync(`/proc/${entry}/exe`));
            } catch {}
            if (displayPrograms.has(program) || displayPrograms.has(path.basename(command[0] ?? '')))
                continue;
            if (command.some((word) => word.endsWith('/sink.py') || word === 'xdg-open'))
                continue;
            found.push(`${entry} ${command.join(' ')}`);
        } catch {}
    }
    return found;
}

export async function startDesktop({ openbox = false, wayland = false, screen = '1280x800', env: extraEnv = {}, root: givenRoot, beforeApplication } = {}) {
    const { root, folders } = makePrivateFolders(givenRoot);
    const port = await freePort();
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
    // A variable given as undefined in `env` is removed, so a test can run without one it inherited.
    for (const [name, value] of Object.entries(env)) {
        if (value === undefined || value === null)
            delete env[name];
    }
    if (wayland) {
        // Nothing of an X display the test runs under may leak into a Wayland desktop.
        for (const name of ['DISPLAY', 'XAUTHORITY', 'WAYLAND_DISPLAY'])
            delete env[name];
    }
    const display = wayland ? await startWaylandDisplay({ screen, env, port }) : await startDisplay({ openbox, screen, env, port });
    Object.assign(env, display.display);

    const processes = [];
    let closed = false;
    let inputSession = null;
    // Keyboard and pointer through mutter's remote desktop service (waylandInput() below).
    async function startWaylandInput() {
        const helper = spawn('/usr/bin/python3', [path.join(import.meta.dirname, 'wayland_input.py')], { env, stdio: ['pipe', 'pipe', 'pipe'] });
        processes.push(helper);
        let output = '';
        let errors = '';
        helper.stdout.on('data', (chunk) => (output += chunk));
        helper.stderr.on('data', (chunk) => (errors += chunk));
        await waitFor('the remote desktop session', () => output.startsWith('ready\n'), { timeoutMs: 30000 })
            .catch((error) => Promise.reject(new Error(`${error.message}\n${errors}`)));
        let sent = 0;
        // Each command waits for the helper's "ok", so the compositor has taken it before the next.
        const send = async (line) => {
            const wanted = ++sent;
            helper.stdin.write(`${line}\n`);
            await waitFor(`the input "${line}"`, () => (output.match(/^ok$/gm) ?? []).length >= wanted, { timeoutMs: 30000 });
        };
        const input = {
            move: (dx, dy) => send(`move ${dx} ${dy}`),
            press: (keysym) => send(`key ${keysym} pressed`),
            release: (keysym) => send(`key ${keysym} released`),
            // Parks the pointer at 0,0 (mutter clamps it to the screen), then moves it to x, y.
            async moveTo(x, y) {
                await input.move(-100000, -100000);
                await input.move(x, y);
            },
            pressButton: () => send('button 272 pressed'),
            releaseButton: () => send('button 272 released'),
            async click(x, y) {
                await input.moveTo(x, y);
                await input.pressButton();
                await input.releaseButton();
            },
            // Presses the keys in order and releases them in reverse: a chord (Ctrl+F), or one key.
            async keys(...keysyms) {
                for (const keysym of keysyms)
                    await input.press(keysym);
                for (const keysym of keysyms.reverse())
                    await input.release(keysym);
            },
            // Presses and releases each of the chords back to back, without waiting in between, as fast
            // typing does: each chord is a list of keysyms.
            type: (...chords) => send(`keys ${chords.map((chord) =>
                [...chord.map((key) => `${key}+`), ...[...chord].reverse().map((key) => `${key}-`)].join(' ')).join(' ')}`),
        };
        return input;
    }
    const desktop = {
        root,
        env,
        driver: null,
        // What the display, the driver and the application wrote to standard error so far.
        output: () => display.errors(),

        async x(command, ...args) {
            const { stdout } = await run(command, args.map(String), { env, timeout: 20000 });
            return stdout;
        },
        xdotool(...args) {
            return desktop.x('xdotool', ...args);
        },
        async windowIds(name = '^Hollowmere$') {
            // xdotool's search fails as a whole (BadWindow) when any window closes while it looks, which says
            // nothing of the windows that stay: it looks again. It exits 1 without an error when none matches.
            for (let attempt = 1; ; attempt++) {
                try {
                    const output = await desktop.xdotool('search', '--onlyvisible', '--name', name);
                    return output.split('\n').filter(Boolean).map(Number);
                } catch (error) {
                    if (!/X Error/.test(String(error.stderr ?? '')) || attempt === 20)
                        return [];
                }
            }
        },
        async mainWindowId() {
            return waitFor('the main window', async () => (await desktop.windowIds())[0]);
        },
        async geometry(id) {
            const output = await desktop.x('xwininfo', '-id', id);
            const number = (label) => Number(output.match(new RegExp(`${label}:\\s+(-?\\d+)`))[1]);
            return { x: number('Absolute upper-left X'), y: number('Absolute upper-left Y'), width: number('Width'), height: number('Height') };
        },
        async screenshot(file, id) {
            await desktop.x('import', '-window', id ?? (await desktop.mainWindowId()), file);
            return file;
        },
        async screenshotScreen(file) {
            await desktop.x('import', '-window', 'root', file);
            return file;
        },
        async waitForPage() {
            await waitFor('the page API', () =>
                desktop.driver.executeScript(
                    'return document.readyState === "complete" && typeof window.__HOLLOWMERE__ === "object"'),
                { timeoutMs: 60000 });
        },
        async invokeInPage(command, args) {
            return desktop.driver.executeAsyncScript(
                `const [command, args, done] = arguments;
                 const describe = (reason) => typeof reason === 'string' ? 'string'
                     : reason instanceof Error ? 'Error' : typeof reason;
                 window.__HOLLOWMERE__.invoke(command, args).then(
                     (value) => done({ok: value === undefined ? '<undefined>' : value}),
                     (reason) => done({error: typeof reason === 'string' ? reason : String(reason && reason.message),
                                       errorType: describe(reason)}));`,
                command,
                args,
            );
        },
        async inPortalView(work) {
            const { driver } = desktop;
            const main = await driver.getWindowHandle();
            const portal = await waitFor('the portal view', async () =>
                (await driver.getAllWindowHandles()).find((handle) => handle !== main));
            await driver.switchTo().window(portal);
            try {
                return await work(driver);
            } finally {
                await driver.switchTo().window(main);
            }
        },
        async dragFiles(paths, { to, via, from } = {}) {
            const [width] = screen.split('x').map(Number);
            const start = from ?? { x: width - 90, y: 10 };
            const source = spawn(dragSourceBinary(), ['--at', `${start.x},${start.y}`, ...paths], { env, stdio: 'ignore' });
            processes.push(source);
            const exited = once(source, 'exit').then(([code]) => code);
            // A GTK program's start and a drop's handling can each take many seconds on a loaded machine.
            const id = await waitFor('the drag source window', async () =>
                (await desktop.windowIds('^hollowmere-drag-source$'))[0], { timeoutMs: 60000 });
            const box = await desktop.geometry(id);
            const grab = { x: box.x + Math.floor(box.width / 2), y: box.y + Math.floor(box.height / 2) };
            const steps = [];
            // Small moves first, past GTK's drag threshold, then onto the target in strides.
            for (const offset of [4, 8, 16, 24])
                steps.push('mousemove', grab.x - offset, grab.y + offset, 'sleep', '0.05');
            let position = grab;
            for (const target of [via, to].filter(Boolean)) {
                for (let step = 1; step <= 8; step++) {
                    const x = Math.round(position.x + ((target.x - position.x) * step) / 8);
                    const y = Math.round(position.y + ((target.y - position.y) * step) / 8);
                    steps.push('mousemove', x, y, 'sleep', '0.08');
                }
                position = target;
            }
            steps.push('mousemove', to.x + 1, to.y + 1, 'sleep', '0.2', 'mousemove', to.x, to.y, 'sleep', '0.2');
            await desktop.xdotool('mousemove', grab.x, grab.y, 'sleep', '0.1', 'mousedown', '1', 'sleep', '0.1', ...steps, 'mouseup', '1');
            // Not holding the test process open once the drop is over.
            const timeout = sleep(60000, 'timeout', { ref: false });
            const status = await Promise.race([exited, timeout]);
            if (status === 'timeout')
                source.kill('SIGKILL');
            return status;
        },
        async dragFilesOnWayland(paths, { over }) {
            const input = await desktop.waylandInput();
            const [width, height] = screen.split('x').map(Number);
            const half = Math.floor(width / 2);
            // Windows cannot be placed from outside on Wayland: the compositor's own keys tile the main window
            // (focused) to the left half of the screen and the drag source, focused once it shows, to the right.
            await input.keys(0xffeb, 0xff51);
            await waitFor('the main window on the left half', () =>
                desktop.driver.executeScript(`return window.innerWidth <= ${half}`), { timeoutMs: 30000 });
            const before = display.errors().length;
            const source = spawn(dragSourceBinary(), paths, { env, stdio: ['ignore', 'pipe', 'pipe'] });
            processes.push(source);
            const exited = once(source, 'exit').then(([code]) => code);
            let output = '';
            let errors = '';
            source.stdout.on('data', (chunk) => (output += chunk));
            source.stderr.on('data', (chunk) => (errors += chunk));
            const name = await waitFor('the drag source window', () =>
                display.errors().slice(before).match(/STARTUP: Applying startup props to (W\d+)/)?.[1], { timeoutMs: 60000 });
            await waitFor('the drag source in front', () => desktop.focusedWindows().at(-1) === name, { timeoutMs: 60000 });
            await input.keys(0xffeb, 0xff53);
            // Tiled, it is as high as the screen (its size counts the shadows GTK draws around it).
            await waitFor('the drag source on the right half', () =>
                Number(output.match(/^size \d+ \d+$/gm)?.at(-1)?.split(' ')[2]) >= height, { timeoutMs: 30000 })
                .catch((error) => Promise.reject(new Error(`${error.message}\n${output}${errors}`)));
            // Pressed in the middle of the drag source, then moved in small steps until its drag has begun
            // (past GTK's threshold), then onto the middle of the main window in strides.
            await input.moveTo(half + Math.floor(half / 2), Math.floor(height / 2));
            await input.pressButton();
            for (let step = 0; step < 8; step++)
                await input.move(-2, 0);
            await waitFor('the drag to begin', () => output.includes('dragging\n'), { timeoutMs: 30000 })
                .catch((error) => Promise.reject(new Error(`${error.message}\n${output}${errors}`)));
            for (let step = 0; step < 16; step++)
                await input.move(-Math.floor(half / 16), 0);
            // Released once the target has seen the drag over it, so the drop lands where it went.
            try {
                await waitFor('the drag over the main window', over, { timeoutMs: 30000 });
            } finally {
                await input.releaseButton();
            }
            return exited;
        },
        errorOutput() {
            return display.errors();
        },
        gtkWarnings() {
            return gtkWarnings(display.errors());
        },
        async launchAgain(args = [], extraEnv = {}) {
            const started = Date.now();
            const { WEBKIT_INSPECTOR_SERVER, ...ordinary } = env;
            const child = spawn(desktopBinary(), args, { env: { ...ordinary, ...extraEnv }, stdio: ['ignore', 'ignore', 'pipe'] });
            processes.push(child);
            let stderr = '';
            child.stderr.on('data', (chunk) => (stderr += chunk));
            const [code, signal] = await Promise.race([
                once(child, 'exit'),
                sleep(15000).then(() => [null, 'timeout']),
            ]);
            if (signal === 'timeout')
                child.kill('SIGKILL');
            return { status: code, signal, elapsedMs: Date.now() - started, stderr };
        },
        async launchFromLauncher({ args = [], cover = false, program = true, env: launchEnv = {} } = {}) {
            const { WEBKIT_INSPECTOR_SERVER, ...ordinary } = env;
            const launcherBinary = path.join(path.dirname(desktopBinary()), 'hollowmere-launcher-x11');
            const child = spawn(launcherBinary, [...(cover ? ['--cover'] : []), ...(program ? ['--', desktopBinary(), ...args] : [])],
                { env: { ...ordinary, ...launchEnv }, stdio: ['pipe', 'pipe', 'pipe'] });
            processes.push(child);
            const launcher = {
                lines: [],
                stderr: '',
                exited: once(child, 'exit'),
                line: (prefix) => launcher.lines.find((line) => line.startsWith(prefix)),
                go: () => child.stdin.write('launch\n'),
                id: () => waitFor('the launch', () => launcher.line('launched '), { timeoutMs: 30000 })
                    .then((line) => line.slice('launched '.length)),
            };
            let pending = '';
            child.stdout.on('data', (chunk) => {
                const lines = (pending + chunk).split('\n');
                pending = lines.pop();
                launcher.lines.push(...lines);
            });
            child.stderr.on('data', (chunk) => (launcher.stderr += chunk));
            if (cover) {
                const covering = await waitFor('the launcher\'s window', () => launcher.line('covering '), { timeoutMs: 30000 });
                launcher.coverId = Number(covering.split(' ')[1]);
            }
            return launcher;
        },
        waylandInput() {
            // One remote desktop session for the desktop's life, started before the application (startDesktop
            // does): its keyboard and pointer are the seat's, as a real desktop's are before anything runs.
            inputSession ??= startWaylandInput();
            return inputSession;
        },
        async launchFromWaylandLauncher({ args = [], program = true } = {}) {
            const { WEBKIT_INSPECTOR_SERVER, ...ordinary } = env;
            const launcherBinary = path.join(path.dirname(desktopBinary()), 'hollowmere-launcher-wayland');
            // What mutter says from here on is about this launcher's window and its launch.
            const before = display.errors().length;
            const since = () => display.errors().slice(before).split('\n');
            const child = spawn(launcherBinary, program ? ['--', desktopBinary(), ...args] : [], { env: ordinary, stdio: ['pipe', 'pipe', 'pipe'] });
            processes.push(child);
            const launcher = {
                lines: [],
                stderr: '',
                token: null,
                line: (prefix) => launcher.lines.find((line) => line.startsWith(prefix)),
                stop: () => child.stdin.end(),
                // Mutter's name for the launcher's window: the first window it takes in after the start.
                name: () => since().join('\n').match(/STARTUP: Applying startup props to (W\d+)/)?.[1],
                inFront: () => launcher.name() !== undefined && desktop.focusedWindows().at(-1) === launcher.name(),
                async click() {
                    await (await desktop.waylandInput()).click(640, 400);
                    const line = await waitFor('the launch', () => launcher.line('launched '), { timeoutMs: 30000 });
                    launcher.token = line.slice('launched '.length);
                    return launcher.token;
                },
                // Mutter shows a busy cursor while a startup sequence runs and the default one once none does.
                // It also ends a sequence itself after 15 s, which it says in its check of each sequence's age;
                // that must not be how it ended, so that throws.
                busyEnded() {
                    const cursors = since().map((line) => line.match(/STARTUP: Setting (busy|default) cursor/)?.[1]).filter(Boolean);
                    if (!cursors.join(' ').includes('busy default'))
                        return false;
                    const ages = since().filter((line) => line.endsWith(` max: ${launcher.token}`))
                        .map((line) => Number(line.match(/Sequence used (\d+) ms vs\. (\d+) max/)?.[1]));
                    if (!ages.every((age) => age < 15000))
                        throw new Error(`mutter ended the sequence itself: ${ages}`);
                    return true;
                },
                // Mutter's word that it focused the window `name` for an activation since the launcher started.
                activated: (name) => since().some((line) => line.includes(`FOCUS: Focusing window ${name} due to activation`)),
            };
            let pending = '';
            child.stdout.on('data', (chunk) => {
                const lines = (pending + chunk).split('\n');
                pending = lines.pop();
                launcher.lines.push(...lines);
            });
            child.stderr.on('data', (chunk) => (launcher.stderr += chunk));
            await waitFor('the launcher\'s window', () => launcher.line('showing'), { timeoutMs: 60000 })
                .catch((error) => Promise.reject(new Error(`${error.message}\n${launcher.stderr}`)));
            await waitFor('the launcher in front', launcher.inFront, { timeoutMs: 60000 });
            return launcher;
        },
        async minimiseFocused(name) {
            const before = display.errors().length;
            const input = await desktop.waylandInput();
            await input.keys(0xffeb, 0x68);
            await waitFor(`the compositor to minimise ${name}`, () =>
                display.errors().slice(before).includes(`due to minimization of focus window ${name}`));
        },
        focusedWindows() {
            return [...display.errors().matchAll(/FOCUS: \* Focus --> (W\d+)/g)].map((match) => match[1]);
        },
        async close() {
            if (closed)
                return;
            closed = true;
            if (desktop.driver)
                await Promise.race([desktop.driver.quit().catch(() => {}), sleep(3000)]);
            for (const child of processes) {
                if (child.exitCode === null)
                    child.kill('SIGKILL');
            }
            try {
                process.kill(-display.child.pid, 'SIGTERM');
            } catch {}
            await Promise.race([once(display.child, 'exit'), sleep(3000)]);
            try {
                process.kill(-display.child.pid, 'SIGKILL');
            } catch {}
            // Nothing of ours may outlive the application: what is still there after a generous wait fails
            // the test, and is ended so that it does not pile up run after run.
            let left = [];
            try {
                await waitFor('every process of this desktop to end', () => (left = processesOf(env.HOME)).length === 0,
                    { timeoutMs: 60000, intervalMs: 250 });
            } catch {
                for (const line of left) {
                    try {
                        process.kill(Number(line.split(' ')[0]), 'SIGKILL');
                    } catch {}
                }
            }
            // A folder the test gave is the test's: a later desktop may start in it again.
            if (!givenRoot)
                fs.rmSync(root, { recursive: true, force: true });
            if (left.length > 0)
                throw new Error(`Processes of this desktop outlived it:\n${left.join('\n')}`);
        },
    };

    try {
        const driverUrl = `http://127.0.0.1:${port}`;
        await waitFor('WebKitWebDriver', async () => (await fetch(`${driverUrl}/status`)).ok, { timeoutMs: 60000 });
        if (wayland)
            await desktop.waylandInput();
        if (openbox)
            // On a loaded machine openbox can take as long to come up as the X server and the driver did.
            await waitFor('openbox', () => desktop.x('wmctrl', '-m').then(() => true), { timeoutMs: 60000 });
        await beforeApplication?.(desktop);
        const capabilities = new webdriver.Capabilities();
        capabilities.set('webkitgtk:browserOptions', { binary: desktopBinary(), args: ['--automation'] });
        const executor = new httpClient.Executor(new httpClient.HttpClient(driverUrl));
        desktop.driver = await webdriver.WebDriver.createSession(executor, capabilities);
        await desktop.driver.manage().setTimeouts({ script: 120000 });
        await desktop.waitForPage();
    } catch (error) {
        await desktop.close();
        error.message += `\n${display.errors()}`;
        throw error;
    }
    return desktop;
}

// ---------------------------------------------------------------------------------------------------------
// Journeys: what several window tests need to run a real setup and to watch desktop notifications.
//
//   const setup = makeKitRepository(folder);          // the kit as the core project's clone address
//   const desktop = await startDesktop({ env: setup.env });
//   const service = await startNotificationService(desktop);   // service.shown: what it was asked to show
// ---------------------------------------------------------------------------------------------------------

const sourceDir = process.env.HOLLOWMERE_SOURCE_DIR ?? path.resolve(import.meta.dirname, '../..');

// The address the application clones the core project from is fixed when it is built; the build's cache
// says which one.
export function coreRepository() {
    const cache = path.join(process.env.HOLLOWMERE_BUILD_DIR ?? '', 'CMakeCache.txt');
    const line = fs.existsSync(cache)
        ? fs.readFileSync(cache, 'utf8').split('\n').find((entry) => entry.startsWith('HOLLOWMERE_CORE_REPOSITORY:'))
        : undefined;
    return line ? line.slice(line.indexOf('=') + 1) : 'https://github.com/hollowmere/hollowmere-core.git';
}

// git for a test's own preparations, untouched by the developer's settings (signing, hooks, branch names).
export function testGit(...args) {
    execFileSync('git', ['-c', 'user.name=Hollowmere Tests', '-c', 'user.email=tests@example.invalid',
        '-c', 'commit.gpgsign=false', '-c', 'init.defaultBranch=main', ...args], {
        env: { ...process.env, GIT_CONFIG_GLOBAL: '/dev/null', GIT_CONFIG_NOSYSTEM: '1' },
        stdio: ['ignore', 'ignore', 'pipe'],
    });
}

// The reference kit (tests/kit) committed into a bare repository in `folder`, and a git config that sends
// the core project's address there with url.<base>.insteadOf, so the application's own clone address needs
// no change. Answers {config, env}: `env` is what a desktop needs to run a setup from it offline and from
// nothing saved (pip reaches for nothing: the kit's requirements are comments only).
export function makeKitRepository(folder) {
    const kit = path.join(sourceDir, 'tests/kit');
    const work = path.join(folder, 'kit-work');
    // What the kit's tools leave behind when someone runs them in the source tree is not part of the kit.
    const leftovers = new Set(['.venv', 'build', 'local', 'config']);
    fs.cpSync(kit, work, {
        recursive: true,
        filter: (source) => !leftovers.has(path.relative(kit, source).split(path.sep)[0]),
    });
    testGit('init', '-q', work);
    testGit('-C', work, 'add', '-A');
    testGit('-C', work, 'commit', '-q', '-m', 'Reference installation kit');
    const bare = path.join(folder, 'core.git');
    testGit('clone', '-q', '--bare', work, bare);
    const config = path.join(folder, 'gitconfig');
    fs.writeFileSync(config, `[url "${bare}"]\n\tinsteadOf = ${coreRepository()}\n`);
    return {
        config,
        env: {
            GIT_CONFIG_GLOBAL: config,
            GIT_CONFIG_NOSYSTEM: '1',
            HOLLOWMERE_SITE_URL: undefined,
            HOLLOWMERE_HOME: undefined,
            PIP_NO_INDEX: '1',
            PIP_DISABLE_PIP_VERSION_CHECK: '1',
        },
    };
}

// A stand-in D-Bus service built beside the application (tests/window/stand_ins/), on the session bus of `env`.
// It prints "ready" once it owns its name, then one JSON line for each call it takes, which `calls` collects;
// `write(line)` tells it what to do, `stop()` ends it, `exited` settles when it has.
export async function startStandIn(name, env) {
    const binary = path.join(path.dirname(desktopBinary()), name);
    const child = spawn(binary, [], { env, stdio: ['pipe', 'pipe', 'inherit'] });
    const standIn = {
        calls: [],
        ready: false,
        write: (line) => child.stdin.write(`${line}\n`),
        stop: () => child.stdin.end(),
        exited: once(child, 'exit'),
    };
    let output = '';
    child.stdout.on('data', (chunk) => {
        output += chunk;
        const lines = output.split('\n');
        output = lines.pop();
        for (const line of lines) {
            if (line === 'ready')
                standIn.ready = true;
            else
                standIn.calls.push(JSON.parse(line));
        }
    });
    await waitFor(name, () => standIn.ready);
    return standIn;
}

// A stand-in for the desktop's notification service on the desktop's own session bus. `shown` collects every
// notification it was asked to show, as the service prints it; `activate(id)` and `dismiss(id)` act as the
// user would, `activate(id, token)` as a service that hands the click's activation token on; `stop()` ends it.
export async function startNotificationService(desktop) {
    const service = await startStandIn('hollowmere-notification-service', desktop.env);
    return {
        shown: service.calls,
        activate: (id, token) => service.write(token ? `activate ${id} ${token}` : `activate ${id}`),
        dismiss: (id) => service.write(`dismiss ${id}`),
        stop: service.stop,
    };
}

// The steps a setup shows, in order, each as "state name", with the step at `running` running: those before
// it done, those after it waiting.
const setupStepNames = ['Downloading Hollowmere', 'Creating the Python environment', 'Installing Python packages',
    'Preparing private folders', 'Creating the database', 'Writing the site configuration',
    'Building your portal pages', 'Installing recommended apps', 'Starting the background jobs'];
export const setupStepsWhileRunning = (running) => setupStepNames.map((name, index) =>
    `${index < running ? 'done' : index === running ? 'running' : 'waiting'} ${name}`);

// The kit's setup tools that wait at its step gate (its step-gate switch), in the order the setup runs them; a
// tool goes on once a file of its name is in the gate folder.
export const kitGatedTools = ['private-structure', 'db-seed', 'build', 'modules', 'launch-agents'];

// Records every text the page elements take, in order, so short-lived ones are seen too:
// `key` → element id. watchedTexts(driver) answers {key: [texts...]}.
export function watchTexts(driver, elements) {
    return driver.executeScript(`
        window.__seen = {};
        for (const [key, id] of Object.entries(arguments[0])) {
            const element = document.getElementById(id);
            const list = window.__seen[key] = [];
            new MutationObserver(() => {
                if (list.at(-1) !== element.textContent) list.push(element.textContent);
            }).observe(element, { childList: true, characterData: true, subtree: true });
        }`, elements);
}
export const watchedTexts = (driver) => driver.executeScript('return window.__seen');

// Three files to drop on the import monitor, one of them empty, in `folder`: {photo, empty, notes}.
export function makeDropFiles(folder) {
    fs.mkdirSync(folder, { recursive: true });
    const files = {
        photo: path.join(folder, 'IMG_0001.jpg'),
        empty: path.join(folder, 'empty.txt'),
        notes: path.join(folder, 'trip notes.pdf'),
    };
    fs.writeFileSync(files.photo, 'not really a jpeg, but bytes all the same\n');
    fs.writeFileSync(files.empty, '');
    fs.writeFileSync(files.notes, '%PDF-1.4 notes from the trip\n');
    return files;
}

// The main page's elements through WebDriver: byId(id) finds one, screen(id) waits (a minute at most) until that
// screen is the active one, textOf(id) answers an element's text.
export function pageControls(driver) {
    const { By, until } = webdriver;
    return {
        byId: (id) => driver.findElement(By.id(id)),
        screen: (id) => driver.wait(until.elementLocated(By.css(`main > section#${id}.screen.active`)), 60000),
        textOf: (id) => driver.executeScript('return document.getElementById(arguments[0]).textContent', id),
    };
}
