// Native file drops on the main window: a real XDND drag from another program reaches the page's
// onDragDrop subscribers with absolute paths, and the view never navigates to the dropped file. Dropped on
// each screen, files are staged into a real installation's Sink and the person is told: by the banner away
// from the import monitor, by the monitor's own list there.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { isDeepStrictEqual } from 'node:util';
import webdriver from 'selenium-webdriver';
import { makeDropFiles, openDesktop, pageControls, waitFor } from './harness.mjs';
import { makeKitInstallation, setSwitch } from './kit_installation.mjs';

const { By } = webdriver;

describe('file drops on the main window', () => {
    const desktop = openDesktop();

    it('delivers enter, over and drop with the dropped paths and stays on the page', async () => {
        const folder = path.join(desktop.root, 'photos from the trip');
        fs.mkdirSync(folder);
        const files = ['a file.txt', 'IMG_0001.jpg', 'naïve résumé.pdf'].map((name) => path.join(folder, name));
        for (const file of files)
            fs.writeFileSync(file, 'content');
        await desktop.driver.executeScript(`
            window.__drags = [];
            window.__unsubscribe = window.__HOLLOWMERE__.onDragDrop((drag) => window.__drags.push(drag));`);

        const main = await desktop.geometry(await desktop.mainWindowId());
        const status = await desktop.dragFiles(files, { to: { x: main.x + 400, y: main.y + 300 } });
        assert.equal(status, 0, 'the drag source saw its drop refused');

        const drags = await desktop.driver.executeAsyncScript(`
            const done = arguments[0];
            const check = () => window.__drags.some((drag) => drag.type === 'drop') ? done(window.__drags) : setTimeout(check, 20);
            check();`);
        const types = drags.map((drag) => drag.type);
        assert.equal(types[0], 'enter');
        assert.ok(types.includes('over'), `no over in ${types}`);
        assert.equal(types.at(-1), 'drop');
        assert.ok(!types.includes('leave'), `a drop is not a leave: ${types}`);
        for (const drag of drags)
            assert.deepEqual(drag.paths, files, drag.type);

        // A call through the bridge after the drop: the application's main loop answers it only after it has
        // dealt with everything the drop asked of it, a navigation among them. The page that answers is the
        // one that saw the drop.
        assert.deepEqual(await desktop.invokeInPage('host_os'), { ok: 'linux' });
        assert.equal(await desktop.driver.executeScript('return location.href'), 'hollowmere://app/index.html');
        assert.equal(await desktop.driver.executeScript('return window.__drags.at(-1).type'), 'drop');
    });

    it('reports leave when a drag passes over without dropping, and only to subscribers', async () => {
        const file = path.join(desktop.root, 'passing.txt');
        fs.writeFileSync(file, 'content');
        await desktop.driver.executeScript(`
            window.__unsubscribe();
            window.__drags = [];
            window.__HOLLOWMERE__.onDragDrop((drag) => window.__drags.push(drag.type));`);
        const main = await desktop.geometry(await desktop.mainWindowId());
        // Through the window and out again, releasing over the drag source's own corner of the screen.
        const status = await desktop.dragFiles([file], { to: { x: main.x + main.width + 40, y: main.y + 40 }, via: { x: main.x + 300, y: main.y + 300 } });
        assert.notEqual(status, 'timeout');
        // GTK reports the leave from an idle callback, after the drag source has already finished.
        const types = await waitFor('the drag to leave', async () => {
            const seen = await desktop.driver.executeScript('return window.__drags');
            return seen.includes('leave') && seen;
        });
        assert.equal(types[0], 'enter');
        assert.equal(types.at(-1), 'leave');
        assert.ok(!types.includes('drop'), `nothing was dropped: ${types}`);
    });
});

