// The import monitor in the real application under Xvfb: a reference-kit installation with its real Sink
// script, opened through the page from the saved address, takes a real XDND drop of three files (one of them
// empty), stages two, starts the kit's import worker and follows the jobs until they are ready in the archive.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import webdriver from 'selenium-webdriver';
import { makeDropFiles, openDesktop, pageControls, watchedTexts, watchTexts } from './harness.mjs';
import { makeKitInstallation, setSwitch } from './kit_installation.mjs';

const { By } = webdriver;

const portal = 'http://127.0.0.1:9/family/';

describe('import monitor in the real window', () => {
    let scratch;
    let installation;

    before(async () => {
        scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'hollowmere-import-'));
        installation = path.join(scratch, 'Hollowmere');
        makeKitInstallation(installation, portal);
    });

    after(async () => {
        // The kit's worker is a process of its own that outlives the window; a held one would wait for minutes.
        if (installation)
            setSwitch(installation, 'hold-after', null);
    });

    const desktop = openDesktop(() => ({ env: { HOLLOWMERE_HOME: installation, HOLLOWMERE_SITE_URL: portal } }));

    after(async () => {
        if (scratch)
            fs.rmSync(scratch, { recursive: true, force: true });
    });

    it('three files dropped, one empty: two staged, the worker runs, the jobs reach the archive', { timeout: 600000 }, async () => {
        const driver = desktop.driver;
        const { screen, textOf } = pageControls(driver);
        // Every step runs the kit's Python scripts, which take seconds each on a loaded machine: the waits
        // are bounds for a machine in trouble, not expectations.
        // Steps and bars ease into a new state; a screenshot should show where they arrive.
        const settle = () => driver.sleep(600);
        const shots = process.env.HOLLOWMERE_PAGE_SHOTS ?? path.join(os.tmpdir(), 'hollowmere-page-shots');
        fs.mkdirSync(shots, { recursive: true });
        const inbox = path.join(installation, 'local/sink/inbox');

        // A saved address and a configured installation on this computer: connected, with the monitor offered.
        await screen('connected');
        await driver.findElement(By.id('connected-imports')).click();
        await screen('first-import');
        await driver.wait(async () => (await textOf('sink-summary')) === 'Your Sink is ready for its first import.', 60000);
        assert.equal(await textOf('sink-path'), fs.realpathSync(installation) + '/local/sink/inbox');
        await settle();
        await desktop.screenshot(path.join(shots, 'first-import-webkit-idle.png'));

        // Every text the drop zone title and the error line take, in order, so short-lived ones are seen too.
        await watchTexts(driver, { title: 'sink-drop-title', error: 'sink-error' });
        const files = makeDropFiles(path.join(scratch, 'Desktop'));
        // The worker stops after its first file, so the monitor can be seen with a job running.
        setSwitch(installation, 'hold-after', '1');

        const main = await desktop.geometry(await desktop.mainWindowId());
        const zone = await driver.executeScript(`
            const box = document.getElementById('sink-drop').getBoundingClientRect();
            return { x: Math.round(box.x + box.width / 2), y: Math.round(box.y + box.height / 2) };`);
        const status = await desktop.dragFiles([files.photo, files.empty, files.notes], {
            to: { x: main.x + zone.x, y: main.y + zone.y },
        });
        assert.equal(status, 0, 'the window took the drop');

        // Held after one file of two: the job runs, copying, half done.
        await driver.wait(async () => (await textOf('sink-queue')).includes('1 of 2 files'), 180000);
        const busy = await driver.executeScript(`return {
            steps: [...document.querySelectorAll('#sink-pipeline li')].map((step) => step.className),
            label: document.querySelector('#sink-queue .job-label').textContent,
            detail: document.querySelector('#sink-queue .job-detail').textContent,
            bar: document.querySelector('#sink-queue .job-bar > span')?.style.width,
        }`);
        assert.deepEqual(busy.steps, ['done', 'active', '', '']);
        assert.equal(busy.label, 'Copying to archive');
        assert.match(busy.detail, /^1 of 2 files · 1 ingested · 0 already indexed · /);
        assert.equal(busy.bar, '50%');
        await driver.wait(async () => (await textOf('sink-drop-title')) === 'Drop files into your local pipeline', 30000);
        await settle();
        await desktop.screenshot(path.join(shots, 'first-import-webkit-busy.png'));

        setSwitch(installation, 'hold-after', null);
        await driver.wait(() => driver.executeScript(
            `return document.querySelectorAll('#sink-pipeline li.done').length === 4`), 180000);
        const finished = await driver.executeScript(`return {
            steps: [...document.querySelectorAll('#sink-pipeline li')].map((step) => step.className),
            labels: [...document.querySelectorAll('#sink-queue .job-label')].map((label) => label.textContent),
            details: [...document.querySelectorAll('#sink-queue .job-detail')].map((detail) => detail.textContent),
            summary: document.getElementById('sink-summary').textContent,
        }`);
        finished.seen = await watchedTexts(driver);
        assert.deepEqual(finished.steps, ['done', 'done', 'done', 'done']);
        assert.deepEqual(finished.labels, ['Ready in archive']);
        assert.deepEqual(finished.details, ['2 of 2 files · 2 ingested · 0 already indexed']);
        assert.equal(
            finished.summary,
            '1 batch · 2 ingested · 0 remaining · Nothing left to import Your archive can now connect these files ' +
                'with dates, people and documents from the next source you add.',
        );
        assert.deepEqual(finished.seen.title, [
            '3 files entering the pipeline…',
            '2 files received',
            'Drop files into your local pipeline',
        ]);
        const emptyMessage = `${files.empty} is empty.`;
        const started = 'Import worker started. Watching progress…';
        assert.ok(finished.seen.error.indexOf(emptyMessage) >= 0, `the empty file was reported: ${finished.seen.error}`);
        assert.ok(
            finished.seen.error.indexOf(started) > finished.seen.error.indexOf(emptyMessage),
            `then the worker start: ${finished.seen.error}`,
        );
        assert.ok(!finished.seen.error.some((text) => text.startsWith('The import worker stopped')), finished.seen.error);
        await settle();
        await desktop.screenshot(path.join(shots, 'first-import-webkit-finished.png'));

        // The two files are in the archive, the inbox is empty, the dropped originals are where they were.
        const archived = fs.readdirSync(path.join(installation, 'local/archive/files')).sort();
        assert.deepEqual(archived, ['IMG_0001.jpg', 'trip notes.pdf']);
        assert.deepEqual(fs.readdirSync(inbox), []);
        assert.equal(fs.readFileSync(files.photo, 'utf8'), 'not really a jpeg, but bytes all the same\n');
        assert.equal(fs.statSync(files.empty).size, 0);
        assert.ok(fs.existsSync(path.join(installation, 'local/state/sink-worker.log')));
    });
});
