// A portal's sign-in lasts: a cookie the portal sets for a month is still sent after the application quits
// with Ctrl+Q and starts again in the same home folder, and after it is killed and started again; the store
// that keeps it is readable by its owner only. Forgetting the portal with Reconfigure asks whether to sign
// out too: keeping the sign-in keeps the cookie, signing out removes it.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import webdriver from 'selenium-webdriver';
import { serveLoopback, startDesktop, waitFor } from './harness.mjs';
import { applicationPid } from './processes.mjs';
import { makeSignInSite } from './sign_in_site.mjs';

const { By } = webdriver;
const shots = process.env.HOLLOWMERE_SHELL_SHOTS;
const cookie = 'session=signed-in-for-a-month';

describe('signing in to a portal', () => {
    let root;
    let desktop;
    let portalSite;
    let port;
    const site = makeSignInSite(cookie);
    const routes = site.routes;
    const store = () => path.join(root, 'data', 'org.hollowmere.Desktop', 'cookies.sqlite');

    const cookieSent = () => site.cookieSent(desktop, portalSite.url);

    async function relaunch(end) {
        const main = await desktop.mainWindowId();
        await end(main);
        await waitFor('the application to end', () => applicationPid(desktop) === null, { timeoutMs: 60000, intervalMs: 250 });
        await desktop.close();
        desktop = await startDesktop({ root, openbox: true });
    }

    before(async () => {
        root = fs.mkdtempSync(path.join(os.tmpdir(), 'hollowmere-sign-in-'));
        portalSite = await serveLoopback(routes);
        port = portalSite.port;
        desktop = await startDesktop({ root, openbox: true });
    });

    after(async () => {
        await desktop?.close();
        await portalSite?.close();
        if (root)
            fs.rmSync(root, { recursive: true, force: true });
    });

    it('keeps the month-long cookie in a store only its owner can read', { timeout: 180000 }, async () => {
        assert.equal(await cookieSent(), '');
        assert.deepEqual(await desktop.invokeInPage('open_portal', { url: `${portalSite.url}/sign-in` }), { ok: null });
        // Written by the engine as the cookie arrives, before anything ends the application.
        await waitFor('the cookie in the store', () => fs.existsSync(store()) && fs.readFileSync(store()).includes('signed-in-for-a-month'),
            { timeoutMs: 60000 });
        assert.equal(fs.statSync(store()).mode & 0o777, 0o600);
        assert.equal(await cookieSent(), cookie);
    });

    const endings = [
        { name: 'Ctrl+Q', end: async (main) => {
            await desktop.xdotool('windowactivate', '--sync', main);
            await desktop.xdotool('key', '--clearmodifiers', 'ctrl+q');
        } },
        { name: 'a kill', end: async () => process.kill(applicationPid(desktop), 'SIGKILL') },
    ];
    for (const { name, end } of endings) {
        it(`is still signed in after ${name} and a new start`, { timeout: 240000 }, async () => {
            await relaunch(end);
            assert.equal(await cookieSent(), cookie);
            assert.equal(fs.statSync(store()).mode & 0o777, 0o600);
        });
    }

    // The portal is down when the person reconfigures; it comes back on the same address afterwards.
    const answers = [
        { name: 'keeping the sign-in keeps the cookie', keys: 'Return', sent: cookie },
        { name: 'signing out removes the cookie', keys: 'alt+s', sent: '' },
    ];
    for (const { name, keys, sent } of answers) {
        it(`asks on Reconfigure whether to sign out too: ${name}`, { timeout: 240000 }, async () => {
            const { driver } = desktop;
            assert.deepEqual(await desktop.invokeInPage('save_target_url', { url: `${portalSite.url}/` }), { ok: `${portalSite.url}/` });
            await portalSite.close();
            await driver.navigate().refresh();
            await desktop.waitForPage();
            const reconfigure = await waitFor('the unreachable screen', async () => {
                const button = await driver.findElement(By.css('section#unreachable.screen.active #unreachable-reconfigure'));
                return (await button.isDisplayed()) && button;
            }, { timeoutMs: 60000 });
            await reconfigure.click();
            const [dialog] = await waitFor('the question', async () => {
                const ids = await desktop.windowIds(`^Also sign out of 127\\.0\\.0\\.1:${port}\\?$`);
                return ids.length > 0 && ids;
            }, { timeoutMs: 60000 });
            if (shots)
                await desktop.screenshotScreen(path.join(shots, `sign-out-question-${keys}.png`));
            await desktop.xdotool('windowactivate', '--sync', dialog);
            await desktop.xdotool('key', '--clearmodifiers', keys);
            await waitFor('the question to close', async () => (await desktop.windowIds('^Also sign out of')).length === 0);
            await waitFor('the list of installations or the welcome', async () =>
                (await driver.findElements(By.css('section#instances.screen.active, section#welcome.screen.active'))).length > 0,
            { timeoutMs: 60000 });
            assert.equal(await desktop.invokeInPage('target_url', {}).then((answer) => answer.ok), null);
            portalSite = await serveLoopback(routes, { port });
            assert.equal(await cookieSent(), sent);
        });
    }
});
