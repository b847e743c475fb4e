// The desktop notification in the real application under Xvfb with openbox: a stand-in notification service
// owns org.freedesktop.Notifications on the test's own session bus and prints what it is asked to show. A
// notification goes out only while the main window lacks the focus, carries the page's text as text, and
// clicking it brings the main window forward and answers the page; clicking another application's does not.
// It names the application's icon and desktop entry, so the desktop shows it as the application's own. A service
// that hands out an activation token with the click has the window brought forward with it, which completes
// that token's startup sequence, on X11 and on Wayland.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { openDesktop, startNotificationService, waitFor } from './harness.mjs';

// Starts the page's call without waiting for it: it answers only once the user acts on the notification.
async function notifyFrom(desktop, message) {
    await desktop.driver.executeScript(
        `window.noticeAnswer = null;
         window.__HOLLOWMERE__.invoke('notify_imports_finished', {message: arguments[0]}).then(
             (value) => { window.noticeAnswer = {ok: value}; },
             (reason) => { window.noticeAnswer = {error: String(reason)}; });`,
        message,
    );
}
const answerOf = (desktop) => waitFor('the answer', () => desktop.driver.executeScript('return window.noticeAnswer'));
// The window's focus reaches the page after the shell has seen it, so the page tells when both know.
const pageFocusedIn = (desktop, focused) => waitFor(focused ? 'the focus' : 'the focus gone', async () =>
    (await desktop.driver.executeScript('return document.hasFocus()')) === focused);

describe('desktop notifications', () => {
    let service;

    after(async () => {
        service?.stop();
    });

    const desktop = openDesktop({ openbox: true });

    before(async () => {
        service = await startNotificationService(desktop);
    });

    const notify = (message) => notifyFrom(desktop, message);
    const answer = () => answerOf(desktop);
    const pageFocused = (focused) => pageFocusedIn(desktop, focused);

    it('nothing while the main window has the focus', async () => {
        const main = await desktop.mainWindowId();
        await desktop.xdotool('windowactivate', '--sync', main);
        await pageFocused(true);
        await notify('3 files are ready in your archive');
        assert.deepEqual(await answer(), { ok: false });
        assert.deepEqual(service.shown, []);
    });

    it('while it is minimised: the text reaches the service, and clicking it brings the window forward', { timeout: 120000 }, async () => {
        const main = await desktop.mainWindowId();
        await desktop.xdotool('windowminimize', '--sync', main);
        await pageFocused(false);
        await notify('3 files are ready in your archive');
        const [notice] = await waitFor('the notification', () => service.shown.length && service.shown);
        assert.deepEqual(notice, {
            id: 1,
            app_name: 'Hollowmere',
            app_icon: 'org.hollowmere.Desktop',
            summary: 'Hollowmere',
            body: '3 files are ready in your archive',
            actions: ['default', 'Show imports'],
            hints: { 'desktop-entry': 'org.hollowmere.Desktop' },
        });
        assert.equal(await desktop.driver.executeScript('return window.noticeAnswer'), null, 'waits for the user');

        service.activate(notice.id);
        assert.deepEqual(await answer(), { ok: true });
        await waitFor('the main window in front', async () => Number(await desktop.xdotool('getactivewindow')) === main);
    });

    it('clicked where the service hands out a token: the window comes forward with it and completes its sequence', { timeout: 120000 }, async () => {
        const main = await desktop.mainWindowId();
        await desktop.xdotool('windowminimize', '--sync', main);
        await pageFocused(false);
        service.shown.length = 0;
        await notify('4 files are ready in your archive');
        const [notice] = await waitFor('the notification', () => service.shown.length && service.shown);
        // On X11 the token is a startup id of the click's time, whose sequence the launcher stand-in watches.
        const sequence = await desktop.launchFromLauncher({ program: false });
        service.activate(notice.id, await sequence.id());
        assert.deepEqual(await answer(), { ok: true });
        await waitFor('the main window in front', async () => Number(await desktop.xdotool('getactivewindow')) === main);
        await pageFocused(true);
        await waitFor('the sequence to complete', () => sequence.line('complete'), { timeoutMs: 30000 });
    });

    it('another application\'s notification clicked leaves the window where it is; markup in the text stays text', { timeout: 120000 }, async () => {
        const main = await desktop.mainWindowId();
        await desktop.xdotool('windowminimize', '--sync', main);
        await pageFocused(false);
        service.shown.length = 0;
        service.activate(99);
        // The service's signals reach the application in the order it sends them, so once the answer to this
        // later notification is in, the click on the other one has been seen too.
        await notify('<b>2</b> files & <img src="file:///etc/passwd">');
        const [notice] = await waitFor('the notification', () => service.shown.length && service.shown);
        assert.notEqual(notice.id, 99);
        assert.equal(notice.body, '&lt;b&gt;2&lt;/b&gt; files &amp; &lt;img src=&quot;file:///etc/passwd&quot;&gt;');
        service.dismiss(notice.id);
        assert.deepEqual(await answer(), { ok: false });
        const netState = await desktop.x('xprop', '-id', main, '_NET_WM_STATE');
        assert.ok(netState.includes('_NET_WM_STATE_HIDDEN'), `still minimised: ${netState}`);
        assert.equal(await desktop.driver.executeScript('return document.hasFocus()'), false);
        await desktop.xdotool('windowactivate', '--sync', main);
        await pageFocused(true);
    });

    it('a dismissed notification answers false', { timeout: 120000 }, async () => {
        const main = await desktop.mainWindowId();
        await desktop.xdotool('windowminimize', '--sync', main);
        await pageFocused(false);
        service.shown.length = 0;
        await notify('Import stopped: the disk is full.');
        const [notice] = await waitFor('the notification', () => service.shown.length && service.shown);
        assert.equal(notice.body, 'Import stopped: the disk is full.');
        service.dismiss(notice.id);
        assert.deepEqual(await answer(), { ok: false });
    });

    it('leaves no GTK or GLib warning of ours on standard error', () => {
        assert.deepEqual(desktop.gtkWarnings(), []);
    });
});

