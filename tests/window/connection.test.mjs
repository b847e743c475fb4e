// A typed portal address in the real window: saved, then probed from the page as at start-up. Where nothing
// listens the page says it cannot reach the portal, never that it is ready; where a server answers it is
// ready, and "Change portal…" and Reconfigure bring the address back into the form.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { freePort, openDesktop, pageControls, serveLoopback } from './harness.mjs';

describe('connecting by address in the real window', () => {
    let server;
    const shots = process.env.HOLLOWMERE_PAGE_SHOTS ?? path.join(os.tmpdir(), 'hollowmere-page-shots');

    before(async () => {
        fs.mkdirSync(shots, { recursive: true });
        server = await serveLoopback({ '/family/': '<title>portal</title>' });
        // No saved address and no installation: the page starts on the welcome screen.
    });

    const desktop = openDesktop(() => ({ env: { HOLLOWMERE_SITE_URL: undefined, HOLLOWMERE_HOME: undefined } }));

    after(async () => {
        await server?.close();
    });

    const connectTo = async (url) => {
        const { byId, screen } = pageControls(desktop.driver);
        await screen('manual');
        await byId('manual-url').clear();
        await byId('manual-url').sendKeys(url);
        await byId('manual-connect').click();
    };

    it('an address where nothing listens is saved, then shown as unreachable; Reconfigure offers it again', async () => {
        const { byId, screen, textOf } = pageControls(desktop.driver);
        const closed = `http://127.0.0.1:${await freePort()}/`;
        await screen('welcome');
        await byId('welcome-manual').click();
        await connectTo(closed);
        await screen('unreachable');
        assert.equal(await textOf('unreachable-detail'),
                     `Couldn't reach ${closed}. The server may be off, or its address may have changed.`);
        assert.deepEqual(await desktop.invokeInPage('target_url'), { ok: closed });
        await desktop.screenshot(path.join(shots, 'window-unreachable-after-save.png'));

        await byId('unreachable-reconfigure').click();
        await screen('welcome');
        await byId('welcome-manual').click();
        await screen('manual');
        assert.equal(await byId('manual-url').getAttribute('value'), closed);
    });

    it('an address that answers is ready; "Change portal…" opens the form with it filled in', async () => {
        const { byId, screen, textOf } = pageControls(desktop.driver);
        const portal = `${server.url}/family/`;
        await connectTo(portal);
        await screen('connected');
        assert.equal(await textOf('connected-title'), 'Your Hollowmere is ready');
        assert.ok(server.requests.some((request) => request.method === 'HEAD'), 'the page probed the address');
        await desktop.screenshot(path.join(shots, 'window-connected-change-portal.png'));
        await byId('connected-change').click();
        await screen('manual');
        assert.equal(await byId('manual-url').getAttribute('value'), portal);
    });
});
