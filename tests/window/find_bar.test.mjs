// The portal window's find bar under openbox: keys typed at once after Ctrl+F, before the bar has slid in,
// reach its entry and find the text, and GTK has nothing to complain about.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { accessibleTexts, openDesktop, serveLoopback, waitFor } from './harness.mjs';

describe('find bar', () => {
    let site;
    let portal;

    before(async () => {
        site = await serveLoopback({ '/': '<title>haystack</title><p>hay hay needle hay</p><p>needle again</p>' });
        // With the accessibility bus, for what a screen reader finds in the bar.
    });

    const desktop = openDesktop(() => ({ openbox: true, env: { NO_AT_BRIDGE: undefined } }));

    before(async () => {
        const main = await desktop.mainWindowId();
        assert.deepEqual(await desktop.invokeInPage('open_portal', { url: `${site.url}/` }), { ok: null });
        portal = await waitFor('the portal window', async () => (await desktop.windowIds()).find((id) => id !== main));
        await desktop.inPortalView((driver) => waitFor('the portal page', async () => (await driver.getTitle()) === 'haystack'));
    });

    after(async () => {
        await site?.close();
    });

    it('takes the keys typed right after Ctrl+F, on its first and on a later opening', async () => {
        for (const opening of ['first', 'second']) {
            await desktop.xdotool('windowactivate', '--sync', portal);
            await waitFor('the portal window in front', async () => Number(await desktop.xdotool('getactivewindow')) === portal);
            // One xdotool call: the keys follow Ctrl+F without waiting for the bar to be drawn.
            await desktop.xdotool('key', '--clearmodifiers', '--delay', '0', 'ctrl+f', 'n', 'e', 'e', 'd', 'l', 'e', 'Return');
            const selected = await waitFor(`the match, ${opening} opening`, () =>
                desktop.inPortalView((driver) => driver.executeScript('return String(window.getSelection())')));
            assert.equal(selected, 'needle');
            await desktop.xdotool('key', 'Escape');
            await desktop.inPortalView((driver) => driver.executeScript('window.getSelection().removeAllRanges()'));
        }
    });

    it('names its buttons in words for a screen reader', async () => {
        await desktop.xdotool('windowactivate', '--sync', portal);
        await desktop.xdotool('key', '--clearmodifiers', 'ctrl+f');
        const names = await waitFor('the find bar on the accessibility bus', async () => {
            const found = await accessibleTexts(desktop);
            return found.includes('Close find bar') && found;
        }, { timeoutMs: 60000 });
        for (const name of ['Previous match', 'Next match', 'Close find bar'])
            assert.ok(names.includes(name), `${name} in ${JSON.stringify(names)}`);
        await desktop.xdotool('key', 'Escape');
    });

    it('leaves no GTK or GLib warning of ours on standard error', () => {
        assert.deepEqual(desktop.gtkWarnings(), []);
    });
});
