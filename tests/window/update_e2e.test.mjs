// An update in the real application under Xvfb: a local-only installation cloned from the reference kit, one
// commit behind its upstream, shows the badge on its card and on the connected screen; "Update now" runs the
// real git, pip and the kit's build with its progress live on the update screen, and the running local portal
// serves the rebuilt page afterwards.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { openDesktop, pageControls, waitFor } from './harness.mjs';
import { makeUpdatableInstallation, setSwitch } from './kit_installation.mjs';

const oldText = 'Your archive is empty. Drop files into the Sink to begin your journey.';
const newText = 'Your archive is empty. Drop your first files into the Sink and watch them arrive.';

describe('updating an installation in the real window', () => {
    let scratch;
    let installation;
    let repository;
    let gate;

    before(async () => {
        scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'hollowmere-update-'));
        ({ repository, installation } = makeUpdatableInstallation(scratch));

        gate = path.join(scratch, 'gate');
        fs.mkdirSync(gate);
    });

    after(async () => {
        // The kit's gated tools wait for their files; none may be left waiting.
        if (gate)
            for (const tool of ['build', 'launch-agents'])
                fs.writeFileSync(path.join(gate, tool), '');
    });

    const desktop = openDesktop(() => ({ env: { ...repository.env, HOLLOWMERE_HOME: installation } }));

    after(async () => {
        if (scratch)
            fs.rmSync(scratch, { recursive: true, force: true });
    });

    it('the badge, the update with live progress, and the portal serving the new page', { timeout: 600000 }, async () => {
        const driver = desktop.driver;
        const { byId, screen, textOf } = pageControls(driver);
        const visible = (id) => driver.executeScript('return !document.getElementById(arguments[0]).closest("[hidden]")', id);
        const shots = process.env.HOLLOWMERE_PAGE_SHOTS ?? path.join(os.tmpdir(), 'hollowmere-page-shots');
        fs.mkdirSync(shots, { recursive: true });

        // Nothing saved: the installation's card, with its badge once the upstream has been asked.
        await screen('instances');
        await driver.wait(async () => (await driver.executeScript(
            'return document.querySelector("#instance-list .card-update")?.textContent')) === 'Update available: 1 change', 120000);
        await driver.executeScript('document.querySelector("#instance-list .card").click()');
        await screen('connected');
        await driver.wait(async () => await visible('connected-update-now'), 120000);
        assert.equal(await textOf('connected-update-badge'), 'Update available: 1 change');

        // The local portal runs before the update and serves the page the installation had.
        const started = await desktop.invokeInPage('start_local_portal', { instancePath: installation });
        assert.ok(started.ok, JSON.stringify(started));
        const journey = new URL('journey/', started.ok).href;
        const page = async () => (await fetch(journey, { cache: 'no-store' })).text();
        assert.ok((await page()).includes(oldText));

        // The page build waits at the kit's gate, so the update is seen in progress.
        setSwitch(installation, 'step-gate', gate);
        await byId('connected-update-now').click();
        await screen('updating');
        const steps = () => driver.executeScript(
            'return [...document.querySelectorAll("#update-steps li")].map((row) => row.dataset.state + " " + row.children[1].textContent)');
        await driver.wait(async () => (await steps()).includes('running Building your portal pages'), 300000);
        assert.deepEqual(await steps(), ['done Noting the current version', 'done Fetching the new version',
            'done Installing Python packages', 'running Building your portal pages', 'waiting Restarting the background jobs']);
        await driver.wait(async () => (await textOf('update-output')).includes('build: still working'), 60000);
        assert.ok(await visible('update-cancel'));
        // The step's time ticks on before the picture is taken.
        await driver.wait(async () => /^[1-9]\d* s$/.test(await driver.executeScript(
            'return document.querySelector("#update-steps li[data-state=running] .step-note").textContent')), 60000);
        await desktop.screenshot(path.join(shots, 'update-webkit-running.png'));

        for (const tool of ['build', 'launch-agents'])
            fs.writeFileSync(path.join(gate, tool), '');
        await driver.wait(async () => (await textOf('update-outcome')) === 'Your installation is up to date.', 300000);
        assert.equal(await textOf('update-error'), '');
        setSwitch(installation, 'step-gate', null);

        // The same running portal now serves the rebuilt page.
        await waitFor('the rebuilt page', async () => (await page()).includes(newText), { timeoutMs: 30000 });

        await byId('update-back').click();
        await screen('connected');
        await driver.wait(async () => !(await visible('connected-update-badge')), 120000);
        await byId('connected-update-check').click();
        await driver.wait(async () => (await textOf('connected-update-status')).startsWith('Up to date, '), 120000);
    });
});
