// An upload from the portal window with web content in WebKit's sandbox: the page's file field is given a
// file from the home folder, which the sandboxed web process cannot see itself, and the page sends it; the
// site receives its name and its content. The file is chosen through the driver: WebKit hands the file
// chooser of a view under automation to the automation session instead of showing GTK's.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import webdriver from 'selenium-webdriver';
import { openDesktop, serveLoopback, waitFor } from './harness.mjs';
import { applicationPid, seenBy, webProcesses } from './processes.mjs';

const { By } = webdriver;
const content = 'Holiday photo, or so the test says\n';

describe('portal window uploads', () => {
    let portal;
    let file;
    const uploads = [];

    before(async () => {
        portal = await serveLoopback({
            '/upload': '<!doctype html><title>Upload</title><input type="file" id="pick"><script>'
                + 'document.getElementById("pick").addEventListener("change", async (event) => {'
                + '  const [chosen] = event.target.files;'
                + '  await fetch("/receive?name=" + encodeURIComponent(chosen.name), { method: "POST", body: chosen });'
                + '});</script>',
            '/receive': (request, response) => {
                const chunks = [];
                request.on('data', (chunk) => chunks.push(chunk));
                request.on('end', () => {
                    uploads.push({ name: new URL(request.url, 'http://x').searchParams.get('name'), body: Buffer.concat(chunks).toString() });
                    response.writeHead(200, { 'content-type': 'text/plain' });
                    response.end('received');
                });
            },
        });
    });

    const desktop = openDesktop();

    before(async () => {
        file = path.join(desktop.env.HOME, 'Pictures', 'holiday.txt');
        fs.mkdirSync(path.dirname(file), { recursive: true });
        fs.writeFileSync(file, content);
    });

    after(async () => {
        await portal?.close();
    });

    it('sends a file of the home folder that the sandboxed page cannot see', { timeout: 180000 }, async () => {
        assert.equal(/without WebKit's sandbox/.test(desktop.errorOutput()), false, desktop.errorOutput());
        assert.deepEqual(await desktop.invokeInPage('open_portal', { url: `${portal.url}/upload` }), { ok: null });
        await desktop.inPortalView(async (driver) => {
            const field = await waitFor('the file field', async () => (await driver.findElements(By.id('pick')))[0], { timeoutMs: 60000 });
            await field.sendKeys(file);
        });
        await waitFor('the upload', () => uploads.length > 0, { timeoutMs: 60000 });
        assert.deepEqual(uploads, [{ name: 'holiday.txt', body: content }]);
        const processes = webProcesses(applicationPid(desktop));
        assert.ok(processes.length >= 2, 'the main window\'s and the portal\'s web processes');
        for (const { pid, via } of processes) {
            assert.ok(via.includes('bwrap'), `web process ${pid} runs under ${JSON.stringify(via)}`);
            assert.equal(seenBy(pid, file), false, `web process ${pid} sees the chosen file`);
        }
    });

    it('leaves no GTK or GLib warning of ours on standard error', () => {
        assert.deepEqual(desktop.gtkWarnings(), []);
    });
});
