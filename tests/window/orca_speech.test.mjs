// What the desktop's own screen reader, Orca, says while a person works the main window with the keyboard: the
// real Orca on the test's accessibility bus, started before the application, its speech read from a file
// (orca.mjs). Each screen has a table of moments, each with what the page shows and what Orca says then.
// What Orca says today is asserted; what a person needs to hear but Orca does not say yet (the page's own news
// in its live regions, a new screen's heading) is written as the speech expected and skipped until the
// application announces it itself.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { after, before, describe, it } from 'node:test';
import { kitGatedTools, makeKitRepository, pageControls, startDesktop, waitFor } from './harness.mjs';
import { startOrca } from './orca.mjs';

// Why Orca does not say it today: Orca 43.1's script for WebKitGTK applications is built on its default script,
// not on its web script, which has the live-region support; and its focus handler returns for a focused heading.
const liveRegionsUnread = 'announcer not built yet: Orca 43.1 reads no live region of a WebKitGTK page';
const headingFocusUnsaid = 'announcer not built yet: Orca 43.1 says nothing when a WebKitGTK page focuses a heading';
const question = 'A setup is still running. Stop it and quit?';

// Runs one screen's table in order: each row acts, then waits until Orca has said each of `says`, in that order,
// after the row's own mark. A row with `announced` has a second row, skipped until the announcer exists,
// waiting for those words after the same mark.
function speechTable(context, rows) {
    for (const row of rows) {
        let mark = 0;
        it(`${row.moment}: Orca says ${JSON.stringify(row.says)}`, { timeout: 300000 }, async () => {
            const { orca } = context();
            // The first moment of all is heard from Orca's start on: the application starts after it.
            mark = row.fromOrcasStart ? orca.started : orca.mark();
            await row.act();
            let since = mark;
            for (const text of row.says) {
                await orca.waitForSpeech(text, { after: since });
                since = orca.textsAfter(0).indexOf(text, since) + 1;
            }
        });
        if (row.announced) {
            it(`${row.moment}: Orca also says ${JSON.stringify(row.announced)}`, { skip: row.why ?? liveRegionsUnread }, async () => {
                const { orca } = context();
                for (const text of row.announced)
                    await orca.waitForSpeech(text, { after: mark });
            });
        }
    }
}

// Another application's window (other_window.py): answers {id, stop()} once it is shown.
async function showOtherWindow(desktop) {
    const child = spawn('/usr/bin/python3', [path.join(import.meta.dirname, 'other_window.py')],
        { env: desktop.env, stdio: ['pipe', 'pipe', 'inherit'] });
    const lines = [];
    readline.createInterface({ input: child.stdout }).on('line', (line) => lines.push(line));
    await waitFor('the other window', () => lines.includes('shown'), { timeoutMs: 60000 });
    const [id] = await waitFor('the other window\'s id', async () => {
        const ids = await desktop.windowIds('^Notes$');
        return ids.length > 0 && ids;
    });
    return {
        id,
        async stop() {
            child.stdin.end();
            if (child.exitCode === null)
                await once(child, 'exit');
        },
    };
}