describe('what a drop on each screen tells the person', () => {
    let scratch;
    let installation;
    let files;
    let folder;
    const shots = process.env.HOLLOWMERE_PAGE_SHOTS ?? path.join(os.tmpdir(), 'hollowmere-page-shots');

    before(async () => {
        fs.mkdirSync(shots, { recursive: true });
        scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'hollowmere-drops-'));
        installation = path.join(scratch, 'Hollowmere');
        // An installation on this computer and no saved address: its card is offered, and until it is chosen
        // nothing can receive a drop.
        makeKitInstallation(installation, 'http://127.0.0.1:9/family/');
        files = makeDropFiles(path.join(scratch, 'Desktop'));
        folder = path.join(scratch, 'Desktop', 'Trips');
        fs.mkdirSync(folder);
    });

    after(() => {
        if (installation)
            setSwitch(installation, 'hold-after', null);
    });

    const desktop = openDesktop(() => ({ env: { HOLLOWMERE_HOME: installation, HOLLOWMERE_SITE_URL: undefined } }));

    after(() => {
        if (scratch)
            fs.rmSync(scratch, { recursive: true, force: true });
    });

    // What the banner and the monitor's list show, as text; null for an empty banner, or for the monitor's
    // list while it is hidden or the monitor is not the screen shown.
    const told = () => desktop.driver.executeScript(`
        const region = document.getElementById('drop-banner');
        const list = document.getElementById('sink-refused');
        return {
            banner: region.firstElementChild ? {
                title: region.querySelector('.drop-banner-title').textContent,
                refused: [...region.querySelectorAll('.refused-list li')].map((item) => item.textContent),
                buttons: [...region.querySelectorAll('button')].map((button) => button.textContent),
            } : null,
            monitor: list.hidden || document.body.dataset.screen !== 'first-import'
                ? null : [...list.querySelectorAll('li')].map((item) => item.textContent),
        };`);

    // Each row: how to reach the screen, what to drop, and what the person is told. The rows run in order on
    // one window, each reached from the one before.
    const rows = [
        {
            screen: 'instances',
            reach: async () => {},
            drop: () => [files.photo],
            told: () => ({ banner: { title: 'No files received', refused: [], buttons: ['Dismiss'] }, monitor: null }),
        },
        {
            screen: 'connected',
            reach: async ({ byId }) => byId('instance-list').findElement(By.css('.card')).click(),
            drop: () => [files.photo, files.empty, folder],
            told: () => ({
                banner: {
                    title: '1 file received',
                    refused: [`${files.empty} is empty.`, `${folder} is not a file.`],
                    buttons: ['View import monitor', 'Dismiss'],
                },
                monitor: null,
            }),
        },
        {
            screen: 'manual',
            reach: async ({ byId }) => byId('connected-change').click(),
            drop: () => [files.photo, files.notes],
            told: () => ({
                banner: { title: '2 files received', refused: [], buttons: ['View import monitor', 'Dismiss'] },
                monitor: null,
            }),
        },
        {
            screen: 'first-import',
            reach: async ({ byId, screen }) => {
                await byId('manual-back').click();
                await screen('connected');
                await byId('connected-imports').click();
            },
            drop: () => [files.notes, files.empty],
            told: () => ({ banner: null, monitor: [`${files.empty} is empty.`] }),
        },
    ];

    for (const row of rows) {
        it(`on ${row.screen}`, { timeout: 180000 }, async () => {
            const controls = pageControls(desktop.driver);
            await row.reach(controls);
            await controls.screen(row.screen);
            const main = await desktop.geometry(await desktop.mainWindowId());
            const status = await desktop.dragFiles(row.drop(), { to: { x: main.x + 400, y: main.y + 300 } });
            assert.equal(status, 0, 'the window took the drop');
            const expected = row.told();
            // Staging runs the installation's Sink script, which takes seconds on a loaded machine.
            const seen = await waitFor(`what a drop on ${row.screen} tells`, async () => {
                const now = await told();
                return isDeepStrictEqual(now, expected) && now;
            }, { timeoutMs: 90000, intervalMs: 200 }).catch(async (error) => {
                const now = await told();
                assert.deepEqual(now, expected, error.message);
                return now;
            });
            assert.deepEqual(seen, expected);
            assert.equal(await desktop.driver.executeScript('return document.body.dataset.screen'), row.screen,
                         'the drop left the screen where it was');
            await desktop.screenshot(path.join(shots, `window-drop-on-${row.screen}.png`));
            // Dismissed, the banner and the monitor's list are gone; the next row starts from nothing.
            const dismiss = seen.banner ? '#drop-banner [data-banner="dismiss"]' : '#sink-refused-dismiss';
            await desktop.driver.findElement(By.css(dismiss)).click();
            assert.deepEqual(await told(), { banner: null, monitor: null });
        });
    }
});

// On Wayland (a headless mutter), from another Wayland client: the drag reaches the page as enter, over and
// drop with the dropped paths, and the file is staged into the installation's Sink, which the person is told.
describe('a drop from another Wayland client', () => {
    let scratch;
    let installation;

    before(() => {
        scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'hollowmere-drops-'));
        installation = path.join(scratch, 'Hollowmere');
        makeKitInstallation(installation, 'http://127.0.0.1:9/family/');
    });

    const desktop = openDesktop(() => ({ wayland: true, env: { HOLLOWMERE_HOME: installation, HOLLOWMERE_SITE_URL: undefined } }));

    after(() => {
        if (scratch)
            fs.rmSync(scratch, { recursive: true, force: true });
    });

    it('reaches the page and stages the file into the Sink', { timeout: 180000 }, async () => {
        const controls = pageControls(desktop.driver);
        await controls.screen('instances');
        await controls.byId('instance-list').findElement(By.css('.card')).click();
        await controls.screen('connected');
        const files = makeDropFiles(path.join(scratch, 'Desktop'));
        await desktop.driver.executeScript(`
            window.__drags = [];
            window.__HOLLOWMERE__.onDragDrop((drag) => window.__drags.push(drag));`);
        const drags = () => desktop.driver.executeScript('return window.__drags');

        await desktop.dragFilesOnWayland([files.photo], {
            over: async () => (await drags()).some((drag) => drag.type === 'over'),
        });
        const seen = await waitFor('the drop', async () => {
            const now = await drags();
            return now.some((drag) => drag.type === 'drop') && now;
        }, { timeoutMs: 30000 });
        const types = seen.map((drag) => drag.type);
        assert.equal(types[0], 'enter');
        assert.ok(types.includes('over'), `no over in ${types}`);
        assert.equal(types.at(-1), 'drop');
        assert.ok(!types.includes('leave'), `a drop is not a leave: ${types}`);
        for (const drag of seen)
            assert.deepEqual(drag.paths, [files.photo], drag.type);

        // Staging runs the installation's Sink script, which takes seconds on a loaded machine.
        await waitFor('the banner', () => desktop.driver.executeScript(
            'return document.querySelector("#drop-banner .drop-banner-title")?.textContent === "1 file received"'),
        { timeoutMs: 90000, intervalMs: 200 });
        // The file itself is in the Sink: in its inbox, or already in the archive the worker moves it to.
        const content = fs.readFileSync(files.photo);
        const found = (folder) => fs.readdirSync(folder, { recursive: true })
            .map((name) => path.join(folder, name))
            .some((file) => path.basename(file) === 'IMG_0001.jpg' && fs.statSync(file).isFile() && fs.readFileSync(file).equals(content));
        await waitFor('the file in the Sink', () => found(path.join(installation, 'local')), { timeoutMs: 30000 });
        assert.equal(await desktop.driver.executeScript('return location.href'), 'hollowmere://app/index.html');
        assert.deepEqual(desktop.gtkWarnings(), []);
    });
});