// On Wayland (a headless mutter), where only a token the compositor made for a real click may bring a window
// forward: the service hands on the token of the click on its notification (here the click on a window of the
// notification's stand-in, in front of everything), from a main window that is minimised and from one behind
// that window.
describe('desktop notifications on Wayland', () => {
    let service;

    after(async () => {
        service?.stop();
    });

    const desktop = openDesktop({ wayland: true });

    before(async () => {
        service = await startNotificationService(desktop);
    });

    const situations = [
        { name: 'minimised', arrange: () => desktop.minimiseFocused('W0') },
        { name: 'behind another application', arrange: async () => {} },
    ];
    for (const situation of situations) {
        it(`clicked while the main window is ${situation.name}: it comes forward, focused, with the click's token, and its sequence ends`, { timeout: 180000 }, async () => {
            await waitFor('the main window in front', () => desktop.focusedWindows().at(-1) === 'W0', { timeoutMs: 30000 });
            await situation.arrange();
            const popup = await desktop.launchFromWaylandLauncher({ program: false });
            try {
                await pageFocusedIn(desktop, false);
                service.shown.length = 0;
                await notifyFrom(desktop, '5 files are ready in your archive');
                const [notice] = await waitFor('the notification', () => service.shown.length && service.shown);
                const token = await popup.click();
                assert.match(token, /^[0-9a-f-]{36}_TIME\d+$/);
                service.activate(notice.id, token);
                assert.deepEqual(await answerOf(desktop), { ok: true });

                await waitFor('the main window to be the active one', () => desktop.focusedWindows().at(-1) === 'W0', { timeoutMs: 30000 });
                assert.ok(popup.activated('W0'), 'the compositor focused the main window for the activation');
                await pageFocusedIn(desktop, true);
                await waitFor('the token\'s busy state to end', () => popup.busyEnded(), { timeoutMs: 30000 });
            } finally {
                popup.stop();
            }
        });
    }

    it('leaves no GTK or GLib warning of ours on standard error', () => {
        assert.deepEqual(desktop.gtkWarnings(), []);
    });
});
