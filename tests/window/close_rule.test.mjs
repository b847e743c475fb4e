// The windows' one close rule, in the real application with openbox managing its windows: closing a window
// asks first about the portal window's running downloads, then, for the last window, about a running setup.
// Each row starts an application, gets a setup and a download running as it says, closes the windows in
// turn, answers each question as the row says, and checks which questions were asked, in which order, and
// whether the application ended.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { promisify } from 'node:util';
import webdriver from 'selenium-webdriver';
import { makeKitRepository, serveLoopback, startDesktop, waitFor } from './harness.mjs';
import { makeUserFolders } from './portal_handler.mjs';
import { applicationPid } from './processes.mjs';

const { By } = webdriver;
const run = promisify(execFile);
const downloadQuestion = 'A download is still in progress. Stop it and close?';
const setupQuestion = 'A setup is still running. Stop it and quit?';
const shots = process.env.HOLLOWMERE_PORTAL_SHOTS;

// Each row says what runs (a setup, the portal window, a download in it). Each close names the window
// closed, the questions it asks in order with the answer given to each, and whether the window is gone
// afterwards; the last close of a row ends the application.
const rows = [
    {
        name: 'the main window with a setup running asks about the setup; Stop and Quit ends the application',
        setup: true, portal: false, download: false,
        closes: [{ window: 'main', asked: [[setupQuestion, 'Stop']], gone: true }],
    },
    {
        name: 'the portal window with a download running asks about it; Cancel keeps it, Stop closes it, the last window',
        setup: false, portal: true, download: true,
        closes: [
            { window: 'main', asked: [], gone: true },
            { window: 'portal', asked: [[downloadQuestion, 'Cancel']], gone: false },
            { window: 'portal', asked: [[downloadQuestion, 'Stop']], gone: true },
        ],
    },
    {
        name: 'both: Stop on the download question still asks about the setup for the last window',
        setup: true, portal: true, download: true,
        closes: [
            { window: 'main', asked: [], gone: true },
            { window: 'portal', asked: [[downloadQuestion, 'Stop'], [setupQuestion, 'Cancel']], gone: false },
            // The download is stopped: only the setup is left to ask about.
            { window: 'portal', asked: [[setupQuestion, 'Stop']], gone: true },
        ],
    },
    {
        name: 'neither: the windows close at once, and the last one ends the application',
        setup: false, portal: true, download: false,
        closes: [
            { window: 'main', asked: [], gone: true },
            { window: 'portal', asked: [], gone: true },
        ],
    },
];

const titlePattern = (text) => `^${text.replace(/[.?]/g, '\\$&')}$`;

