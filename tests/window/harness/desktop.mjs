// Starting a desktop: the real hollowmere-desktop on a private display, driven through WebDriver, and ending
// everything that start began.
//
// Helpers on the desktop:
//   errorOutput()                what the display's programs, the application among them, have written to
//                                standard error so far.
//   gtkWarnings()                the GTK, GDK and GLib warnings and criticals in errorOutput(), except those
//                                known to come from outside the application's code (knownOutsideWarnings).
import fs from 'node:fs';
import { setTimeout as sleep } from 'node:timers/promises';
import { desktopEnvironment, endSession, makePrivateFolders, startSession } from './display.mjs';
import { launchHelpers } from './launches.mjs';
import { endLeftovers } from './leftovers.mjs';
import { freePort } from './loopback.mjs';
import { waitFor } from './polling.mjs';
import { gtkWarnings } from './warnings.mjs';
import { waylandHelpers } from './wayland.mjs';
import { openSession, pageHelpers, waitForDriver } from './webdriver.mjs';
import { x11Helpers } from './x11.mjs';

export async function startDesktop({ openbox = false, wayland = false, screen = '1280x800', env: extraEnv = {}, root: givenRoot, beforeApplication } = {}) {
    const { root, folders } = makePrivateFolders(givenRoot);
    const port = await freePort();
    const env = desktopEnvironment({ folders, wayland, extraEnv });
    const display = await startSession({ wayland, openbox, screen, env, port });
    Object.assign(env, display.display);
    const desktop = assembleDesktop({ root, givenRoot, env, display, screen });
    try {
        await startApplication(desktop, { port, wayland, openbox, beforeApplication });
    } catch (error) {
        await desktop.close();
        error.message += `\n${display.errors()}`;
        throw error;
    }
    return desktop;
}

// The desktop's handle: its folders and environment, and the helpers over its display, page and launches.
function assembleDesktop({ root, givenRoot, env, display, screen }) {
    const processes = [];
    const desktop = {
        root,
        env,
        driver: null,
        // What the display, the driver and the application wrote to standard error so far.
        output: () => display.errors(),
        errorOutput() {
            return display.errors();
        },
        gtkWarnings() {
            return gtkWarnings(display.errors());
        },
    };
    const context = { desktop, env, display, processes, screen };
    Object.assign(desktop, x11Helpers(context), pageHelpers(context), waylandHelpers(context), launchHelpers(context));
    desktop.close = closer({ ...context, root, givenRoot });
    return desktop;
}

// Once the driver listens: the Wayland seat's keyboard and pointer or the window manager, then the application
// in a WebDriver session, until its page is ready.
async function startApplication(desktop, { port, wayland, openbox, beforeApplication }) {
    await waitForDriver(port);
    if (wayland)
        await desktop.waylandInput();
    if (openbox)
        // On a loaded machine openbox can take as long to come up as the X server and the driver did.
        await waitFor('openbox', () => desktop.x('wmctrl', '-m').then(() => true), { timeoutMs: 60000 });
    // What must already run when the application starts (a screen reader, orca.mjs) starts here.
    await beforeApplication?.(desktop);
    desktop.driver = await openSession(port);
    await desktop.waitForPage();
}

// close(): kills everything the desktop started, once, and fails when a process of ours outlives it.
function closer({ desktop, env, display, processes, root, givenRoot }) {
    let closed = false;
    return async function close() {
        if (closed)
            return;
        closed = true;
        if (desktop.driver)
            await Promise.race([desktop.driver.quit().catch(() => {}), sleep(3000)]);
        for (const child of processes) {
            if (child.exitCode === null)
                child.kill('SIGKILL');
        }
        await endSession(display);
        const left = await endLeftovers(env.HOME);
        // A folder the test gave is the test's: a later desktop may start in it again.
        if (!givenRoot)
            fs.rmSync(root, { recursive: true, force: true });
        if (left.length > 0)
            throw new Error(`Processes of this desktop outlived it:\n${left.join('\n')}`);
    };
}
