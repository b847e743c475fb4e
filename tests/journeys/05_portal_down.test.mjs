// Portal down, then back: the address saved from an earlier session does not answer (its server is off),
// so the start-up shows the unreachable screen naming it, and Reconfigure forgets it. With the server on
// again the user connects by typing its address and opens the portal; while they read it the server stops,
// the next page they ask for is our offline page, and once the server is back on the same port the portal
// returns by itself, without the user touching anything.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import webdriver from 'selenium-webdriver';
import { pageControls, serveLoopback, startDesktop, waitFor } from '../window/harness.mjs';
import { journeyShots } from './journey_shots.mjs';

const { By } = webdriver;

// The home server's portal: a home page with one link, and the page it leads to.
const portalPages = {
    '/': '<!doctype html><title>Family archive</title><h1>Family archive</h1><p><a id="trip" href="/trip/">Photos from the trip</a></p>',
    '/trip/': '<!doctype html><title>Photos from the trip</title><h1>Photos from the trip</h1><p>42 photos, 3 videos.</p>',
};

describe('journey: portal down, then back', () => {
    let desktop;
    let root;
    let server;
    let port;
    let address;
    const shots = journeyShots(import.meta.url);

    before(async () => {
        // A port that answered a moment ago and is closed now: the home server is off.
        const probe = await serveLoopback(portalPages);
        port = probe.port;
        address = `http://127.0.0.1:${port}/`;
        await probe.close();
        // The address saved in an earlier session, in the desktop settings file of a fresh user.
        root = fs.mkdtempSync(path.join(os.tmpdir(), 'hollowmere-journey-'));
        fs.mkdirSync(path.join(root, 'config/hollowmere'), { recursive: true });
        fs.writeFileSync(path.join(root, 'config/hollowmere/desktop.env'), `SITE_URL=${address}\n`);
        desktop = await startDesktop({
            root,
            openbox: true,
            screen: '1600x1000',
            env: { HOLLOWMERE_SITE_URL: undefined, HOLLOWMERE_HOME: undefined },
        });
    });

    after(async () => {
        await desktop?.close();
        await server?.close();
        if (root)
            fs.rmSync(root, { recursive: true, force: true });
    });

    // The server on the same port again; the port may take a moment to be free for a new listener.
    const startServer = () => waitFor('the portal server on its port', () =>
        serveLoopback(portalPages, { port }).catch(() => null), { timeoutMs: 30000 });

    it('unreachable → Reconfigure; then in the portal window: server stops → offline page → server back → the page returns', { timeout: 600000 }, async () => {
        const driver = desktop.driver;
        const { byId, screen, textOf } = pageControls(driver);
        const settings = path.join(desktop.env.XDG_CONFIG_HOME, 'hollowmere/desktop.env');
        const main = await desktop.mainWindowId();

        // The saved address does not answer: the unreachable screen names it.
        await screen('unreachable');
        assert.equal(await textOf('unreachable-detail'),
            `Couldn't reach ${address}. The server may be off, or its address may have changed.`);
        assert.equal(await textOf('unreachable-error'), '');
        await shots.take(desktop, 'unreachable');

        // Reconfigure forgets it; with no installation on this computer, the welcome screen offers every way in.
        await byId('unreachable-reconfigure').click();
        await screen('welcome');
        assert.ok(!fs.existsSync(settings), 'the saved address is forgotten');
        assert.deepEqual(await desktop.invokeInPage('target_url'), { ok: null });

        // The server is on again; the user types its address.
        server = await startServer();
        await byId('welcome-manual').click();
        await screen('manual');
        // The form offers the address it forgot; the user types it again all the same.
        assert.equal(await byId('manual-url').getAttribute('value'), address);
        await byId('manual-url').clear();
        await byId('manual-url').sendKeys(address);
        await byId('manual-connect').click();
        await screen('connected');
        assert.equal(await textOf('connected-detail'),
            'Open your private portal. Import monitoring is available when this computer has a local Hollowmere installation.');
        assert.equal(fs.readFileSync(settings, 'utf8'), `SITE_URL=${address}\n`);
        await shots.take(desktop, 'connected');

        // "Open your portal": the home page in the portal window.
        await byId('connected-portal').click();
        const portal = await waitFor('the portal window', async () =>
            (await desktop.windowIds()).find((id) => id !== main), { timeoutMs: 60000 });
        const page = () => desktop.inPortalView(() => driver.executeScript(`return document.readyState === 'complete' &&
            { href: location.href, title: document.title, heading: document.querySelector('h1')?.textContent ?? '',
              text: document.body.innerText }`));
        await waitFor('the portal home page', async () => (await page())?.title === 'Family archive', { timeoutMs: 60000 });
        assert.equal(await textOf('portal-error'), '');
        await shots.take(desktop, 'portal', portal);

        // The server stops while the user reads; the link they follow next gets our offline page.
        await server.close();
        server = null;
        await desktop.inPortalView(() => driver.findElement(By.id('trip')).click());
        const offline = await waitFor('the offline page', async () => {
            const shown = await page();
            return shown && shown.heading.startsWith("Can't reach") && shown;
        }, { timeoutMs: 60000 });
        assert.equal(offline.heading, `Can't reach your portal at ${address}trip/`);
        assert.match(offline.text, /The server refused the connection: nothing is answering at this address\./);
        await shots.take(desktop, 'offline', portal);

        // The server is back on the same port: the page the user asked for arrives by itself (the offline page
        // retries after 2 s, doubling up to 30 s).
        server = await startServer();
        const back = await waitFor('the portal to come back by itself', async () => {
            const shown = await page();
            return shown && shown.title === 'Photos from the trip' && shown;
        }, { timeoutMs: 120000 });
        assert.equal(back.href, `${address}trip/`);
        assert.equal(back.heading, 'Photos from the trip');
        await shots.take(desktop, 'portal-back', portal);
    });
});
