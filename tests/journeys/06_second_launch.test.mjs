// Second launch: the application runs with the demo open in the portal window and its main window minimised
// (openbox managing the windows); the user starts it again from the launcher. The new copy hands over and
// exits 0, and the running copy's main window comes back: mapped, no longer iconified, and the active window,
// as the window manager itself reports it.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import webdriver from 'selenium-webdriver';
import { startDesktop, waitFor } from '../window/harness.mjs';
import { journeyShots } from './journey_shots.mjs';

const { By, until } = webdriver;

describe('journey: second launch', () => {
    let desktop;
    const shots = journeyShots(import.meta.url);

    before(async () => {
        desktop = await startDesktop({ openbox: true, screen: '1600x1000' });
    });

    after(async () => {
        await desktop?.close();
    });

    it('main window minimised, a second launch exits 0 and the main window comes back focused', { timeout: 600000 }, async () => {
        const driver = desktop.driver;
        const main = await desktop.mainWindowId();
        // What the window manager and the X server say about a window, each through its own tool.
        const windowState = async (id) => {
            const wmState = (await desktop.x('xprop', '-id', id, 'WM_STATE')).match(/window state: (\w+)/)?.[1];
            const netState = await desktop.x('xprop', '-id', id, '_NET_WM_STATE');
            const mapState = (await desktop.x('xwininfo', '-id', id)).match(/Map State: (\w+)/)?.[1];
            return { wmState, hidden: netState.includes('_NET_WM_STATE_HIDDEN'), mapState };
        };
        const activeWindow = async () =>
            Number((await desktop.x('xprop', '-root', '_NET_ACTIVE_WINDOW')).match(/window id # (0x[0-9a-f]+)/)?.[1]);

        // A first run: the demo in the portal window beside the main window.
        await driver.wait(until.elementLocated(By.css('main > section#welcome.screen.active')), 60000);
        await driver.findElement(By.css('#welcome [data-open-demo]')).click();
        const portal = await waitFor('the portal window', async () =>
            (await desktop.windowIds()).find((id) => id !== main), { timeoutMs: 60000 });
        await desktop.inPortalView(() => waitFor('the demo to load', () => driver.executeScript(
            "return document.readyState === 'complete' && location.href.startsWith('http://127.0.0.1:')"), { timeoutMs: 60000 }));
        // The whole screen in each picture: which window is where is the point.
        await shots.take(desktop, 'demo-open', 'root');

        // The user minimises the main window; the portal window stays in front.
        await desktop.xdotool('windowminimize', '--sync', main);
        await waitFor('the main window to be minimised', async () => {
            const state = await windowState(main);
            return state.wmState === 'Iconic' && state.hidden && state.mapState === 'IsUnMapped';
        }, { timeoutMs: 30000 });
        await shots.take(desktop, 'main-minimised', 'root');

        // Started again from the launcher: the new copy hands over to the running one and ends.
        const second = await desktop.launchAgain();
        assert.deepEqual({ status: second.status, signal: second.signal }, { status: 0, signal: null }, second.stderr);

        await waitFor('the main window to come back focused', async () => {
            const state = await windowState(main);
            return state.wmState === 'Normal' && !state.hidden && state.mapState === 'IsViewable' &&
                (await activeWindow()) === main;
        }, { timeoutMs: 30000 });
        assert.equal(Number(await desktop.xdotool('getactivewindow')), main);
        assert.equal(await driver.executeScript('return document.hasFocus()'), true);
        // Still one main window and one portal window: the second copy opened nothing of its own.
        assert.deepEqual((await desktop.windowIds()).sort(), [main, portal].sort());
        assert.equal(await driver.executeScript('return document.body.dataset.screen'), 'welcome');
        await shots.take(desktop, 'main-back', 'root');
    });
});
