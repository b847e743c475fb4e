// The portal window, with openbox managing the windows: open_portal creates it once and then reuses it
// (same X window, the size the user gave it), brings it back when minimised, creates it anew after the user
// closed it, and outside pages in it find no bridge.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { openDesktop, serveLoopback, waitFor } from './harness.mjs';

// The page reports what it can see to the server that served it.
const reportingPage = (name) => `<!doctype html><title>${name}</title><p>${name}</p><script>
    const seen = {bridge: typeof window.__HOLLOWMERE__,
                  handlers: typeof (window.webkit && window.webkit.messageHandlers)};
    const app = fetch('hollowmere://app/index.html').then(() => 'read', () => 'refused');
    app.then((appScheme) => fetch('/report/${name}?' + new URLSearchParams({...seen, appScheme})));
</script>`;

describe('portal window', () => {
    let portalSite;
    let main;

    const portalWindows = async () => (await desktop.windowIds()).filter((id) => id !== main);
    const somePortalWindow = async () => {
        const ids = await portalWindows();
        return ids.length > 0 && ids;
    };
    const windowState = async (id) => {
        const output = await desktop.x('xprop', '-id', id, 'WM_STATE');
        return output.match(/window state: (\w+)/)[1];
    };
    const reports = (name) => portalSite.requests.filter((request) => request.url.startsWith(`/report/${name}?`));

    before(async () => {
        portalSite = await serveLoopback({ '/first': reportingPage('first'), '/second': reportingPage('second'), '/third': reportingPage('third') });
    });

    const desktop = openDesktop(() => ({ openbox: true, screen: '1600x1000' }));

    before(async () => {
        main = await desktop.mainWindowId();
    });

    after(async () => {
        await portalSite?.close();
    });

    it('refuses an invalid address and creates no window', async () => {
        for (const url of ['portal.example', 'ftp://portal.example/', '', '   '])
            assert.deepEqual(await desktop.invokeInPage('open_portal', { url }), { error: 'Enter a complete http:// or https:// address.', errorType: 'string' }, url);
        assert.deepEqual(await portalWindows(), []);
        // A good address after the refused ones: the window it makes is mapped after any the refused ones had
        // made on the same X connection, so once it shows, theirs would show too. It is closed again, so the
        // next test creates it anew.
        assert.deepEqual(await desktop.invokeInPage('open_portal', { url: `${portalSite.url}/first` }), { ok: null });
        const windows = await waitFor('the portal window', somePortalWindow);
        assert.equal(windows.length, 1, `windows besides the main one: ${windows}`);
        await desktop.x('wmctrl', '-i', '-c', windows[0]);
        await waitFor('the window to close', async () => (await portalWindows()).length === 0);
    });

    it('creates the portal window at 1280 × 860, in front, with no bridge for its page', async () => {
        const earlier = reports('first').length;
        assert.deepEqual(await desktop.invokeInPage('open_portal', { url: `${portalSite.url}/first` }), { ok: null });
        const [portal] = await waitFor('the portal window', somePortalWindow);
        const size = await desktop.geometry(portal);
        assert.deepEqual([size.width, size.height], [1280, 860]);
        assert.equal(Number(await desktop.xdotool('getactivewindow')), portal);
        assert.equal((await desktop.x('xprop', '-id', portal, '_NET_WM_NAME')).trim(), '_NET_WM_NAME(UTF8_STRING) = "Hollowmere"');
        const report = await waitFor('the page report', () => reports('first').length > earlier && reports('first').at(-1));
        const seen = Object.fromEntries(new URL(report.url, 'http://x').searchParams);
        assert.deepEqual(seen, { bridge: 'undefined', handlers: 'undefined', appScheme: 'refused' });
    });

    it('reuses the window for the next address, keeping the size the user gave it', async () => {
        const [portal] = await portalWindows();
        await desktop.x('wmctrl', '-i', '-r', portal, '-e', '0,-1,-1,900,700');
        await waitFor('the new size', async () => (await desktop.geometry(portal)).width === 900);
        const upperCase = portalSite.url.replace('http://127.0.0.1', 'HTTP://127.0.0.1');
        assert.deepEqual(await desktop.invokeInPage('open_portal', { url: `${upperCase}/second` }), { ok: null });
        await waitFor('the second page', () => reports('second').length);
        assert.deepEqual(await portalWindows(), [portal]);
        const size = await desktop.geometry(portal);
        assert.deepEqual([size.width, size.height], [900, 700]);
    });

    it('restores, shows and focuses a minimised portal window', async () => {
        const [portal] = await portalWindows();
        await desktop.xdotool('windowactivate', '--sync', main);
        await desktop.xdotool('windowminimize', '--sync', portal);
        await waitFor('the window to be minimised', async () => (await windowState(portal)) === 'Iconic');
        assert.deepEqual(await desktop.invokeInPage('open_portal', { url: `${portalSite.url}/third` }), { ok: null });
        await waitFor('the window to be restored', async () => (await windowState(portal)) === 'Normal');
        await waitFor('the focus', async () => Number(await desktop.xdotool('getactivewindow')) === portal);
        await waitFor('the third page', () => reports('third').length);
        assert.deepEqual(await portalWindows(), [portal]);
    });

    it('creates a new window at the initial size after the user closed it', async () => {
        const [closed] = await portalWindows();
        await desktop.x('wmctrl', '-i', '-c', closed);
        await waitFor('the window to close', async () => (await portalWindows()).length === 0);
        assert.deepEqual(await desktop.invokeInPage('open_portal', { url: `${portalSite.url}/first` }), { ok: null });
        const [portal] = await waitFor('a new portal window', somePortalWindow);
        assert.notEqual(portal, closed);
        const size = await desktop.geometry(portal);
        assert.deepEqual([size.width, size.height], [1280, 860]);
    });
});
