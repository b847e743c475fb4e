// A real setup against the reference installation kit while the page reloads and the application is asked
// to quit: the page comes back to the running setup and to its done screen, whose one-time admin password
// it shows once; closing the window asks before a running setup is stopped, and stopping leaves none of
// its tools behind. The kit's tools wait at its step gate until the test lets them go on, and a stand-in
// ssh plays the home server, reporting a new login.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { promisify } from 'node:util';
import { kitGatedTools, makeKitRepository, pageControls, startDesktop, waitFor } from './harness.mjs';
import { applicationPid, processTable } from './processes.mjs';

const run = promisify(execFile);
const shots = process.env.HOLLOWMERE_PAGE_SHOTS ?? path.join(os.tmpdir(), 'hollowmere-page-shots');
const password = 'Generated-Once-4711';
const question = 'A setup is still running. Stop it and quit?';

describe('a setup across reloads and quitting', () => {
    let desktop;
    let scratch;
    let gate;

    before(async () => {
        scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'hollowmere-lifecycle-'));
        fs.mkdirSync(shots, { recursive: true });
        const setup = makeKitRepository(scratch);
        gate = path.join(scratch, 'gate');
        fs.mkdirSync(gate);
        const tools = path.join(scratch, 'tools');
        fs.mkdirSync(tools);
        // Reaches every server; asked to run the login script, it reports the login the server made.
        fs.writeFileSync(path.join(tools, 'ssh'), [
            '#!/bin/sh',
            'eval "last=\\${$#}"',
            'if [ "$last" = -s ]; then',
            '  cat > /dev/null',
            '  echo ADMIN_USER=admin',
            `  echo ADMIN_PASSWORD=${password}`,
            'fi',
            'exit 0',
            '',
        ].join('\n'), { mode: 0o755 });
        desktop = await startDesktop({
            openbox: true,
            env: { ...setup.env, HOLLOWMERE_KIT_STEP_GATE: gate, PATH: `${tools}:${process.env.PATH}`, NO_AT_BRIDGE: undefined },
        });
    });

    after(async () => {
        await desktop?.close();
        if (scratch)
            fs.rmSync(scratch, { recursive: true, force: true });
    });

    // Starts a setup without waiting for its answer, as a page that is about to go away would.
    const startSetup = (request) => desktop.driver.executeScript(`
        window.__HOLLOWMERE__.invoke('complete_setup', { request: arguments[0] }).catch(() => {});
        return true;`, request);
    const request = (folder, home) => ({
        instancePath: folder, serverHost: home ? 'nas.lan' : '', serverUser: home ? 'pi' : '', siteUrl: '',
        archiveRoot: '~/Archive', recommendedApps: [], localOnly: !home, adminUser: home ? 'admin' : '',
        adminEmail: home ? 'admin@example.org' : '', adminPassword: '', domain: '', acmeMode: 'dns', dnsProvider: '',
        dnsEnv: '', wgEnabled: false, wgPort: '51820', wgEndpoint: '',
    });
    const reload = async () => {
        await desktop.driver.executeScript('location.reload()');
        await desktop.waitForPage();
    };
    const output = () => desktop.driver.executeScript(`return document.getElementById('setup-output').textContent`);
    // The tools of the setup of `folder` (in the desktop's home): whatever runs in it or names it.
    const toolsOf = (folder) => [...processTable().keys()].filter((pid) => {
        try {
            return fs.readlinkSync(`/proc/${pid}/cwd`).startsWith(folder) ||
                fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').includes(folder);
        } catch {
            return false;
        }
    }).map((pid) => `${pid} ${fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').replaceAll('\0', ' ')}`);

    it('a reload finds the running setup, then its done screen and the password, once', { timeout: 600000 }, async () => {
        const { byId, screen, textOf } = pageControls(desktop.driver);
        await screen('welcome');
        await startSetup(request('~/Hollowmere', true));
        await reload();
        await screen('wizard');
        await waitFor('the gated step', async () => (await output()).includes('private-structure: working'), { timeoutMs: 300000, intervalMs: 250 });
        assert.equal(await textOf('wizard-next'), 'Preparing Hollowmere...');
        assert.ok(await byId('setup-cancel').isDisplayed());
        await desktop.screenshot(path.join(shots, 'setup-after-reload.png'));

        await reload();
        await screen('wizard');
        await waitFor('the progress again', async () => (await output()).includes('private-structure: working'), { timeoutMs: 60000 });
        for (const tool of kitGatedTools)
            fs.writeFileSync(path.join(gate, tool), '');

        await desktop.driver.wait(async () => (await desktop.driver.executeScript('return document.body.dataset.screen')) === 'done', 540000);
        assert.match(await textOf('done-credentials'), new RegExp(password));
        await desktop.screenshot(path.join(shots, 'setup-done-after-reload.png'));

        // Shown once: the page says so, and its next start goes the usual way, to the installation just made.
        await waitFor('the end marked as shown', async () => (await desktop.invokeInPage('task_progress', {})).ok?.resultShown);
        await reload();
        await screen('connected');
        const progress = await desktop.invokeInPage('task_progress', {});
        assert.equal(progress.ok.resultShown, true);
        assert.equal(progress.ok.result.adminCredentials, null);
        assert.doesNotMatch(JSON.stringify(progress.ok), new RegExp(password));
    });

    it('closing the window during a setup asks; Cancel keeps it, Stop ends it and the application', { timeout: 600000 }, async () => {
        for (const tool of kitGatedTools)
            fs.rmSync(path.join(gate, tool), { force: true });
        await startSetup(request('~/Second', false));
        await waitFor('the gated step', async () => {
            const progress = (await desktop.invokeInPage('task_progress', {})).ok;
            return progress?.running && progress.output.includes('private-structure: working');
        }, { timeoutMs: 300000, intervalMs: 250 });
        const main = await desktop.mainWindowId();
        const application = applicationPid(desktop);
        assert.ok(application);
        const dialogs = () => desktop.windowIds(`^${question.replace(/[.?]/g, '\\$&')}$`);
        const dialogShown = async () => {
            const ids = await dialogs();
            return ids.length > 0 && ids;
        };

        // Cancel is the default: Enter keeps everything running.
        await desktop.x('wmctrl', '-i', '-c', main);
        const [dialog] = await waitFor('the question', dialogShown, { timeoutMs: 30000 });
        // What a screen reader finds: the question and both answers.
        const { stdout } = await run('/usr/bin/python3', [path.join(import.meta.dirname, 'accessible_texts.py'), 'hollowmere'],
            { env: desktop.env, timeout: 60000 });
        const texts = JSON.parse(stdout);
        await desktop.screenshotScreen(path.join(shots, 'setup-quit-question.png'));
        for (const text of [question, 'Cancel', 'Stop and Quit'])
            assert.ok(texts.includes(text), `${text} in ${JSON.stringify(texts)}`);
        await desktop.xdotool('windowactivate', '--sync', dialog);
        await desktop.xdotool('key', '--clearmodifiers', 'Return');
        await waitFor('the question to close', async () => (await dialogs()).length === 0);
        assert.deepEqual((await desktop.windowIds()).filter((id) => id === main), [main]);
        assert.equal((await desktop.invokeInPage('task_progress', {})).ok.running, true);
        const second = path.join(desktop.env.HOME, 'Second');
        assert.notEqual(toolsOf(second).length, 0, 'the tool still runs');

        // Ctrl+Q asks the same; Stop and Quit ends the tool and then the application.
        await desktop.xdotool('windowactivate', '--sync', main);
        await desktop.xdotool('key', '--clearmodifiers', 'ctrl+q');
        const [again] = await waitFor('the question', dialogShown, { timeoutMs: 30000 });
        await desktop.xdotool('windowactivate', '--sync', again);
        await desktop.xdotool('key', '--clearmodifiers', 'alt+s');
        await waitFor('the application to end', () => applicationPid(desktop) === null, { timeoutMs: 60000, intervalMs: 250 });
        await waitFor('no tool left', () => toolsOf(second).length === 0, { timeoutMs: 30000, intervalMs: 250 })
            .catch((error) => assert.fail(`${error.message}: ${toolsOf(second).join('; ')}`));
    });
});
