// The application on a Wayland compositor, a headless mutter with no X server: it starts on the welcome screen
// in the window the compositor focuses, the portal window's find bar takes the keys typed right after Ctrl+F,
// and GTK has nothing to complain about in our code. A launch from a
// Wayland launcher is in second_launch.test.mjs, beside the same launch on X11.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { openDesktop, pageControls, serveLoopback, waitFor } from './harness.mjs';

// X keysyms of the keys typed.
const keysym = { control: 0xffe3, f: 0x66, n: 0x6e, e: 0x65, d: 0x64, l: 0x6c, enter: 0xff0d, escape: 0xff1b };

describe('on Wayland', () => {
    let site;

    before(async () => {
        site = await serveLoopback({ '/': '<title>haystack</title><p>hay hay needle hay</p>' });
        // Nothing saved and nothing installed: the first run's welcome.
    });

    const desktop = openDesktop(() => ({ wayland: true, env: { HOLLOWMERE_SITE_URL: undefined, HOLLOWMERE_HOME: undefined } }));

    after(async () => {
        await site?.close();
    });

    it('shows the welcome screen in the window the compositor focuses', async () => {
        await pageControls(desktop.driver).screen('welcome');
        // The main window is the first window on this compositor.
        await waitFor('the compositor to focus the main window', () => desktop.focusedWindows().includes('W0'));
    });

    it('takes the keys typed right after Ctrl+F in the portal window\'s find bar', { timeout: 180000 }, async () => {
        const input = await desktop.waylandInput();
        const seen = desktop.focusedWindows().length;
        assert.deepEqual(await desktop.invokeInPage('open_portal', { url: `${site.url}/` }), { ok: null });
        await desktop.inPortalView((driver) => waitFor('the portal page', async () => (await driver.getTitle()) === 'haystack', { timeoutMs: 60000 }));
        // The compositor focuses the new window once it is mapped.
        await waitFor('the portal window focused', () => desktop.focusedWindows().length > seen, { timeoutMs: 60000 });
        // At once after Ctrl+F, before the bar could have been drawn.
        await input.type([keysym.control, keysym.f], ...[...'needle'].map((letter) => [keysym[letter]]), [keysym.enter]);
        const selected = await waitFor('the match', () =>
            desktop.inPortalView((driver) => driver.executeScript('return String(window.getSelection())')), { timeoutMs: 30000 });
        assert.equal(selected, 'needle');
        await input.keys(keysym.escape);
    });

    it('leaves no GTK or GLib warning of ours on standard error', () => {
        assert.deepEqual(desktop.gtkWarnings(), []);
    });
});