describe('what Orca says on the X11 desktop', () => {
    let desktop;
    let orca;
    let scratch;
    let gate;
    let other;
    const context = () => ({ desktop, orca });

    before(async () => {
        scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'hollowmere-orca-'));
        const setup = makeKitRepository(scratch);
        gate = path.join(scratch, 'gate');
        fs.mkdirSync(gate);
        // Nothing saved and nothing installed: the page starts on the welcome screen. The kit's setup waits at
        // its step gate, so a setup runs for as long as the test needs the quit question.
        desktop = await startDesktop({
            openbox: true,
            env: { ...setup.env, HOLLOWMERE_KIT_STEP_GATE: gate, NO_AT_BRIDGE: undefined },
            beforeApplication: async (display) => (orca = await startOrca(display)),
        });
    });

    after(async () => {
        await other?.stop();
        if (gate) {
            for (const tool of kitGatedTools)
                fs.writeFileSync(path.join(gate, tool), '');
        }
        try {
            await orca?.stop();
        } finally {
            await desktop?.close();
            if (scratch)
                fs.rmSync(scratch, { recursive: true, force: true });
        }
    });

    const key = (name) => desktop.xdotool('key', '--clearmodifiers', name);
    const focusOn = (id) => desktop.driver.executeScript('document.getElementById(arguments[0]).focus()', id);
    const setValue = (id, value) => desktop.driver.executeScript(`
        const field = document.getElementById(arguments[0]);
        field.value = arguments[1];
        field.dispatchEvent(new Event('input', { bubbles: true }));`, id, value);
    const screen = (id) => pageControls(desktop.driver).screen(id);
    const textOf = (id) => pageControls(desktop.driver).textOf(id);

    describe('the welcome screen', () => {
        speechTable(context, [
            {
                moment: 'the main window first shown, its heading focused',
                fromOrcasStart: true,
                act: () => screen('welcome'),
                says: ['Hollowmere frame.'],
                announced: ['Welcome to Hollowmere heading level 1'],
                why: headingFocusUnsaid,
            },
            {
                moment: 'Tab from the heading',
                act: () => key('Tab'),
                says: ['landmark Welcome to Hollowmere', 'Explore the demo push button.'],
            },
        ]);
    });

    describe('the manual address form', () => {
        const field = (value) => `Hollowmere web address entry ${value} required.`;
        speechTable(context, [
            {
                moment: 'Connect to my portal pressed: the form opens with its field focused',
                act: async () => {
                    await focusOn('welcome-manual');
                    await key('Return');
                    await screen('manual');
                },
                // Orca reads the field's placeholder where an empty field has no words.
                says: [field('https://portal.example.com')],
                announced: ['Connect to your portal'],
                why: headingFocusUnsaid,
            },
            {
                moment: 'Connect focused',
                act: () => focusOn('manual-connect'),
                says: ['Connect push button.'],
            },
            {
                moment: 'Enter with the field empty: the engine\'s own check shows "Fill out this field" and focuses the field',
                act: () => key('Return'),
                says: [field('https://portal.example.com')],
            },
            {
                moment: 'a malformed address in the field, Connect focused',
                act: async () => {
                    await setValue('manual-url', 'ftp://portal.example.com');
                    await focusOn('manual-connect');
                },
                says: ['Connect push button.'],
            },
            {
                moment: 'Enter with the malformed address: the page says what is wrong, marks the field and focuses it',
                act: async () => {
                    await key('Return');
                    await waitFor('the error', async () => (await textOf('manual-error')) !== '');
                    assert.equal(await textOf('manual-error'), 'Enter a complete http:// or https:// address.');
                },
                // WebKit moves the caret into the field before it says the field has the focus; Orca follows the
                // caret there silently and then takes the focus as nothing new: neither the field nor the error.
                says: [],
                announced: ['Enter a complete http:// or https:// address.'],
            },
            {
                moment: 'Escape: back on the welcome screen, its heading focused',
                act: async () => {
                    await key('Escape');
                    await screen('welcome');
                },
                says: [],
                announced: ['Welcome to Hollowmere heading level 1'],
                why: headingFocusUnsaid,
            },
        ]);
    });

    describe('another window and back', () => {
        speechTable(context, [
            {
                moment: 'another application\'s window comes to the front',
                act: async () => {
                    other = await showOtherWindow(desktop);
                    await desktop.xdotool('windowactivate', '--sync', other.id);
                },
                // Orca also says "Notes frame." when it hears the window's activation before the button's focus,
                // which is not every time.
                says: ['Write push button.'],
            },
            {
                moment: 'the main window comes back to the front',
                act: async () => desktop.xdotool('windowactivate', '--sync', await desktop.mainWindowId()),
                says: ['Hollowmere frame.'],
            },
        ]);
    });

    describe('the quit question while a setup runs', () => {
        speechTable(context, [
            {
                moment: 'a setup runs, waiting at a step, and the page shows its steps',
                act: async () => {
                    await desktop.driver.executeScript(`
                        window.__HOLLOWMERE__.invoke('complete_setup', { request: arguments[0] }).catch(() => {});`, {
                        instancePath: '~/Hollowmere', serverHost: '', serverUser: '', siteUrl: '', archiveRoot: '~/Archive',
                        recommendedApps: [], localOnly: true, adminUser: '', adminEmail: '', adminPassword: '', domain: '',
                        acmeMode: 'dns', dnsProvider: '', dnsEnv: '', wgEnabled: false, wgPort: '51820', wgEndpoint: '',
                    });
                    await waitFor('the gated step', async () => {
                        const progress = (await desktop.invokeInPage('task_progress', {})).ok;
                        return progress?.running && progress.output.includes('private-structure: working');
                    }, { timeoutMs: 300000, intervalMs: 250 });
                    // The page finds the running setup when it loads again, and shows its steps.
                    await desktop.driver.executeScript('location.reload()');
                    await desktop.waitForPage();
                    await screen('wizard');
                    await waitFor('the running step in the status', async () => (await textOf('setup-step-status')) === 'Preparing private folders');
                },
                says: [],
                announced: ['Preparing private folders'],
            },
            {
                moment: 'Ctrl+Q: the question comes up',
                act: async () => {
                    await desktop.xdotool('windowactivate', '--sync', await desktop.mainWindowId());
                    await key('ctrl+q');
                    await waitFor('the question', async () => (await desktop.windowIds(`^${question.replace(/[.?]/g, '\\$&')}$`)).length > 0);
                },
                says: ['alert Question.', `${question} Stopping it ends the tool it is running. What was already done stays; setting up again continues from there.`, 'Cancel push button.'],
            },
            {
                moment: 'Enter: Cancel, the default, closes the question; the setup goes on, the main window is back',
                act: async () => {
                    await key('Return');
                    await waitFor('the question to close', async () => (await desktop.windowIds(`^${question.replace(/[.?]/g, '\\$&')}$`)).length === 0);
                    assert.equal((await desktop.invokeInPage('task_progress', {})).ok.running, true);
                },
                says: ['Hollowmere frame.'],
            },
        ]);
    });
});
