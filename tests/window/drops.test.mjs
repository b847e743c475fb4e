// Native file drops on the main window: a real XDND drag from another program reaches the page's
// onDragDrop subscribers with absolute paths, and the view never navigates to the dropped file.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';
import { startDesktop, waitFor } from './harness.mjs';

describe('file drops on the main window', () => {
    let desktop;

    before(async () => {
        desktop = await startDesktop();
    });

    after(async () => {
        await desktop?.close();
    });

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

        await sleep(500);
        assert.equal(await desktop.driver.executeScript('return location.href'), 'hollowmere://app/index.html');
        assert.deepEqual(await desktop.invokeInPage('host_os'), { ok: 'linux' });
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
