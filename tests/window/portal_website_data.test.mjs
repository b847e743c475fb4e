// The portal window's website data repairs itself and stays private: a cookie store that is not a database
// is moved aside under a dated name, a new one keeps the next sign-in across a restart, and the portal window
// says once that the person must sign in again; a store another program holds locked at start is taken as
// soon as the lock is gone and the portal window opens; after a portal session every file of the data and
// cache folders is its owner's alone and every folder 0700.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { spawn } from 'node:child_process';
import { after, before, describe, it } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';
import { accessibleTexts, serveLoopback, startDesktop, waitFor } from './harness.mjs';
import { applicationPid, between, processTable } from './processes.mjs';
import { makeSignInSite } from './sign_in_site.mjs';

const shots = process.env.HOLLOWMERE_PORTAL_SHOTS;
const cookie = 'session=signed-in-again';
const notice = 'Your saved sign-in could not be read, so you need to sign in again.';
const garbage = Buffer.from('these bytes were never a database, and they are the person\'s own\n'.repeat(40));
const localDate = () => {
    const now = new Date();
    return `${now.getFullYear()}-${String(now.getMonth() + 1).padStart(2, '0')}-${String(now.getDate()).padStart(2, '0')}`;
};

describe('the portal window\'s website data', () => {
    let root;
    let desktop;
    let portalSite;
    const site = makeSignInSite(cookie);
    const data = () => path.join(root, 'data', 'org.hollowmere.Desktop');
    const cache = () => path.join(root, 'cache', 'org.hollowmere.Desktop');
    const store = () => path.join(data(), 'cookies.sqlite');
    const setAside = () => fs.readdirSync(data()).filter((name) => name.startsWith('cookies.sqlite.unreadable-'));

    const routes = {
        ...site.routes,
        // A page that keeps something in local storage and loads a picture the engine may cache.
        '/keeps': `<!doctype html><title>keeps</title><img src="/picture.svg">
            <script>localStorage.setItem('album', 'summer'); document.title = 'kept';</script>`,
        '/picture.svg': (request, response) => {
            response.writeHead(200, { 'content-type': 'image/svg+xml', 'cache-control': 'max-age=86400' });
            response.end('<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10"/>');
        },
    };

    const portalWindow = async () => {
        const main = await desktop.mainWindowId();
        return waitFor('the portal window', async () => (await desktop.windowIds()).find((id) => id !== main));
    };
    const closePortalWindow = async () => {
        const main = await desktop.mainWindowId();
        await desktop.x('wmctrl', '-i', '-c', await portalWindow());
        await waitFor('the portal window to close', async () => (await desktop.windowIds()).every((id) => id === main), { timeoutMs: 30000 });
    };
    const shownTexts = () => accessibleTexts(desktop);
    // The page's arrival comes after anything the window shows as it opens.
    const cookieSent = () => site.cookieSent(desktop, portalSite.url);
    const start = () => startDesktop({ root, openbox: true, env: { NO_AT_BRIDGE: undefined } });
    async function restart() {
        await desktop.close();
        desktop = await start();
    }

    before(async () => {
        root = fs.mkdtempSync(path.join(os.tmpdir(), 'hollowmere-website-data-'));
        portalSite = await serveLoopback(routes);
    });

    after(async () => {
        await desktop?.close();
        await portalSite?.close();
        if (root)
            fs.rmSync(root, { recursive: true, force: true });
    });

    it('moves a store that is not a database aside, says so once, and keeps the next sign-in', { timeout: 300000 }, async () => {
        fs.mkdirSync(data(), { recursive: true });
        fs.writeFileSync(store(), garbage);
        const dayBefore = localDate();
        desktop = await start();
        const dayAfter = localDate();
        const [aside] = await waitFor('the store set aside', () => setAside().length === 1 && setAside());
        assert.ok([dayBefore, dayAfter].map((day) => `cookies.sqlite.unreadable-${day}`).includes(aside), aside);
        assert.deepEqual(fs.readFileSync(path.join(data(), aside)), garbage);

        assert.equal(await cookieSent(), '');
        await waitFor(`"${notice}"`, async () => (await shownTexts()).includes(notice), { timeoutMs: 60000, intervalMs: 250 });
        assert.ok(!(await shownTexts()).includes('Show in folder'), 'a notice has no file to show');
        if (shots) {
            await sleep(500); // the bar slides in
            await desktop.screenshot(path.join(shots, 'portal-sign-in-unreadable.png'), await portalWindow());
        }
        assert.deepEqual(await desktop.invokeInPage('open_portal', { url: `${portalSite.url}/sign-in` }), { ok: null });
        await waitFor('the cookie in the new store', () => fs.readFileSync(store()).includes('signed-in-again'), { timeoutMs: 60000 });
        assert.equal(fs.statSync(store()).mode & 0o777, 0o600);

        // Once: the portal window's next opening shows its page without the notice.
        await closePortalWindow();
        assert.equal(await cookieSent(), cookie);
        assert.ok(!(await shownTexts()).includes(notice));

        await restart();
        assert.equal(await cookieSent(), cookie);
        assert.ok(!(await shownTexts()).includes(notice));
        assert.deepEqual(setAside(), [aside]);
    });

    it('takes a store that was locked at start when the portal window next opens after the lock is gone', { timeout: 300000 }, async () => {
        await desktop.close();
        desktop = null;
        const holder = spawn('/usr/bin/python3', ['-c', `
import sqlite3, sys
connection = sqlite3.connect(sys.argv[1], isolation_level=None)
connection.execute('BEGIN EXCLUSIVE')
print('locked', flush=True)
sys.stdin.readline()
connection.execute('COMMIT')
connection.close()
`, store()], { stdio: ['pipe', 'pipe', 'inherit'] });
        const ended = new Promise((resolve) => holder.on('exit', resolve));
        let output = '';
        holder.stdout.on('data', (chunk) => (output += chunk));
        try {
            await waitFor('the lock', () => output.includes('locked'), { timeoutMs: 30000 });
            desktop = await start();
            // While another program holds the store, the sign-in it keeps cannot be read.
            assert.equal(await cookieSent(), '');
            await closePortalWindow();
        } finally {
            holder.stdin.end('\n');
            await ended;
        }
        assert.equal(await cookieSent(), cookie);
        assert.deepEqual(setAside().length, 1, 'a locked store is never set aside');
        assert.ok(!(await shownTexts()).includes(notice));
    });

    it('leaves every file of the data and cache folders its owner\'s alone after a portal session', { timeout: 300000 }, async () => {
        // A start with a store that is ready, as most are.
        await restart();
        assert.deepEqual(await desktop.invokeInPage('open_portal', { url: `${portalSite.url}/keeps` }), { ok: null });
        await waitFor('the local storage on disk', () => fs.existsSync(path.join(data(), 'localstorage')) &&
            fs.readdirSync(path.join(data(), 'localstorage')).some((name) => name.endsWith('.localstorage')), { timeoutMs: 60000 });
        // The engine's network process, which writes them, makes every file private from creation; the
        // application keeps the usual umask for what it writes for the user.
        const umaskOf = (pid) => fs.readFileSync(`/proc/${pid}/status`, 'utf8').match(/^Umask:\s+(\d+)/m)[1];
        const table = processTable();
        const application = applicationPid(desktop);
        const network = [...table.values()].filter((entry) => entry.program.endsWith('/WebKitNetworkProcess') && between(table, entry.pid, application));
        assert.equal(network.length, 1);
        assert.equal(umaskOf(network[0].pid), '0077');
        assert.equal(umaskOf(application), process.umask().toString(8).padStart(4, '0'));
        await closePortalWindow();
        const loose = () => {
            const found = [];
            for (const folder of [data(), cache()]) {
                const walk = (where) => {
                    const mode = fs.lstatSync(where).mode;
                    if ((mode & fs.constants.S_IFMT) === fs.constants.S_IFLNK)
                        return;
                    if ((mode & fs.constants.S_IFMT) === fs.constants.S_IFDIR) {
                        if ((mode & 0o777) !== 0o700)
                            found.push(`${where} ${(mode & 0o777).toString(8)}`);
                        for (const name of fs.readdirSync(where))
                            walk(path.join(where, name));
                    } else if (mode & 0o077) {
                        found.push(`${where} ${(mode & 0o777).toString(8)}`);
                    }
                };
                walk(folder);
            }
            return found;
        };
        let left = [];
        await waitFor('every file private', () => {
            try {
                left = loose();
            } catch {
                return false; // a file went while it was looked at
            }
            return left.length === 0;
        }, { timeoutMs: 60000, intervalMs: 250 }).catch((error) => assert.fail(`${error.message}\n${left.join('\n')}`));
        assert.ok(fs.existsSync(path.join(data(), 'hsts-storage.sqlite')));
    });
});
