// The application on a Wayland compositor, a headless mutter with no X server: it starts on the welcome screen
// in the window the compositor focuses, and GTK has nothing to complain about in our code. A launch from a
// Wayland launcher is in second_launch.test.mjs, beside the same launch on X11.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { pageControls, startDesktop, waitFor } from './harness.mjs';

describe('on Wayland', () => {
    let desktop;

    before(async () => {
        // Nothing saved and nothing installed: the first run's welcome.
        desktop = await startDesktop({ wayland: true, env: { HOLLOWMERE_SITE_URL: undefined, HOLLOWMERE_HOME: undefined } });
    });

    after(async () => {
        await desktop?.close();
    });

    it('shows the welcome screen in the window the compositor focuses', async () => {
        await pageControls(desktop.driver).screen('welcome');
        // The main window is the first window on this compositor.
        await waitFor('the compositor to focus the main window', () => desktop.focusedWindows().includes('W0'));
    });

    it('leaves no GTK or GLib warning of ours on standard error', () => {
        assert.deepEqual(desktop.gtkWarnings(), []);
    });
});
