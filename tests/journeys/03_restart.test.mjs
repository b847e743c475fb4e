// Restart: a local-only setup through the wizard, then the user quits (Ctrl+Q) and launches the application
// again as the same user. The page finds the installation by itself and opens it as connected, without the
// wizard, and its portal opens again.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import webdriver from 'selenium-webdriver';
import { makeKitRepository, startDesktop, waitFor } from '../window/harness.mjs';
import { applicationPid } from '../window/processes.mjs';
import { journeyShots } from './journey_shots.mjs';

const { By, until } = webdriver;

describe('journey: quit and launch again', () => {
    let scratch;
    let user;
    let setup;
    let desktop;
    const shots = journeyShots(import.meta.url);

    // The same user's home, settings and runtime folders at every launch; a new display each time, as after
    // logging in again.
    const launch = () => startDesktop({ openbox: true, screen: '1600x1000', root: user, env: setup.env });

    before(async () => {
        scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'hollowmere-journey-'));
        setup = makeKitRepository(scratch);
        user = path.join(scratch, 'user');
        fs.mkdirSync(user);
        desktop = await launch();
    });

    after(async () => {
        await desktop?.close();
        if (scratch)
            fs.rmSync(scratch, { recursive: true, force: true });
    });

    const helpers = () => {
        const driver = desktop.driver;
        return {
            driver,
            byId: (id) => driver.findElement(By.id(id)),
            screen: (id) => driver.wait(until.elementLocated(By.css(`main > section#${id}.screen.active`)), 60000),
            textOf: (id) => driver.executeScript(`return document.getElementById('${id}').textContent`),
        };
    };

    // "Open your portal" on the screen showing: the installation's own portal, served on this computer,
    // shows the journey page in the portal window.
    async function openPortalFrom(button) {
        const { driver, byId } = helpers();
        const main = await desktop.mainWindowId();
        await byId(button).click();
        const portal = await waitFor('the portal window', async () =>
            (await desktop.windowIds()).find((id) => id !== main), { timeoutMs: 60000 });
        const page = await desktop.inPortalView(() => waitFor('the journey page', () => driver.executeScript(`
            return document.readyState === 'complete' && location.pathname === '/journey/' &&
                { title: document.title, text: document.body.innerText };`), { timeoutMs: 60000 }));
        assert.equal(page.title, 'Your journey · Hollowmere');
        return portal;
    }

    it('a local-only setup, Ctrl+Q, the next launch opens the installation without the wizard', { timeout: 840000 }, async () => {
        let { byId, screen, textOf } = helpers();
        const installation = path.join(desktop.env.HOME, 'Hollowmere');

        await screen('welcome');
        await byId('welcome-setup').click();
        await screen('wizard');
        await byId('wizard-next').click();
        await byId('wizard-next').click();
        await byId('local-only-choice').click();
        assert.equal(await textOf('wizard-next'), 'Finish setup');
        await byId('wizard-next').click();
        await helpers().driver.wait(until.elementLocated(By.css('#done.active, #setup-error:not(:empty)')), 540000);
        assert.equal(await textOf('setup-error'), '', 'setup failed');
        await screen('done');
        await openPortalFrom('done-open');

        // Quit from the main window, as the user would; the application ends, windows and all.
        const main = await desktop.mainWindowId();
        await desktop.xdotool('windowactivate', '--sync', main);
        await desktop.xdotool('key', '--clearmodifiers', 'ctrl+q');
        // The X server closes a client's windows once it has seen the connection go, which on a busy display
        // can be a moment after the process is gone.
        await waitFor('the application and its windows to end', async () =>
            applicationPid(desktop) === null && (await desktop.windowIds()).length === 0, { timeoutMs: 60000 });
        await desktop.close();
        desktop = null;

        // The next launch: the page looks for an installation, finds this one and offers it; no wizard.
        desktop = await launch();
        ({ byId, screen, textOf } = helpers());
        await screen('instances');
        assert.equal(await textOf('instances-title'), 'Choose your Hollowmere');
        const cards = await helpers().driver.executeScript(`return [...document.querySelectorAll('#instance-list .card')].map((card) => ({
            path: card.querySelector('.card-path').textContent,
            action: card.querySelector('.card-action').textContent,
        }))`);
        assert.deepEqual(cards, [{ path: installation, action: 'Open on this computer' }]);
        assert.equal(await helpers().driver.executeScript('return document.querySelector("#wizard.active")'), null);
        await shots.take(desktop, 'found-after-restart');

        await helpers().driver.findElement(By.css('#instance-list .card')).click();
        await screen('connected');
        assert.equal(await textOf('connected-title'), 'Your Hollowmere is ready');
        assert.equal(await textOf('connected-detail'),
            'Your archive lives on this computer. The portal opens privately here -- no home server involved.');
        assert.ok(await byId('connected-imports').isDisplayed(), 'the import monitor is offered');
        await shots.take(desktop, 'connected');

        const portal = await openPortalFrom('connected-portal');
        assert.equal(await textOf('portal-error'), '');
        await shots.take(desktop, 'portal-after-restart', portal);
    });
});