describe('the close rule', () => {
    let scratch;
    let portal;
    const stuckConnections = [];

    before(async () => {
        scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'hollowmere-close-rule-'));
        portal = await serveLoopback({
            '/home': `<!doctype html><title>home</title><p><a id="stuck" href="/stuck.bin">a file that never ends</a></p>`,
            // Four mebibytes promised, a quarter of one sent, the rest never.
            '/stuck.bin': (request, response) => {
                response.writeHead(200, { 'content-type': 'application/octet-stream', 'content-length': String(4 * 1024 * 1024),
                    'content-disposition': 'attachment; filename="stuck.bin"' });
                response.write(new Uint8Array(256 * 1024));
                const connection = { closed: false, response };
                response.on('close', () => { connection.closed = true; });
                stuckConnections.push(connection);
            },
        });
    });

    after(async () => {
        for (const connection of stuckConnections)
            connection.response.destroy();
        await portal?.close();
        if (scratch)
            fs.rmSync(scratch, { recursive: true, force: true });
    });

    for (const row of rows) {
        it(row.name, { timeout: 600000 }, async () => {
            const folder = fs.mkdtempSync(path.join(scratch, 'row-'));
            const user = makeUserFolders();
            const kit = makeKitRepository(folder);
            // An empty gate holds the setup's first gated tool until the application stops it.
            const gate = path.join(folder, 'gate');
            fs.mkdirSync(gate);
            const desktop = await startDesktop({
                openbox: true,
                env: { ...user.env, ...kit.env, HOLLOWMERE_KIT_STEP_GATE: gate, NO_AT_BRIDGE: undefined },
            });
            try {
                await runRow(row, desktop, user);
            } finally {
                await desktop.close();
                user.remove();
            }
        });
    }

    async function runRow(row, desktop, user) {
        const main = await desktop.mainWindowId();
        const windows = { main };
        const shownTexts = async () => {
            const { stdout } = await run('/usr/bin/python3', [path.join(import.meta.dirname, 'accessible_texts.py'), 'hollowmere'],
                { env: desktop.env, timeout: 60000 });
            return JSON.parse(stdout);
        };
        const questionsOpen = async () => [
            ...(await desktop.windowIds(titlePattern(downloadQuestion))).map((id) => ({ id, text: downloadQuestion })),
            ...(await desktop.windowIds(titlePattern(setupQuestion))).map((id) => ({ id, text: setupQuestion })),
        ];

        if (row.setup) {
            await desktop.driver.executeScript(`
                window.__HOLLOWMERE__.invoke('complete_setup', { request: arguments[0] }).catch(() => {});
                return true;`, {
                instancePath: '~/Closing', serverHost: '', serverUser: '', siteUrl: '', archiveRoot: '~/Archive',
                recommendedApps: [], localOnly: true, adminUser: '', adminEmail: '', adminPassword: '', domain: '',
                acmeMode: 'dns', dnsProvider: '', dnsEnv: '', wgEnabled: false, wgPort: '51820', wgEndpoint: '',
            });
            await waitFor('the gated step', async () => {
                const progress = (await desktop.invokeInPage('task_progress', {})).ok;
                return progress?.running && progress.output.includes('private-structure: working');
            }, { timeoutMs: 300000, intervalMs: 250 });
        }
        if (row.portal) {
            assert.deepEqual(await desktop.invokeInPage('open_portal', { url: `${portal.url}/home` }), { ok: null });
            windows.portal = await waitFor('the portal window', async () =>
                (await desktop.windowIds()).find((id) => id !== main));
            await desktop.inPortalView((driver) => waitFor('the link', () => driver.findElements(By.id('stuck')).then((found) => found.length)));
            if (row.download) {
                await desktop.inPortalView((driver) => driver.findElement(By.id('stuck')).click());
                await waitFor('the progress', async () => (await shownTexts()).find((text) => /^stuck\.bin: 262\.1 kB of 4\.2 MB/.test(text)),
                    { timeoutMs: 60000, intervalMs: 250 });
                if (shots)
                    await desktop.screenshot(path.join(shots, 'close-rule-download-bar.png'), windows.portal);
            }
        }

        const application = applicationPid(desktop);
        assert.ok(application);
        const asked = [];
        for (const close of row.closes) {
            const window = windows[close.window];
            await desktop.x('wmctrl', '-i', '-c', window);
            for (const [question, answer] of close.asked) {
                const [open] = await waitFor(`the question "${question}"`, async () => {
                    const found = await questionsOpen();
                    return found.length > 0 && found;
                }, { timeoutMs: 60000 });
                asked.push(open.text);
                assert.equal(open.text, question, `asked ${JSON.stringify(asked)}`);
                assert.ok((await shownTexts()).includes(question));
                await desktop.xdotool('windowactivate', '--sync', open.id);
                // Cancel is the default, so Enter keeps what runs; Alt+S is Stop, and Stop and Quit.
                await desktop.xdotool('key', '--clearmodifiers', answer === 'Cancel' ? 'Return' : 'alt+s');
                await waitFor('the question to close', async () =>
                    !(await questionsOpen()).some((each) => each.id === open.id) || applicationPid(desktop) === null,
                { timeoutMs: 60000 });
            }
            const last = close === row.closes.at(-1);
            if (last)
                break;
            if (close.gone) {
                await waitFor(`the ${close.window} window to close`, async () => !(await desktop.windowIds()).includes(window),
                    { timeoutMs: 60000 });
            } else {
                assert.ok((await desktop.windowIds()).includes(window), `the ${close.window} window stays`);
            }
            // No question was asked beyond those the row expects.
            assert.deepEqual(await questionsOpen(), []);
        }
        await waitFor('the application to end', () => applicationPid(desktop) === null, { timeoutMs: 60000, intervalMs: 250 });
        assert.deepEqual(asked, row.closes.flatMap((close) => close.asked.map(([question]) => question)));
    }
});
