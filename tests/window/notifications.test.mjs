// The desktop notification in the real application under Xvfb with openbox: a stand-in notification service
// owns org.freedesktop.Notifications on the test's own session bus and prints what it is asked to show. A
// notification goes out only while the main window lacks the focus, carries the page's text as text, and
// clicking it brings the main window forward and answers the page; clicking another application's does not.
// It names the application's icon and desktop entry, so the desktop shows it as the application's own. A service
// that hands out an activation token with the click has the window brought forward with it, which completes
// that token's startup sequence.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { startDesktop, startNotificationService, waitFor } from './harness.mjs';

describe('desktop notifications', () => {
    let desktop;
    let service;

    before(async () => {
        desktop = await startDesktop({ openbox: true });
        await desktop.waitForPage();
        service = await startNotificationService(desktop);
    });

    after(async () => {
        service?.stop();
        await desktop?.close();
    });

    // Starts the page's call without waiting for it: it answers only once the user acts on the notification.
    async function notify(message) {
        await desktop.driver.executeScript(
            `window.noticeAnswer = null;
             window.__HOLLOWMERE__.invoke('notify_imports_finished', {message: arguments[0]}).then(
                 (value) => { window.noticeAnswer = {ok: value}; },
                 (reason) => { window.noticeAnswer = {error: String(reason)}; });`,
            message,
        );
    }
    const answer = () => waitFor('the answer', () => desktop.driver.executeScript('return window.noticeAnswer'));
    // The window's focus reaches the page after the shell has seen it, so the page tells when both know.
    const pageFocused = (focused) => waitFor(focused ? 'the focus' : 'the focus gone', async () =>
        (await desktop.driver.executeScript('return document.hasFocus()')) === focused);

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
