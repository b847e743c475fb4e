// Local-only, end to end: from the welcome screen through the wizard's short flow ("Just this computer for
// now") to Finish, with the setup's steps shown live; the done screen; "Open your portal" shows the journey
// page the setup generated, in the portal window; "View import monitor", a real drop of three files of which
// one is empty, two staged, the worker runs, and the desktop notification arrives while the main window is in
// the background. Real git, python3, the reference kit's tools and a real XDND drag throughout.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import webdriver from 'selenium-webdriver';
import {
    kitGatedTools, makeDropFiles, makeKitRepository, pageControls, setupStepsWhileRunning, startDesktop,
    startNotificationService, waitFor, watchedTexts, watchTexts,
} from '../window/harness.mjs';
import { setSwitch } from '../window/kit_installation.mjs';
import { journeyShots } from './journey_shots.mjs';

const { By, until } = webdriver;

describe('journey: local-only setup, portal, first import', () => {
    let desktop;
    let service;
    let scratch;
    let installation;
    let gate;
    const shots = journeyShots(import.meta.url);

    before(async () => {
        scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'hollowmere-journey-'));
        const setup = makeKitRepository(scratch);
        gate = path.join(scratch, 'gate');
        fs.mkdirSync(gate);
        // Every tool but the first passes its gate at once: the picture of the live progress is taken while
        // the private folders' step waits, and the rest of the setup runs as it would.
        for (const tool of kitGatedTools.slice(1))
            fs.writeFileSync(path.join(gate, tool), '');
        desktop = await startDesktop({
            openbox: true,
            screen: '1600x1000',
            env: { ...setup.env, HOLLOWMERE_KIT_STEP_GATE: gate },
        });
        service = await startNotificationService(desktop);
        installation = path.join(desktop.env.HOME, 'Hollowmere');
    });

    after(async () => {
        // The kit's worker outlives the window; a held one would wait for minutes.
        if (installation && fs.existsSync(path.join(installation, 'config')))
            setSwitch(installation, 'hold-after', null);
        service?.stop();
        await desktop?.close();
        if (scratch)
            fs.rmSync(scratch, { recursive: true, force: true });
    });

    it('welcome → wizard → Finish with live progress → done → portal → import monitor → drop → notification', { timeout: 840000 }, async () => {
        const driver = desktop.driver;
        const { byId, screen, textOf } = pageControls(driver);
        const pageFocused = (focused) => waitFor(focused ? 'the focus on the page' : 'the focus gone from the page', async () =>
            (await driver.executeScript('return document.hasFocus()')) === focused, { timeoutMs: 30000 });
        const main = await desktop.mainWindowId();

        // The wizard's short flow, with the defaults it offers.
        await screen('welcome');
        await byId('welcome-setup').click();
        await screen('wizard');
        assert.equal(await byId('instance-path').getAttribute('value'), '~/Hollowmere');
        assert.equal(await textOf('step-count'), 'Step 1 of 7');
        await shots.take(desktop, 'wizard-folder');
        await byId('wizard-next').click();
        assert.equal(await byId('archive-root').getAttribute('value'), '~/Archivo_Ordenado');
        await byId('wizard-next').click();
        assert.equal(await textOf('step-count'), 'Step 3 of 7');
        await byId('local-only-choice').click();
        assert.equal(await textOf('step-count'), 'Step 4 of 4');
        assert.equal(await textOf('wizard-next'), 'Finish setup');
        assert.equal(await textOf('setup-error'), '');
        await shots.take(desktop, 'wizard-apps');

        // Finish: the steps follow the setup while it runs, the current one with what its tool prints.
        await byId('wizard-next').click();
        const progress = () => driver.executeScript(`return {
            steps: [...document.querySelectorAll('#setup-steps > li')].map((row) => row.dataset.state + ' ' + row.children[1].textContent),
            output: document.getElementById('setup-output').textContent,
            finish: document.getElementById('wizard-next').textContent,
        }`);
        await driver.wait(async () => (await progress()).output.includes('private-structure: working'), 300000);
        assert.deepEqual(await progress(), {
            steps: setupStepsWhileRunning(3),
            output: 'private-structure: working\nprivate-structure: still working',
            finish: 'Preparing Hollowmere...',
        });
        await shots.take(desktop, 'wizard-progress');
        fs.writeFileSync(path.join(gate, kitGatedTools[0]), '');

        await driver.wait(until.elementLocated(By.css('#done.active, #setup-error:not(:empty)')), 540000);
        assert.equal(await textOf('setup-error'), '', 'setup failed');
        await screen('done');
        assert.equal(await textOf('done-detail'), 'Everything is installed on this computer. Your portal opens privately right here.');
        assert.match(await textOf('done-time'), /^Finished in \d+( min \d\d)? s\.$/);
        assert.equal(await driver.executeScript('return document.getElementById("done-local-hint").textContent.replace(/\\s+/g, " ").trim()'),
            'Everything stays on this computer -- no home server is configured. Whenever you get one, your portal\'s ' +
            'Journey page walks you through connecting it (hollowmere setup) and publishing your archive to it (hollowmere deploy).');
        assert.ok(await byId('done-local-hint').isDisplayed());
        await shots.take(desktop, 'done');

        // "Open your portal": the installation's own portal, started on this computer, shows the journey page
        // the setup generated.
        await byId('done-open').click();
        const portal = await waitFor('the portal window', async () =>
            (await desktop.windowIds()).find((id) => id !== main), { timeoutMs: 60000 });
        const journeyPage = await desktop.inPortalView(() => waitFor('the journey page', () => driver.executeScript(`
            return document.readyState === 'complete' && location.pathname === '/journey/' &&
                { href: location.href, title: document.title, text: document.body.innerText };`), { timeoutMs: 60000 }));
        assert.match(journeyPage.href, /^http:\/\/127\.0\.0\.1:\d+\/journey\/$/);
        assert.equal(journeyPage.title, 'Your journey · Hollowmere');
        assert.ok(journeyPage.text.includes('Your archive is empty. Drop files into the Sink to begin your journey.'), journeyPage.text);
        assert.equal(await textOf('done-error'), '');
        await shots.take(desktop, 'portal-journey-page', portal);

        // Back in the main window: "View import monitor" for the installation just made.
        await desktop.xdotool('windowactivate', '--sync', main);
        await pageFocused(true);
        await byId('done-imports').click();
        await screen('first-import');
        await driver.wait(async () => (await textOf('sink-summary')) === 'Your Sink is ready for its first import.', 60000);
        assert.equal(await textOf('sink-path'), `${fs.realpathSync(installation)}/local/sink/inbox`);
        await shots.take(desktop, 'import-monitor', main);

        // Every text the drop zone's title and the error line take, in order, so short-lived ones are seen too.
        await watchTexts(driver, { title: 'sink-drop-title', error: 'sink-error' });
        const files = makeDropFiles(path.join(desktop.root, 'Desktop'));
        // The worker stops after its first file, so the monitor can be seen with the import running.
        setSwitch(installation, 'hold-after', '1');

        const box = await desktop.geometry(main);
        const zone = await driver.executeScript(`
            const box = document.getElementById('sink-drop').getBoundingClientRect();
            return { x: Math.round(box.x + box.width / 2), y: Math.round(box.y + box.height / 2) };`);
        const status = await desktop.dragFiles([files.photo, files.empty, files.notes], {
            to: { x: box.x + zone.x, y: box.y + zone.y },
        });
        assert.equal(status, 0, 'the window took the drop');
        await driver.wait(async () => (await textOf('sink-queue')).includes('1 of 2 files'), 180000);
        assert.deepEqual(await driver.executeScript(
            `return [...document.querySelectorAll('#sink-pipeline li')].map((step) => step.className)`), ['done', 'active', '', '']);
        assert.equal(await driver.executeScript(`return document.querySelector('#sink-queue .job-label').textContent`), 'Copying to archive');
        await driver.wait(async () => (await textOf('sink-drop-title')) === 'Drop files into your local pipeline', 30000);
        await shots.take(desktop, 'import-running', main);

        // The user turns to the portal window; the import ends behind it, and the desktop says so.
        await desktop.xdotool('windowactivate', '--sync', portal);
        await pageFocused(false);
        assert.deepEqual(service.shown, [], 'nothing while the import runs');
        setSwitch(installation, 'hold-after', null);
        const [notice] = await waitFor('the notification', () => service.shown.length && service.shown, { timeoutMs: 180000 });
        assert.deepEqual(notice, {
            id: 1,
            app_name: 'Hollowmere',
            app_icon: 'org.hollowmere.Desktop',
            summary: 'Hollowmere',
            body: '2 files are ready in your archive',
            actions: ['default', 'Show imports'],
            hints: { 'desktop-entry': 'org.hollowmere.Desktop' },
        });

        // Clicking it brings the monitor forward, where the import is filed.
        service.activate(notice.id);
        await waitFor('the main window in front', async () => Number(await desktop.xdotool('getactivewindow')) === main, { timeoutMs: 30000 });
        await driver.wait(() => driver.executeScript(`return document.querySelectorAll('#sink-pipeline li.done').length === 4`), 60000);
        const finished = await driver.executeScript(`return {
            screen: document.body.dataset.screen,
            labels: [...document.querySelectorAll('#sink-queue .job-label')].map((label) => label.textContent),
            details: [...document.querySelectorAll('#sink-queue .job-detail')].map((detail) => detail.textContent),
            summary: document.getElementById('sink-summary').textContent,
        }`);
        finished.seen = await watchedTexts(driver);
        assert.equal(finished.screen, 'first-import');
        assert.deepEqual(finished.labels, ['Ready in archive']);
        assert.deepEqual(finished.details, ['2 of 2 files · 2 ingested · 0 already indexed']);
        assert.equal(finished.summary,
            '1 batch · 2 ingested · 0 remaining · Nothing left to import Your archive can now connect these files ' +
            'with dates, people and documents from the next source you add.');
        assert.deepEqual(finished.seen.title, ['3 files entering the pipeline…', '2 files received', 'Drop files into your local pipeline']);
        const emptyMessage = `${files.empty} is empty.`;
        assert.ok(finished.seen.error.includes(emptyMessage), `the empty file was reported: ${finished.seen.error}`);
        assert.ok(finished.seen.error.indexOf('Import worker started. Watching progress…') > finished.seen.error.indexOf(emptyMessage),
            `then the worker start: ${finished.seen.error}`);
        assert.equal(service.shown.length, 1, 'one notification for one import');
        await shots.take(desktop, 'import-finished', main);

        assert.deepEqual(fs.readdirSync(path.join(installation, 'local/archive/files')).sort(), ['IMG_0001.jpg', 'trip notes.pdf']);
        assert.deepEqual(fs.readdirSync(path.join(installation, 'local/sink/inbox')), []);
        assert.equal(fs.statSync(files.empty).size, 0);
    });
});
