// Web content in WebKit's sandbox, in the real window: the main window's and the portal window's web
// processes run under bwrap and cannot see an installation's settings or secrets, nor the user's cache folder,
// which the application itself can; of the home folder they can write only the application's own WebKit
// folders; and with a bwrap that fails, the application says so in one line and works without it.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { openDesktop, serveLoopback, waitFor } from './harness.mjs';
import { applicationPid, seenBy, webProcesses } from './processes.mjs';

const shots = process.env.HOLLOWMERE_SHELL_SHOTS;
const notices = (output) => output.match(/^Web content runs without WebKit's sandbox: .*$/gm);

// An installation in the desktop's home folder, holding the two files whose secrets web content must
// never reach.
function scratchInstallation(desktop) {
    const root = path.join(desktop.env.HOME, 'Hollowmere');
    const files = {
        settings: path.join(root, 'config', 'site.env'),
        secrets: path.join(root, 'secrets', 'dns_env'),
    };
    fs.mkdirSync(path.dirname(files.settings), { recursive: true });
    fs.mkdirSync(path.dirname(files.secrets), { recursive: true, mode: 0o700 });
    fs.writeFileSync(files.settings, 'SITE_URL=https://portal.example/\n', { mode: 0o600 });
    fs.writeFileSync(files.secrets, 'DNS_API_TOKEN=not-for-web-pages\n', { mode: 0o600 });
    return files;
}

// Files other programs keep in the user's cache folder and rely on (the setup's pip reads its wheel cache).
const userCacheFiles = [
    { name: 'pip\'s wheel cache', file: '.cache/pip/marker.txt' },
    { name: 'fontconfig\'s cache', file: '.cache/fontconfig/marker.txt' },
];

// The folders WebKit keeps this application's caches and data in, under the user's cache and data folders.
const ownFolders = (home) => [
    path.join(home, '.cache', 'org.hollowmere.Desktop'),
    path.join(home, '.local', 'share', 'org.hollowmere.Desktop'),
];

// The mounts of a process that it can write to, below `folder`: mount points from its mount table whose
// per-mount options say rw.
function writableMountsBelow(pid, folder) {
    const unescape = (field) => field.replace(/\\([0-7]{3})/g, (_, octal) => String.fromCharCode(parseInt(octal, 8)));
    return fs.readFileSync(`/proc/${pid}/mountinfo`, 'utf8').split('\n').filter(Boolean)
        .map((line) => line.split(' '))
        .filter((fields) => fields[5].split(',').includes('rw'))
        .map((fields) => unescape(fields[4]))
        .filter((mountPoint) => mountPoint === folder || mountPoint.startsWith(`${folder}/`));
}

describe('web content in WebKit\'s sandbox', () => {
    let application;
    let installation;
    let portalSite;
    let main;
    let root;

    before(async () => {
        portalSite = await serveLoopback({ '/portal': '<!doctype html><title>Portal</title><h1>A sandboxed portal</h1>' });
        // The user's cache, data and configuration folders where they are when nothing names them: in the home
        // folder, with the cache files already there when the application starts.
        root = fs.mkdtempSync(path.join(os.tmpdir(), 'hollowmere-shell-'));
        for (const { file } of userCacheFiles) {
            fs.mkdirSync(path.join(root, 'home', path.dirname(file)), { recursive: true });
            fs.writeFileSync(path.join(root, 'home', file), 'the user\'s own\n');
        }
    });

    const desktop = openDesktop(() => ({ root, env: { XDG_CACHE_HOME: undefined, XDG_DATA_HOME: undefined, XDG_CONFIG_HOME: undefined } }));

    before(async () => {
        installation = scratchInstallation(desktop);
        application = await waitFor('the application process', () => applicationPid(desktop));
        main = await desktop.mainWindowId();
    });

    after(async () => {
        await portalSite?.close();
        if (root)
            fs.rmSync(root, { recursive: true, force: true });
    });

    const assertSandboxed = (processes) => {
        const home = desktop.env.HOME;
        for (const { pid, via } of processes) {
            assert.ok(via.includes('bwrap'), `web process ${pid} runs under ${JSON.stringify(via)}`);
            // The process's own view can be read (its libraries are there), so a missing file means hidden.
            assert.equal(seenBy(pid, '/usr/lib'), true, `the view of web process ${pid}`);
            assert.equal(seenBy(pid, installation.settings), false, `config/site.env seen by web process ${pid}`);
            assert.equal(seenBy(pid, installation.secrets), false, `secrets/dns_env seen by web process ${pid}`);
            for (const { name, file } of userCacheFiles)
                assert.equal(seenBy(pid, path.join(home, file)), false, `${name} seen by web process ${pid}`);
            for (const mountPoint of writableMountsBelow(pid, home)) {
                assert.ok(ownFolders(home).some((own) => mountPoint === own || mountPoint.startsWith(`${own}/`)),
                    `web process ${pid} can write ${mountPoint}, which is not one of the application's own folders`);
            }
        }
    };

    it('starts quietly: the sandbox is on', () => {
        assert.deepEqual(notices(desktop.errorOutput()), null);
    });

    it('runs the main window\'s page in a web process under bwrap that sees no installation files', async () => {
        const processes = await waitFor('the main window\'s web process', () => webProcesses(application).length && webProcesses(application));
        assertSandboxed(processes);
        assert.equal(seenBy(application, installation.settings), true);
        assert.equal(seenBy(application, installation.secrets), true);
        for (const { file } of userCacheFiles)
            assert.equal(seenBy(application, path.join(desktop.env.HOME, file)), true, file);
        // The bridge still answers through the sandboxed page.
        assert.deepEqual(await desktop.invokeInPage('host_os'), { ok: 'linux' });
        if (shots)
            await desktop.screenshot(path.join(shots, 'sandbox-main.png'), main);
    });

    it('runs the portal window\'s page in a web process of its own under bwrap too', async () => {
        const before = new Set(webProcesses(application).map(({ pid }) => pid));
        assert.deepEqual(await desktop.invokeInPage('open_portal', { url: `${portalSite.url}/portal` }), { ok: null });
        await waitFor('the portal page', () => portalSite.requests.some((request) => request.url === '/portal'));
        const portal = await waitFor('the portal window', async () => (await desktop.windowIds()).find((id) => id !== main));
        const added = await waitFor('the portal\'s web process', () => {
            const fresh = webProcesses(application).filter(({ pid }) => !before.has(pid));
            return fresh.length && fresh;
        });
        assertSandboxed(added);
        assertSandboxed(webProcesses(application));
        if (shots)
            await desktop.screenshot(path.join(shots, 'sandbox-portal.png'), portal);
    });

    it('leaves no GTK or GLib warning of ours on standard error', () => {
        assert.deepEqual(desktop.gtkWarnings(), []);
    });
});

describe('a bwrap that cannot make a sandbox', () => {
    let standIns;

    before(async () => {
        standIns = fs.mkdtempSync(path.join(os.tmpdir(), 'hollowmere-bwrap-'));
        fs.writeFileSync(path.join(standIns, 'bwrap'),
            '#!/bin/sh\necho "bwrap: Creating new namespace failed: Operation not permitted" >&2\nexit 1\n', { mode: 0o755 });
    });

    const desktop = openDesktop(() => ({ env: { PATH: `${standIns}:${process.env.PATH}` } }));

    after(async () => {
        if (standIns)
            fs.rmSync(standIns, { recursive: true, force: true });
    });

    it('says so in one line and shows a working window with unsandboxed web content', async () => {
        await waitFor('the notice', () => notices(desktop.errorOutput()));
        assert.deepEqual(notices(desktop.errorOutput()), [
            "Web content runs without WebKit's sandbox: bwrap could not make a sandbox: bwrap: Creating new namespace failed: Operation not permitted",
        ]);
        assert.deepEqual(await desktop.invokeInPage('host_os'), { ok: 'linux' });
        const application = await waitFor('the application process', () => applicationPid(desktop));
        const processes = await waitFor('the main window\'s web process', () => webProcesses(application).length && webProcesses(application));
        for (const { pid, via } of processes)
            assert.deepEqual(via, [], `web process ${pid}`);
        const text = await desktop.driver.executeScript('return document.body.innerText');
        assert.ok(text.trim().length > 0, 'the page shows its screen');
        if (shots)
            await desktop.screenshot(path.join(shots, 'sandbox-off-main.png'));
    });
});
