// A second launch, with openbox managing the windows: it hands over to the running copy and exits 0 at once;
// the running copy restores and focuses its minimised main window, or opens a new one when only the portal
// window is left. The main window takes no reload or history keys. A launch from a desktop's launcher, with
// its startup id, is in second_launch.test.mjs, on X11 and on Wayland.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { openDesktop, serveLoopback, waitFor } from './harness.mjs';

describe('single instance', () => {
    let portalSite;
    let main;

    const windowState = async (id) => (await desktop.x('xprop', '-id', id, 'WM_STATE')).match(/window state: (\w+)/)[1];
    before(async () => {
        portalSite = await serveLoopback({ '/': '<p>portal</p>' });
    });

    const desktop = openDesktop(() => ({ openbox: true }));

    before(async () => {
        main = await desktop.mainWindowId();
    });

    after(async () => {
        await portalSite?.close();
    });

    it("listens on a socket in the user's runtime folder", () => {
        const socket = path.join(desktop.env.XDG_RUNTIME_DIR, 'org.hollowmere.Desktop_si.sock');
        assert.ok(fs.statSync(socket).isSocket());
    });

    it('takes no reload or history key or button in the main window', async () => {
        // A mark on the page and a record of the keys it sees: a reload would drop both.
        await desktop.driver.executeScript(`
            window.__mark = 'still here';
            window.__keys = [];
            document.addEventListener('keydown', (event) => window.__keys.push(event.key));`);
        await desktop.xdotool('windowactivate', '--sync', main);
        const box = await desktop.geometry(main);
        await desktop.xdotool('mousemove', box.x + Math.floor(box.width / 2), box.y + Math.floor(box.height / 2));
        await desktop.xdotool('key', '--clearmodifiers', 'F5', 'ctrl+r', 'shift+F5', 'ctrl+F5', 'ctrl+shift+r',
            'alt+Left', 'alt+Right');
        await desktop.xdotool('click', '8', 'click', '9');
        // Events arrive in order: once the page has seen the key pressed after them, all of them were handled.
        await desktop.xdotool('key', '--clearmodifiers', 'x');
        await waitFor('the page to see the last key', () => desktop.driver.executeScript(
            'return window.__keys && window.__keys.includes("x")'));
        // A round trip through the back end gives a reload that had started time to replace the page.
        assert.deepEqual(await desktop.invokeInPage('host_os'), { ok: 'linux' });
        // The modifiers alone reach the page; the keys themselves never do.
        const seen = await desktop.driver.executeScript('return [window.__mark, window.__keys]');
        assert.deepEqual([seen[0], seen[1].filter((key) => !['Control', 'Shift', 'Alt'].includes(key))], ['still here', ['x']]);
    });

    it('hands a second launch over and brings the minimised main window back', async () => {
        await desktop.xdotool('windowminimize', '--sync', main);
        await waitFor('the main window to be minimised', async () => (await windowState(main)) === 'Iconic');

        const second = await desktop.launchAgain(['--ignored', 'argument']);
        assert.deepEqual({ status: second.status, signal: second.signal }, { status: 0, signal: null }, second.stderr);
        // A copy that did not hand over would run until killed. On an idle machine the handover takes well
        // under a second; most of that is loading WebKit's libraries, which a sanitizer build on a busy
        // two-core machine can stretch, hence the margin.
        assert.ok(second.elapsedMs < 3000, `the second launch took ${second.elapsedMs} ms`);

        await waitFor('the main window to be restored', async () => (await windowState(main)) === 'Normal');
        await waitFor('the focus', async () => Number(await desktop.xdotool('getactivewindow')) === main);
        assert.deepEqual(await desktop.windowIds(), [main]);
        assert.deepEqual(await desktop.invokeInPage('host_os'), { ok: 'linux' });
    });

    it('a first launch from a launcher completes the launcher\'s sequence with its own window', { timeout: 120000 }, async () => {
        // A runtime folder of its own: no running copy to hand over to, so the launch is a first copy.
        const runtime = fs.mkdtempSync(path.join(desktop.root, 'runtime-first-'));
        fs.chmodSync(runtime, 0o700);
        const before = await desktop.windowIds();
        const launcher = await desktop.launchFromLauncher({ env: { XDG_RUNTIME_DIR: runtime } });
        const id = await launcher.id();
        const [first] = await waitFor('the first copy\'s window', async () => {
            const fresh = (await desktop.windowIds()).filter((each) => !before.includes(each));
            return fresh.length > 0 && fresh;
        }, { timeoutMs: 60000 });
        await waitFor('the launcher\'s sequence to complete', () => launcher.line('complete'), { timeoutMs: 60000 });
        assert.equal(await desktop.x('xprop', '-id', first, '_NET_STARTUP_ID'), `_NET_STARTUP_ID(UTF8_STRING) = "${id}"\n`);
        await desktop.x('wmctrl', '-i', '-c', first);
        await waitFor('the first copy to end', () => launcher.line('exited '), { timeoutMs: 60000 });
        assert.equal(launcher.line('exited '), 'exited 0', launcher.stderr);
        assert.deepEqual(await desktop.windowIds(), [main]);
    });

    it('hands over whenever automation is not asked for by both the driver variable and the argument', async () => {
        // Only a copy started by WebKitWebDriver with --automation may skip the handover.
        const cases = [
            { name: 'the argument alone', args: ['--automation'], env: {} },
            { name: 'the variable alone', args: [], env: { WEBKIT_INSPECTOR_SERVER: '127.0.0.1:1' } },
        ];
        for (const { name, args, env } of cases) {
            const second = await desktop.launchAgain(args, env);
            assert.deepEqual({ status: second.status, signal: second.signal }, { status: 0, signal: null }, `${name}: ${second.stderr}`);
        }
        assert.deepEqual(await desktop.windowIds(), [main]);
    });

    it('opens a main window again, its page at the start, when only the portal window is open', async () => {
        assert.deepEqual(await desktop.invokeInPage('open_portal', { url: `${portalSite.url}/` }), { ok: null });
        await waitFor('the portal window', async () => (await desktop.windowIds()).length === 2);
        const [portal] = (await desktop.windowIds()).filter((id) => id !== main);
        await desktop.x('wmctrl', '-i', '-c', main);
        await waitFor('the main window to close', async () => !(await desktop.windowIds()).includes(main));

        const second = await desktop.launchAgain();
        assert.equal(second.status, 0, second.stderr);
        const [again] = await waitFor('a new main window', async () => {
            const fresh = (await desktop.windowIds()).filter((id) => id !== portal && id !== main);
            return fresh.length > 0 && fresh;
        }, { timeoutMs: 30000 });
        await waitFor('the new main window in front', async () => Number(await desktop.xdotool('getactivewindow')) === again);

        // Its page is the application's, started afresh: it has come to its start-up decision.
        const { driver } = desktop;
        const handle = await waitFor('the new page', async () => {
            for (const each of await driver.getAllWindowHandles()) {
                await driver.switchTo().window(each);
                if ((await driver.getCurrentUrl()) === 'hollowmere://app/index.html')
                    return each;
            }
            return null;
        }, { timeoutMs: 30000 });
        assert.ok(handle);
        await desktop.waitForPage();
        const decided = await waitFor('the start-up decision', () => driver.executeScript(
            'return ["welcome", "instances", "unreachable", "connected"].includes(document.body.dataset.screen) && document.body.dataset.screen'),
            { timeoutMs: 60000 });
        assert.ok(decided);
        assert.deepEqual(await desktop.invokeInPage('host_os'), { ok: 'linux' });
        await desktop.screenshot(path.join(os.tmpdir(), 'hollowmere-main-window-again.png'), again);
    });

    it('leaves no GTK or GLib warning of ours on standard error', () => {
        assert.deepEqual(desktop.gtkWarnings(), []);
    });
});
