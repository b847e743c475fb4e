// The setup wizard in the real application under Xvfb: a local-only setup against the reference installation
// kit from the first click to the done screen, with real git, python3 venv, pip and the kit's scripts. The
// kit is committed into a bare repository and git is pointed at it with url.<base>.insteadOf, so the
// application's own clone address needs no change.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import webdriver from 'selenium-webdriver';
import { makeKitRepository, pageControls, setupStepsWhileRunning, startDesktop } from './harness.mjs';

const { By, until } = webdriver;

describe('setup wizard in the real window', () => {
    let desktop;
    let scratch;
    let gate;

    before(async () => {
        scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'hollowmere-wizard-'));
        const setup = makeKitRepository(scratch);
        // The kit's tools wait here until the test has seen their step on screen.
        gate = path.join(scratch, 'gate');
        fs.mkdirSync(gate);
        desktop = await startDesktop({
            env: { ...setup.env, HOLLOWMERE_KIT_STEP_GATE: gate },
        });
    });

    after(async () => {
        await desktop?.close();
        if (scratch)
            fs.rmSync(scratch, { recursive: true, force: true });
    });

    it('a local-only setup: fill the steps, Finish, the done screen, the installation on disk and listed', { timeout: 600000 }, async () => {
        const driver = desktop.driver;
        const home = desktop.env.HOME;
        const { byId, screen, textOf } = pageControls(driver);
        const shots = process.env.HOLLOWMERE_PAGE_SHOTS ?? path.join(os.tmpdir(), 'hollowmere-page-shots');
        fs.mkdirSync(shots, { recursive: true });

        await screen('welcome');
        await byId('welcome-setup').click();
        await screen('wizard');
        assert.equal(await byId('instance-path').getAttribute('value'), '~/Hollowmere');
        assert.equal(await textOf('step-count'), 'Step 1 of 7');
        await byId('instance-path').clear();
        await byId('instance-path').sendKeys('~/Hollowmere Archive');
        await byId('wizard-next').click();
        assert.equal(await byId('archive-root').getAttribute('value'), '~/Archivo_Ordenado');
        await byId('wizard-next').click();
        await byId('server-host').sendKeys('nas.lan');
        await byId('local-only-choice').click();
        assert.equal(await textOf('step-count'), 'Step 4 of 4');
        assert.equal(await textOf('wizard-next'), 'Finish setup');
        await byId('app-takeout').click();
        await desktop.screenshot(path.join(shots, 'wizard-webkit-step3-local.png'));

        await byId('wizard-next').click();
        // Setup runs off the window's thread: the page keeps answering while git, venv and pip work.
        const during = await driver.executeScript(`return {
            screen: document.body.dataset.screen,
            label: document.getElementById('wizard-next').textContent,
            disabled: document.getElementById('wizard-next').disabled && document.getElementById('wizard-back').disabled,
        }`);
        if (during.screen === 'wizard') {
            assert.deepEqual(during, { screen: 'wizard', label: 'Preparing Hollowmere...', disabled: true });
            await desktop.screenshot(path.join(shots, 'wizard-webkit-finishing.png'));
        }

        // The step list follows the setup: the private folders' script waits at its gate, and its lines show.
        const progress = () => driver.executeScript(`return {
            steps: [...document.querySelectorAll('#setup-steps > li')].map((row) => row.dataset.state + ' ' + row.children[1].textContent),
            output: document.getElementById('setup-output').textContent,
            cancel: !document.getElementById('setup-cancel-row').hidden,
        }`);
        await driver.wait(async () => (await progress()).output.includes('private-structure: working'), 300000);
        assert.deepEqual(await progress(), {
            steps: setupStepsWhileRunning(3),
            output: 'private-structure: working\nprivate-structure: still working',
            cancel: true,
        });
        await desktop.screenshot(path.join(shots, 'wizard-webkit-progress-running.png'));
        for (const tool of ['private-structure', 'db-seed', 'build', 'modules', 'launch-agents'])
            fs.writeFileSync(path.join(gate, tool), '');

        await driver.wait(until.elementLocated(By.css('#done.active, #setup-error:not(:empty)')), 540000);
        assert.equal(await textOf('setup-error'), '', 'setup failed');
        await screen('done');
        await desktop.screenshot(path.join(shots, 'wizard-webkit-done-local.png'));
        assert.equal(await textOf('done-detail'), 'Everything is installed on this computer. Your portal opens privately right here.');
        assert.match(await textOf('done-time'), /^Finished in \d+( min \d\d)? s\.$/);
        assert.ok(await byId('done-local-hint').isDisplayed());
        assert.ok(!(await byId('done-warnings').isDisplayed()));
        assert.ok(!(await byId('done-credentials').isDisplayed()));

        // The installation is on disk, recorded as this user's, and configured for this computer only.
        const installation = path.join(home, 'Hollowmere Archive');
        for (const file of ['bin/hollowmere', 'local/db/hollowmere.sqlite', 'config/site.env', 'local/modules/whatsapp.json'])
            assert.ok(fs.existsSync(path.join(installation, file)), `${file} exists`);
        assert.ok(!fs.existsSync(path.join(installation, 'local/modules/takeout.json')), 'the unchecked app is not installed');
        assert.ok(fs.existsSync(path.join(home, 'hollowmere-private')));
        assert.equal(fs.readFileSync(path.join(home, '.config/hollowmere/home'), 'utf8').trim(), installation);
        assert.ok(!fs.existsSync(path.join(desktop.env.XDG_CONFIG_HOME, 'hollowmere/desktop.env')),
            'a local-only setup leaves the desktop settings alone');
        const siteConfig = fs.readFileSync(path.join(installation, 'config/site.env'), 'utf8');
        assert.ok(siteConfig.split('\n').includes(`ARCHIVE_ROOT=${path.join(home, 'Archivo_Ordenado')}`), siteConfig);
        assert.doesNotMatch(siteConfig, /nas\.lan/, 'the server address typed before choosing the local flow is not sent');

        const expected = { path: installation, configured: true, localOnly: true };
        const listed = await desktop.invokeInPage('discover_local_instances', {});
        assert.ok(Array.isArray(listed.ok), JSON.stringify(listed));
        assert.deepEqual(
            listed.ok.filter((instance) => instance.path === installation)
                .map(({ path: where, configured, localOnly }) => ({ path: where, configured, localOnly })),
            [expected],
        );
        const invoked = execFileSync(process.env.HOLLOWMERE_INVOKE, {
            env: desktop.env,
            input: `${JSON.stringify({ command: 'discover_local_instances', args: {} })}\n`,
            encoding: 'utf8',
        });
        const answer = JSON.parse(invoked.trim().split('\n')[0]);
        assert.deepEqual(
            answer.ok.filter((instance) => instance.path === installation).map((instance) => instance.localOnly),
            [true],
        );

        // "Open your portal" starts the installation's local portal and opens it in the portal window.
        const main = await desktop.mainWindowId();
        await byId('done-open').click();
        await driver.wait(async () => (await desktop.windowIds()).some((id) => id !== main), 60000);
        assert.equal(await textOf('done-error'), '');
    });
});
