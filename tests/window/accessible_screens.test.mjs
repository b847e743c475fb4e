// What a screen reader finds on each screen of the real main window beyond the wizard, read from the
// desktop's accessibility bus (AT-SPI), one table of screens with the same checks for each: every object the
// keyboard reaches has a name, the focus is on one of them and inside the screen shown (never on the
// document), the screen's news arrives as an object added inside a live region, and the steps of a running
// setup say in words which are done and which wait. The screens: connected to a reference-kit installation
// (its updates checked with the keyboard, the check held at git until it is heard running), its import
// monitor before, while and after two dropped files come in, and a setup of the kit (its tools held at the
// kit's step gate) as it goes from one step to the next.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { after, before, describe, it } from 'node:test';
import { listenToTheBus } from './accessibility_bus.mjs';
import { kitGatedTools, makeDropFiles, makeKitRepository, pageControls, startDesktop, waitFor } from './harness.mjs';
import { makeKitInstallation, setSwitch } from './kit_installation.mjs';

const portal = 'http://127.0.0.1:9/family/';

describe('what a screen reader finds on each screen of the main window', () => {
    let scratch;
    let installation;
    let gate;
    let checkHold;
    let desktop;
    let bus;

    // One desktop at a time, with its own listener on its own accessibility bus.
    const start = async (env) => {
        bus?.stop();
        await desktop?.close();
        desktop = await startDesktop({ openbox: true, env: { ...env, NO_AT_BRIDGE: undefined } });
        await desktop.waitForPage();
        bus = listenToTheBus(desktop.env);
        await bus.ready();
        await desktop.xdotool('windowactivate', '--sync', await desktop.mainWindowId());
    };
    const controls = () => pageControls(desktop.driver);
    const key = (name) => desktop.xdotool('key', '--clearmodifiers', name);
    const focusOn = (id) => desktop.driver.executeScript('document.getElementById(arguments[0]).focus()', id);

    before(() => {
        scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'hollowmere-accessible-screens-'));
        installation = path.join(scratch, 'Hollowmere');
        makeKitInstallation(installation, portal);
        gate = path.join(scratch, 'gate');
        fs.mkdirSync(gate);
        // Every update check asks git first; this git, first on the window's search path, waits while the
        // hold file exists, so the check is seen running however fast this machine answers it.
        checkHold = path.join(scratch, 'hold-git');
        const realGit = execFileSync('sh', ['-c', 'command -v git']).toString().trim();
        fs.mkdirSync(path.join(scratch, 'bin'));
        fs.writeFileSync(path.join(scratch, 'bin/git'),
            `#!/bin/sh\nwhile [ -e '${checkHold}' ]; do sleep 0.05; done\nexec '${realGit}' "$@"\n`, { mode: 0o755 });
    });

    after(async () => {
        if (checkHold)
            fs.rmSync(checkHold, { force: true });
        // The kit's worker outlives the window; a held one would wait for minutes.
        if (installation)
            setSwitch(installation, 'hold-after', null);
        if (gate)
            for (const tool of kitGatedTools)
                fs.writeFileSync(path.join(gate, tool), '');
        bus?.stop();
        await desktop?.close();
        if (scratch)
            fs.rmSync(scratch, { recursive: true, force: true });
    });

    // Each screen: how to reach it from the one before (its news, if any, arrives meanwhile), and what it
    // says in its live region.
    const screens = [
        {
            name: 'connected to an installation, after Check for updates',
            screen: 'connected',
            news: 'Checking…',
            reach: async () => {
                await start({
                    HOLLOWMERE_HOME: installation, HOLLOWMERE_SITE_URL: portal,
                    PATH: `${path.join(scratch, 'bin')}:${process.env.PATH}`,
                });
                await controls().screen('connected');
                await bus.read();
                // The button waits while the check runs; the focus must not fall to the document meanwhile.
                await focusOn('connected-update-check');
                fs.writeFileSync(checkHold, '');
                const pressed = bus.heard.length;
                await key('Return');
                await bus.until('"Checking…" in a live region',
                    (each) => each.event === 'live' && each.text === 'Checking…', pressed);
                fs.rmSync(checkHold);
                await desktop.driver.wait(() => desktop.driver.executeScript(`
                    return !document.getElementById('connected-update-check').disabled &&
                        !['', 'Checking…'].includes(document.getElementById('connected-update-status').textContent)`), 120000);
            },
        },
        {
            name: 'the import monitor, first import',
            screen: 'first-import',
            reach: async () => {
                await focusOn('connected-imports');
                await key('Return');
                await controls().screen('first-import');
                await desktop.driver.wait(async () => (await controls().textOf('sink-summary')) ===
                    'Your Sink is ready for its first import.', 60000);
            },
        },
        {
            name: 'the import monitor, two files received',
            screen: 'first-import',
            news: '2 files received',
            reach: async () => {
                // The worker stops after its first file, so the monitor sees the import running before it ends
                // (an import it never saw running gets no word when it ends).
                setSwitch(installation, 'hold-after', '1');
                const files = makeDropFiles(path.join(scratch, 'Desktop'));
                const main = await desktop.geometry(await desktop.mainWindowId());
                const zone = await desktop.driver.executeScript(`
                    const box = document.getElementById('sink-drop').getBoundingClientRect();
                    return { x: Math.round(box.x + box.width / 2), y: Math.round(box.y + box.height / 2) };`);
                const status = await desktop.dragFiles([files.photo, files.notes], { to: { x: main.x + zone.x, y: main.y + zone.y } });
                assert.equal(status, 0, 'the window took the drop');
            },
        },
        {
            name: 'the import monitor, the import done',
            screen: 'first-import',
            news: '2 files are ready in your archive',
            reach: async () => {
                await desktop.driver.wait(async () => (await controls().textOf('sink-queue')).includes('1 of 2 files'), 180000);
                setSwitch(installation, 'hold-after', null);
                await desktop.driver.wait(() => desktop.driver.executeScript(
                    'return document.querySelectorAll("#sink-pipeline li.done").length === 4'), 180000);
            },
        },
        {
            name: 'a setup in progress, its next step running',
            screen: 'wizard',
            news: 'Creating the database',
            steps: true,
            prepare: async () => {
                const setup = makeKitRepository(scratch);
                await start({ ...setup.env, HOLLOWMERE_KIT_STEP_GATE: gate });
                await controls().screen('welcome');
                // Started as the wizard's Finish does, then found by the page as it is after a reload: the
                // page draws the progress of the setup that runs.
                await desktop.driver.executeScript(`
                    window.__HOLLOWMERE__.invoke('complete_setup', { request: arguments[0] }).catch(() => {});`, {
                    instancePath: '~/Hollowmere', serverHost: '', serverUser: '', siteUrl: '', archiveRoot: '~/Archive',
                    recommendedApps: [], localOnly: true, adminUser: '', adminEmail: '', adminPassword: '', domain: '',
                    acmeMode: 'dns', dnsProvider: '', dnsEnv: '', wgEnabled: false, wgPort: '51820', wgEndpoint: '',
                });
                await desktop.driver.executeScript('location.reload()');
                await desktop.waitForPage();
                await controls().screen('wizard');
                await waitFor('the step held at the gate', async () => (await desktop.driver.executeScript(
                    'return document.getElementById("setup-output").textContent')).includes('private-structure: working'),
                { timeoutMs: 300000, intervalMs: 250 });
                // A screen reader reads the screen it finds before it hears what changes there.
                await bus.read();
            },
            reach: async () => {
                fs.writeFileSync(path.join(gate, 'private-structure'), '');
            },
        },
    ];

    for (const row of screens) {
        it(row.name, { timeout: 600000 }, async (t) => {
            await row.prepare?.();
            const since = bus?.heard.length ?? 0;
            await row.reach();
            if (row.news) {
                await bus.until(`"${row.news}" in a live region`, (each) => each.event === 'live' && each.text === row.news, since)
                    .catch((error) => assert.fail(`${error.message}; heard: ${JSON.stringify(bus.heard.slice(since)
                        .filter((each) => each.event === 'live'))}`));
            }
            assert.equal(await desktop.driver.executeScript('return document.body.dataset.screen'), row.screen);
            await bus.read();

            const objects = await bus.focusables();
            assert.ok(objects.length > 0, `${row.name}: nothing the keyboard reaches`);
            assert.deepEqual(objects.filter((each) => each.name.trim() === ''), [], `${row.name}: ${JSON.stringify(objects)}`);

            const focus = await bus.focused();
            assert.notEqual(focus.role, 'document web', `${row.name}: the focus fell to the document`);
            assert.ok(focus.name, `${row.name}: the focus is on something without a name: ${JSON.stringify(focus)}`);
            assert.ok(objects.some((each) => each.role === focus.role && each.name === focus.name),
                `${row.name}: ${JSON.stringify(focus)} is not among ${JSON.stringify(objects)}`);
            assert.equal(await desktop.driver.executeScript(
                'return document.activeElement.closest("main > section.screen.active")?.id ?? null'), row.screen,
            `${row.name}: the focus is outside the screen shown`);

            // The table's row, for whoever reads the run.
            t.diagnostic(`${row.screen}: ${objects.length} named objects the keyboard reaches; focus on ${focus.role} ` +
                `"${focus.name}"${row.news ? `; heard "${row.news}"` : ''}`);
            if (row.steps) {
                const items = (await bus.items()).map((each) => each.text);
                // Each step says its state after its label; the marks that show it are drawn, not read.
                const states = items.map((text) => text.match(/, (done|waiting|running, .+)$/)?.[1].split(',')[0]);
                assert.ok(states.every(Boolean), `every step says its state: ${JSON.stringify(items)}`);
                assert.ok(states.includes('done') && states.includes('waiting'), JSON.stringify(items));
                assert.ok(items.some((text) => /^Creating the database\b[^]*, running, /.test(text)), JSON.stringify(items));
                t.diagnostic(`steps: ${items.map((text) => text.replace(/\s+/g, ' ')).join(' | ')}`);
            }
        });
    }
});
