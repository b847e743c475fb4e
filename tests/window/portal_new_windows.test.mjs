// New windows as web applications use them, in the portal window, with a local site that behaves like one:
// a same-site new window started by a click is loaded with the page's address as Referer (the site refuses
// the download without it), and an empty window opened by a click (window.open('')) that the page then
// points somewhere is followed as the page intends: a download is saved by the portal window's own rules, a
// page of the site loads in the portal window, another site goes out to the browser. No second window is
// ever shown.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import webdriver from 'selenium-webdriver';
import { freePort, serveLoopback, startDesktop, waitFor } from './harness.mjs';
import { makeUserFolders } from './portal_handler.mjs';

const { By } = webdriver;
const shots = process.env.HOLLOWMERE_PORTAL_SHOTS;
const report = 'Quarterly report\n';
const notebook = '{"cells": []}\n';

describe('portal window new windows', () => {
    let user;
    let portal;
    let outsideAddress;
    let desktop;
    let main;
    const referrers = [];
    const prepared = [];

    // The file list: a same-site new window to a file the site guards by Referer, and buttons that open an
    // empty window, ask the site to prepare something, and then point the window at the result.
    const filesPage = () => `<!doctype html><title>Files</title>
        <p><a id="report" href="/get/report.txt" target="_blank">Download</a></p>
        <p><button id="download" data-to="/export/notebook.txt">Download as</button>
           <button id="page" data-to="/page/preview">Preview</button>
           <button id="outside" data-to="${outsideAddress}">Help</button></p>
        <script>
          for (const button of document.querySelectorAll('button')) {
            button.addEventListener('click', () => {
              const opened = window.open('');
              fetch('/prepare?' + new URLSearchParams({ button: button.id, opened: String(opened !== null) }))
                .then(() => { opened.location = button.dataset.to; });
            });
          }
        </script>`;
    const attachment = (name, body) => (request, response) => {
        response.writeHead(200, { 'content-type': 'text/plain', 'content-disposition': `attachment; filename="${name}"` });
        response.end(body);
    };

    const portalWindows = async () => (await desktop.windowIds()).filter((id) => id !== main);
    const shownAddress = () => desktop.inPortalView((driver) => driver.getCurrentUrl());
    const views = async () => (await desktop.driver.getAllWindowHandles()).length;
    const openFiles = async () => {
        assert.deepEqual(await desktop.invokeInPage('open_portal', { url: `${portal.url}/files` }), { ok: null });
        await desktop.inPortalView((driver) => waitFor('the file list', async () =>
            (await driver.getCurrentUrl()) === `${portal.url}/files` && (await driver.findElements(By.id('outside'))).length > 0,
        { timeoutMs: 60000 }));
    };
    const click = (id) => desktop.inPortalView((driver) => driver.findElement(By.id(id)).click());
    const saved = (name) => {
        const file = path.join(user.downloads, name);
        return fs.existsSync(file) && fs.readFileSync(file, 'utf8');
    };

    before(async () => {
        user = makeUserFolders();
        // Nothing needs to answer there: the address only goes to the browser. (The engine refuses ports such as
        // 9 before anyone decides anything.)
        const outsidePort = await freePort();
        outsideAddress = `http://localhost:${outsidePort}/help`;
        portal = await serveLoopback({
            '/files': (request, response) => {
                response.writeHead(200, { 'content-type': 'text/html; charset=utf-8', 'cache-control': 'no-store' });
                response.end(filesPage());
            },
            // As a web application guards its files: a request from no page of its own is refused.
            '/get/report.txt': (request, response) => {
                referrers.push(request.headers.referer ?? '');
                if (request.headers.referer !== `${portal.url}/files`) {
                    response.writeHead(403, { 'content-type': 'text/plain' });
                    return response.end('403 Forbidden - Blocking request from unknown origin');
                }
                return attachment('report.txt', report)(request, response);
            },
            '/prepare': (request, response) => {
                prepared.push(Object.fromEntries(new URL(request.url, 'http://x').searchParams));
                response.writeHead(200, { 'content-type': 'text/plain' });
                response.end('ready');
            },
            '/export/notebook.txt': attachment('notebook.txt', notebook),
            '/page/preview': '<!doctype html><title>Preview</title><p>A preview.</p>',
        });
        desktop = await startDesktop({ openbox: true, screen: '1600x1000', env: user.env });
        main = await desktop.mainWindowId();
        await openFiles();
    });

    after(async () => {
        await desktop?.close();
        await portal?.close();
        user?.remove();
    });

    it('loads a same-site new window with the page as Referer, so the guarded download is saved', async () => {
        await click('report');
        await waitFor('the saved report', () => saved('report.txt') === report, { timeoutMs: 60000 });
        assert.deepEqual(referrers, [`${portal.url}/files`]);
        assert.equal(await shownAddress(), `${portal.url}/files`);
        assert.equal((await portalWindows()).length, 1);
    });

    const cases = [
        { button: 'download', check: async () => {
            await waitFor('the saved notebook', () => saved('notebook.txt') === notebook, { timeoutMs: 60000 });
            assert.equal(await shownAddress(), `${portal.url}/files`);
        } },
        { button: 'page', check: async () => {
            await waitFor('the preview in the portal window', async () => (await shownAddress()) === `${portal.url}/page/preview`,
                { timeoutMs: 60000 });
        } },
        { button: 'outside', check: async () => {
            await waitFor('the address handed to the browser', () => user.opened().includes(outsideAddress), { timeoutMs: 60000 });
            assert.equal(await shownAddress(), `${portal.url}/files`);
        } },
    ];
    for (const { button, check } of cases) {
        it(`follows window.open('') pointed at ${button === 'download' ? 'a download' : button === 'page' ? 'a page of the site' : 'another site'}`, async () => {
            await openFiles();
            await click(button);
            await waitFor('the page to prepare', () => prepared.some((each) => each.button === button), { timeoutMs: 60000 });
            assert.deepEqual(prepared.filter((each) => each.button === button), [{ button, opened: 'true' }]);
            // The empty window was never shown and is gone once followed.
            await waitFor('the hidden view to go', async () => (await views()) === 2, { timeoutMs: 60000 });
            await check();
            assert.equal((await portalWindows()).length, 1);
            if (shots)
                await desktop.screenshotScreen(path.join(shots, `portal-new-window-${button}.png`));
        });
    }
});
