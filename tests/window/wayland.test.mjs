// The application on a Wayland compositor, a headless mutter with no X server: it starts on the welcome screen
// in the window the compositor focuses, a launch from a Wayland launcher with the compositor's own token
// hands over to it and ends the launcher's busy state (which mutter shows as its busy cursor), and GTK has
// nothing to complain about in our code.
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

    it('hands a launch from a Wayland launcher over, with the compositor\'s token, and ends the launcher\'s busy state', { timeout: 180000 }, async () => {
        const input = await desktop.waylandInput();
        const launcher = await desktop.launchFromWaylandLauncher();
        await waitFor('the launcher in front', () => desktop.focusedWindows().at(-1) === 'W1', { timeoutMs: 60000 });
        const before = desktop.errorOutput().length;
        const since = () => desktop.errorOutput().slice(before).split('\n');
        // Mutter shows a busy cursor while a launch's startup sequence runs and the default one once none does:
        // the running copy's activation with the token completes it. Mutter also ends it itself after 15 s,
        // which it says in its check of each sequence's age; that must not be how it ended.
        const cursors = () => since().map((line) => line.match(/STARTUP: Setting (busy|default) cursor/)?.[1]).filter(Boolean);
        const ages = (token) => since().filter((line) => line.endsWith(` max: ${token}`))
            .map((line) => Number(line.match(/Sequence used (\d+) ms vs\. (\d+) max/)?.[1]));
        await input.moveTo(640, 400);
        await input.pressButton();
        try {
            const token = (await waitFor('the launch', () => launcher.line('launched '), { timeoutMs: 30000 })).slice('launched '.length);
            // A token the compositor made, not one GTK made up: mutter's own form.
            assert.match(token, /^[0-9a-f-]{36}_TIME\d+$/);
            await waitFor('the second launch to end', () => launcher.line('exited '), { timeoutMs: 30000 });
            assert.equal(launcher.line('exited '), 'exited 0', launcher.stderr);
            await waitFor('the launcher\'s busy state to end', () => cursors().join(' ').includes('busy default'), { timeoutMs: 30000 });
            assert.ok(ages(token).every((age) => age < 15000), `mutter ended the sequence itself: ${ages(token)}`);
        } finally {
            await input.releaseButton();
            launcher.stop();
        }
    });

    it('leaves no GTK or GLib warning of ours on standard error', () => {
        assert.deepEqual(desktop.gtkWarnings(), []);
    });
});
