// A Sink script that never exits, in the real window under Xvfb: the import monitor waits for it without a
// time limit, yet the window stays responsive. Its page runs, it repaints, and a command that runs beside the
// queue (opening the portal) is still carried out while the Sink script hangs.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import webdriver from 'selenium-webdriver';
import { openDesktop, waitFor } from './harness.mjs';
import { makeKitInstallation } from './kit_installation.mjs';

const { By, until } = webdriver;

const portal = 'http://127.0.0.1:9/family/';

// The processes whose command line names the given script.
function processesRunning(script) {
    const found = [];
    for (const entry of fs.readdirSync('/proc')) {
        if (!/^\d+$/.test(entry)) continue;
        try {
            const words = fs.readFileSync(`/proc/${entry}/cmdline`, 'utf8').split('\0');
            if (words.includes(script)) found.push(Number(entry));
        } catch {
            // Gone meanwhile.
        }
    }
    return found;
}

describe('a Sink script that never exits', () => {
    let scratch;
    let installation;
    let script;

    before(async () => {
        scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'hollowmere-stuck-sink-'));
        installation = path.join(scratch, 'Hollowmere');
        makeKitInstallation(installation, portal);
        script = path.join(installation, 'scripts/sink.py');
        fs.writeFileSync(script, 'import time\nwhile True:\n    time.sleep(3600)\n');
    });

    const desktop = openDesktop(() => ({ openbox: true, env: { HOLLOWMERE_HOME: installation, HOLLOWMERE_SITE_URL: portal } }));

    after(async () => {
        for (const pid of script ? processesRunning(script) : []) {
            try {
                process.kill(pid, 'SIGKILL');
            } catch {
                // Ended on its own.
            }
        }
        if (scratch) fs.rmSync(scratch, { recursive: true, force: true });
    });

    it('leaves the window responsive while the import monitor waits', { timeout: 240000 }, async () => {
        const driver = desktop.driver;
        const screen = (id) => driver.wait(until.elementLocated(By.css(`main > section#${id}.screen.active`)), 20000);
        await screen('connected');
        const main = await desktop.mainWindowId();
        await driver.findElement(By.id('connected-imports')).click();
        await screen('first-import');
        // The Sink script has been started and hangs from here on.
        await waitFor('the Sink script to run', () => processesRunning(script).length > 0, { timeoutMs: 60000 });

        // The page's own script runs and lays out the screen.
        const shown = await driver.executeScript(
            `return document.getElementById('first-import').getBoundingClientRect().height`);
        assert.ok(shown > 0);
        // The portal opens beside the waiting Sink call.
        await driver.findElement(By.id('open-portal')).click();
        await waitFor('the portal window', async () => (await desktop.windowIds()).length === 2, { timeoutMs: 60000 });
        // The main window still reacts: it is brought back to the front, and paints.
        await desktop.xdotool('windowactivate', '--sync', String(main));
        const shots = process.env.HOLLOWMERE_PAGE_SHOTS ?? path.join(os.tmpdir(), 'hollowmere-page-shots');
        fs.mkdirSync(shots, { recursive: true });
        await desktop.screenshot(path.join(shots, 'stuck-sink-monitor.png'), main);
        assert.ok(processesRunning(script).length > 0, 'the Sink script is still running');
    });
});
