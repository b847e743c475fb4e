// Importing with the keyboard alone, in the real window: from the connected screen to the import monitor with
// Tab and Enter, "Add files…" opens the desktop's file chooser, a path typed there comes into the Sink of a
// reference-kit installation exactly as a dropped file does, and the page says how many files it received.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { openDesktop, pageControls, waitFor } from './harness.mjs';
import { makeKitInstallation, setSwitch } from './kit_installation.mjs';

const portal = 'http://127.0.0.1:9/family/';
const chooserTitle = 'Add files to the Sink';

describe('adding files with the keyboard alone', () => {
    let scratch;
    let installation;

    before(async () => {
        scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'hollowmere-add-files-'));
        installation = path.join(scratch, 'Hollowmere');
        makeKitInstallation(installation, portal);
    });

    after(async () => {
        if (installation)
            setSwitch(installation, 'hold-after', null);
    });

    const desktop = openDesktop(() => ({ openbox: true, env: { HOLLOWMERE_HOME: installation, HOLLOWMERE_SITE_URL: portal } }));

    after(async () => {
        if (scratch)
            fs.rmSync(scratch, { recursive: true, force: true });
    });

    const key = (...names) => desktop.xdotool('key', '--clearmodifiers', ...names);
    const focusedId = () => desktop.driver.executeScript('return document.activeElement && document.activeElement.id');
    // Presses Tab until the control is focused, as a keyboard user does; never more than `most` times.
    const tabTo = async (id, most = 12) => {
        for (let count = 0; count < most && (await focusedId()) !== id; count++)
            await key('Tab');
        assert.equal(await focusedId(), id, `Tab reaches ${id}`);
    };

    it('Tab to "Add files…", Enter, a path typed into the chooser: the file is in the Sink', { timeout: 300000 }, async () => {
        const { screen, textOf } = pageControls(desktop.driver);
        const photo = path.join(scratch, 'Pictures', 'IMG_2041.jpg');
        fs.mkdirSync(path.dirname(photo), { recursive: true });
        fs.writeFileSync(photo, 'a photo from the camera\n');

        await screen('connected');
        await desktop.xdotool('windowactivate', '--sync', await desktop.mainWindowId());
        await tabTo('connected-imports');
        await key('Return');
        await screen('first-import');
        await desktop.driver.wait(async () => (await textOf('sink-summary')) === 'Your Sink is ready for its first import.', 60000);

        // The worker waits before its first step, so the file can be found in the inbox as it arrived.
        setSwitch(installation, 'hold-after', '0');
        await tabTo('add-sink-files');
        await key('Return');
        const [chooser] = await waitFor('the file chooser', async () => {
            const ids = await desktop.windowIds(`^${chooserTitle}$`);
            return ids.length > 0 && ids;
        }, { timeoutMs: 60000 });
        await desktop.screenshotScreen(path.join(process.env.HOLLOWMERE_PAGE_SHOTS ?? os.tmpdir(), 'add-files-chooser.png'));
        // The chooser looks the typed path up on its own; until it has, "Add" cannot be pressed and Enter does
        // nothing, so Enter is pressed again for a while. On a loaded machine the entry's completion or the
        // window manager's focus can still lose the typing, so then the path is typed anew, over what is there.
        const closed = async () => (await desktop.windowIds(`^${chooserTitle}$`)).length === 0;
        for (let round = 0; round < 6 && !(await closed()); round++) {
            await desktop.xdotool('windowactivate', '--sync', chooser).catch(() => '');
            await key('ctrl+l');
            await key('ctrl+a');
            await desktop.xdotool('type', '--delay', '20', photo);
            for (let tries = 0; tries < 5 && !(await closed()); tries++) {
                await key('Return');
                await waitFor('the chooser to close', closed, { timeoutMs: 2000 }).catch(() => false);
            }
        }
        assert.ok(await closed(), 'the chooser took the typed file and closed');

        await desktop.driver.wait(async () => (await textOf('sink-status')) === '1 file received', 120000);
        const arrived = path.join(installation, 'local/sink/inbox', 'IMG_2041.jpg');
        assert.equal(fs.readFileSync(arrived, 'utf8'), 'a photo from the camera\n');
        assert.equal(fs.readFileSync(photo, 'utf8'), 'a photo from the camera\n', 'the original stays as it was');
        // The keyboard is back in the page, on the control that opened the chooser.
        await desktop.driver.wait(async () => (await focusedId()) === 'add-sink-files', 30000);
    });
});
