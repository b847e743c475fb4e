// A second launch from a desktop's launcher, on X11 with openbox and on Wayland with a headless mutter, from a
// main window that is minimised and from one behind another application's window: the launch hands over to
// the running copy, whose main window becomes the active, focused one (by the window manager's or the
// compositor's own word, and by the page's), and the launcher's busy state ends.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { startDesktop, waitFor } from './harness.mjs';

// What differs between the two: how a window is minimised, how the launcher launches, who says which window
// is active, and how a launcher's busy state shows.
const backends = [
    {
        name: 'X11 with openbox',
        start: () => startDesktop({ openbox: true }),
        async ready(desktop) {
            this.main = await desktop.mainWindowId();
        },
        windowState: async (desktop, id) => (await desktop.x('xprop', '-id', id, 'WM_STATE')).match(/window state: (\w+)/)[1],
        async minimise(desktop) {
            await desktop.xdotool('windowminimize', '--sync', this.main);
            await waitFor('the main window to be minimised', async () => (await this.windowState(desktop, this.main)) === 'Iconic');
        },
        async mainInFront(desktop) {
            await desktop.xdotool('windowactivate', '--sync', this.main);
            await waitFor('the main window in front', async () => Number(await desktop.xdotool('getactivewindow')) === this.main);
        },
        // The launcher covers the screen first when another application is to be in front, and launches on go().
        async launch(desktop, { cover }) {
            const launcher = await desktop.launchFromLauncher({ cover });
            if (cover) {
                await waitFor('the other application in front', async () =>
                    Number(await desktop.xdotool('getactivewindow')) === launcher.coverId);
            }
            return {
                go: async () => cover && launcher.go(),
                token: () => launcher.id(),
                // The X11 protocol's form: the launcher's id and the server's time of the launch.
                tokenForm: /_TIME\d+$/,
                exited: () => launcher.line('exited '),
                stderr: () => launcher.stderr,
                busyEnded: () => launcher.line('complete'),
                stop: () => {},
            };
        },
        async mainActive(desktop) {
            if (Number(await desktop.xdotool('getactivewindow')) !== this.main)
                return false;
            return (await this.windowState(desktop, this.main)) === 'Normal';
        },
        // No second main window.
        async onlyWindow(desktop) {
            assert.deepEqual(await desktop.windowIds(), [this.main]);
        },
    },
    {
        name: 'Wayland (mutter)',
        start: () => startDesktop({ wayland: true }),
        async ready(desktop) {
            // The main window is the compositor's first.
            await waitFor('the compositor to focus the main window', () => desktop.focusedWindows().at(-1) === 'W0');
        },
        minimise: (desktop) => desktop.minimiseFocused('W0'),
        async mainInFront(desktop) {
            await waitFor('the main window in front', () => desktop.focusedWindows().at(-1) === 'W0');
        },
        // A dock's window over the screen, in front of everything and focused; a real click on it launches.
        async launch(desktop) {
            const launcher = await desktop.launchFromWaylandLauncher();
            return {
                go: () => launcher.click(),
                token: async () => launcher.token,
                // A token the compositor made, not one GTK made up: mutter's own form.
                tokenForm: /^[0-9a-f-]{36}_TIME\d+$/,
                exited: () => launcher.line('exited '),
                stderr: () => launcher.stderr,
                busyEnded: () => launcher.busyEnded(),
                activated: () => launcher.activated('W0'),
                stop: () => launcher.stop(),
            };
        },
        mainActive: async (desktop) => desktop.focusedWindows().at(-1) === 'W0',
        // Mutter numbers each new window; the activation focused W0 itself, the same main window.
        async onlyWindow() {},
    },
];

const situations = [
    { name: 'minimised', cover: false, arrange: (backend, desktop) => backend.minimise(desktop) },
    { name: 'behind another application', cover: true, arrange: (backend, desktop) => backend.mainInFront(desktop) },
];

for (const backend of backends) {
    describe(`a second launch from a launcher, on ${backend.name}`, () => {
        let desktop;

        before(async () => {
            desktop = await backend.start();
            await backend.ready(desktop);
        });

        after(async () => {
            await desktop?.close();
        });

        for (const situation of situations) {
            it(`brings the main window forward from ${situation.name}, focused, and ends the launcher's busy state`, { timeout: 180000 }, async () => {
                await situation.arrange(backend, desktop);
                const launch = await backend.launch(desktop, { cover: situation.cover });
                try {
                    await waitFor('the page to lose the focus', async () =>
                        (await desktop.driver.executeScript('return document.hasFocus()')) === false);
                    await launch.go();
                    assert.match(await launch.token(), launch.tokenForm);
                    await waitFor('the second launch to end', launch.exited, { timeoutMs: 30000 });
                    assert.equal(launch.exited(), 'exited 0', launch.stderr());

                    await waitFor('the main window to be the active one', () => backend.mainActive(desktop), { timeoutMs: 30000 });
                    if (launch.activated)
                        assert.ok(launch.activated(), 'the compositor focused the main window for the activation');
                    await waitFor('the page to have the focus', () => desktop.driver.executeScript('return document.hasFocus()'));
                    await waitFor('the launcher\'s busy state to end', launch.busyEnded, { timeoutMs: 30000 });
                    await backend.onlyWindow(desktop);
                } finally {
                    launch.stop();
                }
            });
        }

        it('leaves no GTK or GLib warning of ours on standard error', () => {
            assert.deepEqual(desktop.gtkWarnings(), []);
        });
    });
}
