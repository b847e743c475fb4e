// The portal window as a person uses it, with openbox managing the windows and a recording stand-in for the
// system's default handler: links out of the portal's site and mail links go to the handler while the portal
// stays put, other schemes ask first, and nothing a frame of another site or a script by itself asks for
// goes out; new windows and redirects inside it stay in the window; a clicked download arrives whole under a
// free name (and an interrupted one leaves nothing), one a script or another site's frame starts waits for
// Save; what another site's frame asks for by script with the user's click (a new window, its top frame's
// address, a form's target) starts no program and saves nothing without Save; only the portal's site may
// show notifications, find highlights matches, and zoom survives a relaunch.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';
import webdriver from 'selenium-webdriver';
import { accessibleTexts, serveLoopback, startDesktop, waitFor } from './harness.mjs';
import { makeUserFolders } from './portal_handler.mjs';

const { By } = webdriver;
const question = '^Open this link with Hollow Test Opener\\?$';
const shots = process.env.HOLLOWMERE_PORTAL_SHOTS;
const report = new Uint8Array(256 * 1024).fill(7);
const frameFile = new Uint8Array(96 * 1024).fill(9);
const frameReport = new Uint8Array(32 * 1024).fill(5);
const html = (response, text) => {
    response.writeHead(200, { 'content-type': 'text/html; charset=utf-8', 'cache-control': 'no-store' });
    response.end(text);
};
const askButton = `<button id="ask" onclick="Notification.requestPermission().then((answer) => window.answer = answer)">Notify me</button>`;

describe('portal window links, downloads, find and zoom', () => {
    let user;
    let other;
    let portal;
    let desktop;
    let interrupted = null;
    let hugeClosed = null;
    // Cues for a page that starts a download by itself: the test gives one only after its last look at the
    // portal window through WebDriver, whose switch to that window puts the keyboard into the page, where a
    // question shown meanwhile would lose it.
    const cues = new Map();
    const giveCue = async (name) => {
        const resume = await waitFor(`the page waiting for ${name}`, () => cues.get(name));
        cues.delete(name);
        resume();
    };

    const home = () => `${portal.url}/home`;
    const portalWindow = async () => waitFor('the portal window', async () =>
        (await desktop.windowIds()).find((id) => id !== main));
    let main;
    const currentPortalUrl = () => desktop.inPortalView((driver) => driver.getCurrentUrl());
    const click = (id) => desktop.inPortalView((driver) => driver.findElement(By.id(id)).click());
    const openHome = async () => {
        assert.deepEqual(await desktop.invokeInPage('open_portal', { url: home() }), { ok: null });
        await waitFor('the portal home page', async () => (await currentPortalUrl()) === home());
        await desktop.inPortalView((driver) => waitFor('the links', () => driver.findElements(By.id('outside')).then((found) => found.length)));
    };
    const pressInPortal = async (...keys) => {
        const id = await portalWindow();
        await desktop.xdotool('windowactivate', '--sync', id);
        await desktop.xdotool('key', '--clearmodifiers', ...keys);
    };
    const downloadedFiles = () => fs.readdirSync(user.downloads).sort();
    const open = async (page) => {
        assert.deepEqual(await desktop.invokeInPage('open_portal', { url: `${portal.url}${page}` }), { ok: null });
        await waitFor(`the page ${page}`, async () => (await currentPortalUrl()) === `${portal.url}${page}`);
    };
    // What the application shows natively (the download bar, dialogs), as its accessibility tree has it.
    const shownTexts = () => accessibleTexts(desktop);
    const waitForText = (text) => waitFor(`"${text}"`, async () => (await shownTexts()).includes(text), { timeoutMs: 60000, intervalMs: 250 });
    const questionWindows = () => desktop.windowIds(question);
    // Answers the question's windows once there is one (an empty list would count as an answer).
    const someQuestion = async () => {
        const ids = await questionWindows();
        return ids.length > 0 && ids;
    };
    const clickInFrame = (id) => desktop.inPortalView(async (driver) => {
        await driver.switchTo().frame(driver.findElement(By.id('frame')));
        try {
            await driver.findElement(By.id(id)).click();
        } finally {
            await driver.switchTo().defaultContent();
        }
    });
    const answerQuestion = async (...keys) => {
        const [dialog] = await waitFor('the question', someQuestion, { timeoutMs: 30000 });
        await desktop.xdotool('windowactivate', '--sync', dialog);
        await desktop.xdotool('key', '--clearmodifiers', ...keys);
        await waitFor('the question to close', async () => (await questionWindows()).length === 0);
    };

    before(async () => {
        user = makeUserFolders();
        fs.writeFileSync(path.join(user.downloads, 'report.pdf'), 'the user\'s own report');
        other = await serveLoopback({
            '/landing': `<title>landing</title><p>Signed in elsewhere</p>${askButton}`,
            '/frame': `<!doctype html><title>frame</title>
                <a id="frame-hollow" href="x-hollowtest:from-frame">open</a>
                <a id="frame-mail" href="mailto:frame@example.org">mail</a>
                <a id="frame-download" href="/frame.bin">get it</a>`,
            // Each button is the user's click in a frame of another site, put to a use its links are refused.
            // The frame sends no Referer, so nothing in its requests names it.
            '/frame-scripts': (request, response) => html(response, `<!doctype html><title>frame scripts</title>
                <meta name="referrer" content="no-referrer">
                <button id="open-outside" onclick="const w = window.open(''); w.location = '${other.url}/from-frame-window';">open</button>
                <button id="top-mail" onclick="top.location = 'mailto:frame-top@example.org';">mail</button>
                <button id="open-download" onclick="const w = window.open(''); w.location = '${portal.url}/frame-report.pdf';">save</button>
                <form method="post" target="_top" action="${other.url}/submitted"><button id="form-top">send</button></form>
                <form method="post" target="_top" action="mailto:frame-form@example.org"><button id="form-mail">mail it</button></form>`),
            '/submitted': (request, response) => html(response, '<!doctype html><title>submitted</title><p>Sent.</p>'),
            '/frame.bin': (request, response) => {
                response.writeHead(200, { 'content-type': 'application/octet-stream', 'content-disposition': 'attachment; filename="frame.bin"' });
                response.end(frameFile);
            },
        }, { host: '127.0.0.2' });
        portal = await serveLoopback({
            '/home': `<!doctype html><title>home</title>
                <p>Find the needle here, the needle there, and one more needle.</p>
                <p><a id="outside" href="${other.url}/news">news</a>
                   <a id="blank-outside" target="_blank" href="${other.url}/blank">other site in a new window</a>
                   <a id="blank-inside" target="_blank" href="/inside">inside in a new window</a>
                   <a id="mail" href="mailto:someone@example.org?subject=Hello">mail</a>
                   <a id="redirect" href="/redirect">sign in</a>
                   <a id="download" href="/report.pdf">report</a>
                   <a id="interrupted" href="/big.bin">big file</a></p>${askButton}`,
            '/inside': '<title>inside</title><p>inside</p>',
            '/framed': `<!doctype html><title>framed</title>
                <script>setTimeout(() => { location.href = 'x-hollowtest:by-script'; }, 0);</script>
                <p><a id="hollow-last" href="x-hollowtest:last">open</a></p>
                <iframe id="frame" src="${other.url}/frame" width="600" height="200"></iframe>`,
            // The portal's own mail link, numbered for each visit, comes after what the frame asked for.
            '/framed-scripts': (request, response) => html(response, `<!doctype html><title>framed scripts</title>
                <p><a id="sentinel" href="mailto:sentinel-${new URL(request.url, 'http://x').searchParams.get('row')}@example.org">mail</a></p>
                <iframe id="frame" src="${other.url}/frame-scripts" width="600" height="200"></iframe>`),
            '/frame-report.pdf': (request, response) => {
                response.writeHead(200, { 'content-type': 'application/pdf', 'content-disposition': 'attachment; filename="frame-report.pdf"' });
                response.end(frameReport);
            },
            '/asks': `<!doctype html><title>asks</title>
                <p><a id="hollow-cancelled" href="x-hollowtest:cancelled">cancelled</a>
                   <a id="hollow-opened" href="x-hollowtest:opened">opened</a></p>`,
            // The page starts a download by itself as soon as it loads.
            '/scripted': '<!doctype html><title>scripted</title><script>fetch("/cue").then(() => { location.href = "/huge.bin"; });</script>',
            '/cue': async (request, response) => {
                await new Promise((resolve) => cues.set('huge.bin', resolve));
                response.end('go');
            },
            // A gibibyte is promised; a first part goes out, and the rest never needs to.
            '/huge.bin': (request, response) => {
                response.writeHead(200, { 'content-type': 'application/octet-stream', 'content-length': String(1024 ** 3),
                    'content-disposition': 'attachment; filename="huge.bin"' });
                response.write(new Uint8Array(64 * 1024));
                hugeClosed = new Promise((resolve) => response.on('close', resolve));
            },
            '/redirect': (request, response) => {
                response.writeHead(302, { location: `${other.url}/landing` });
                response.end();
            },
            '/report.pdf': (request, response) => {
                response.writeHead(200, { 'content-type': 'application/pdf', 'content-disposition': 'attachment; filename="report.pdf"' });
                response.end(report);
            },
            // Half of a promised megabyte, then the connection drops once the download's partial file exists.
            '/big.bin': async (request, response) => {
                response.writeHead(200, { 'content-type': 'application/octet-stream', 'content-length': String(1024 * 1024),
                    'content-disposition': 'attachment; filename="big.bin"' });
                response.write(new Uint8Array(512 * 1024));
                interrupted = waitFor('the partial download', () => fs.readdirSync(user.downloads).some((name) => name.startsWith('.big.bin.')), { timeoutMs: 30000 })
                    .then(() => response.socket.destroy());
            },
        });
        desktop = await startDesktop({ openbox: true, screen: '1600x1000', env: { ...user.env, NO_AT_BRIDGE: undefined } });
        main = await desktop.mainWindowId();
        await openHome();
    });

    after(async () => {
        await desktop?.close();
        await portal?.close();
        await other?.close();
        user?.remove();
    });

    it('hands a link to another site to the system handler and stays on the portal page', async () => {
        await click('outside');
        await waitFor('the handler', () => user.opened().includes(`${other.url}/news`));
        assert.equal(await currentPortalUrl(), home());
        assert.equal(other.requests.length, 0);
    });

    it('hands a new window for another site and a mail link to the handler', async () => {
        await click('blank-outside');
        await waitFor('the new-window link', () => user.opened().includes(`${other.url}/blank`));
        await click('mail');
        await waitFor('the mail link', () => user.opened().includes('mailto:someone@example.org?subject=Hello'));
        assert.equal(await currentPortalUrl(), home());
        assert.deepEqual((await desktop.windowIds()).length, 2, 'no third window');
    });

    it('loads a new window within the site in the portal window itself', async () => {
        await click('blank-inside');
        await waitFor('the inside page', async () => (await currentPortalUrl()) === `${portal.url}/inside`);
        assert.equal((await desktop.windowIds()).length, 2);
        assert.ok(!user.opened().some((address) => address.endsWith('/inside')));
        await openHome();
    });

    it('follows a redirect to another host inside the window', async () => {
        await click('redirect');
        await waitFor('the landing page', async () => (await currentPortalUrl()) === `${other.url}/landing`);
        assert.ok(!user.opened().some((address) => address.endsWith('/landing')));
        await openHome();
    });

    it('lets only the portal\'s own site show notifications and refuses every other permission', async () => {
        // Pages may ask for notifications only from a click, so each page has a button that asks.
        const askForNotifications = async () => {
            await click('ask');
            return waitFor('the answer', () => desktop.inPortalView((driver) => driver.executeScript('return window.answer')));
        };
        assert.equal(await askForNotifications(), 'granted');
        const location = `const done = arguments[0];
            navigator.geolocation.getCurrentPosition(() => done('granted'), (error) => done('refused ' + error.code));`;
        assert.equal(await desktop.inPortalView((driver) => driver.executeAsyncScript(location)), 'refused 1');
        await click('redirect');
        await waitFor('the other site', async () => (await currentPortalUrl()) === `${other.url}/landing`);
        assert.equal(await askForNotifications(), 'denied');
        await openHome();
    });

    it('saves a download whole under a free name beside the user\'s own file', async () => {
        await click('download');
        const saved = path.join(user.downloads, 'report (2).pdf');
        await waitFor('the download', () => fs.existsSync(saved) && fs.statSync(saved).size === report.length);
        assert.deepEqual(fs.readFileSync(saved), Buffer.from(report));
        // The engine's own files are private; the user's download has the usual permissions.
        assert.equal(fs.statSync(saved).mode & 0o777, 0o666 & ~process.umask());
        assert.equal(fs.readFileSync(path.join(user.downloads, 'report.pdf'), 'utf8'), 'the user\'s own report');
        assert.deepEqual(downloadedFiles(), ['report (2).pdf', 'report.pdf']);
        assert.equal(await currentPortalUrl(), home());
        if (shots) {
            await sleep(500); // the bar slides in
            await desktop.screenshot(path.join(shots, 'portal-download.png'), await portalWindow());
        }
    });

    it('leaves nothing behind when a download is interrupted', async () => {
        await click('interrupted');
        await waitFor('the interrupted response', () => interrupted);
        await interrupted;
        await waitFor('the partial file to go', () => !fs.readdirSync(user.downloads).some((name) => name.startsWith('.')));
        assert.deepEqual(downloadedFiles(), ['report (2).pdf', 'report.pdf']);
        if (shots) {
            await sleep(500);
            await desktop.screenshot(path.join(shots, 'portal-download-failed.png'), await portalWindow());
        }
    });

    it('asks before handing a link of another scheme to its program: Cancel opens nothing, Open starts it once', async () => {
        await open('/asks');
        await click('hollow-cancelled');
        await waitFor('the question', someQuestion);
        assert.ok((await shownTexts()).includes('Open this link with Hollow Test Opener?'));
        if (shots)
            await desktop.screenshotScreen(path.join(shots, 'portal-outside-question.png'));
        await answerQuestion('Return'); // the default answer is Cancel
        await click('hollow-opened');
        await answerQuestion('alt+o');
        await waitFor('the program', () => user.launched().length);
        assert.deepEqual(user.launched(), ['x-hollowtest:opened']);
        assert.equal(await currentPortalUrl(), `${portal.url}/asks`);
    });

    it('opens nothing and asks nothing for links in another site\'s frame or a script by itself', async () => {
        await open('/framed');
        // The page's own script asked for one as it loaded, before any click. (A script run through the
        // test driver would count as the user's own action.)
        await clickInFrame('frame-hollow');
        await clickInFrame('frame-mail');
        // The portal's own link comes after them: the one question that shows is its own.
        await click('hollow-last');
        await waitFor('the question', someQuestion);
        assert.equal((await questionWindows()).length, 1);
        await answerQuestion('alt+o');
        await waitFor('the program', () => user.launched().includes('x-hollowtest:last'));
        assert.deepEqual(user.launched(), ['x-hollowtest:opened', 'x-hollowtest:last']);
        assert.ok(!user.opened().includes('mailto:frame@example.org'));
    });

    // What a frame of another site asks for by script, with the user's click in it: the address the frame
    // would send out, and what must be seen before the portal's own mail link proves the rest.
    const frameRequests = [
        { name: 'window.open(\'\') then an address of another site', button: 'open-outside', outside: () => `${other.url}/from-frame-window` },
        { name: 'top.location set to a mail link', button: 'top-mail', outside: () => 'mailto:frame-top@example.org' },
        {
            name: 'window.open(\'\') then a download of the portal: it waits for Save, and Don\'t save writes nothing',
            button: 'open-download',
            outside: () => `${portal.url}/frame-report.pdf`,
            seen: async ({ before }) => {
                await waitForText(`127.0.0.2:${other.port} wants to save frame-report.pdf.`);
                assert.deepEqual(downloadedFiles(), before, 'not even a partial file');
                await desktop.xdotool('windowactivate', '--sync', await portalWindow());
                await desktop.xdotool('key', '--clearmodifiers', 'Return');
                await waitFor('the question to go', async () => !(await shownTexts()).includes('Save'), { timeoutMs: 30000 });
                await waitFor('the framed page', async () => (await currentPortalUrl()).startsWith(`${portal.url}/framed-scripts`));
            },
        },
        {
            name: 'a form with target=_top to another site: the window goes there, as a browser\'s would',
            button: 'form-top',
            outside: () => `${other.url}/submitted`,
            seen: async ({ row }) => {
                await waitFor('the submitted page', async () => (await currentPortalUrl()) === `${other.url}/submitted`, { timeoutMs: 30000 });
                await open(`/framed-scripts?row=${row}`);
            },
        },
        { name: 'a form with target=_top that mails itself', button: 'form-mail', outside: () => 'mailto:frame-form@example.org' },
    ];
    for (const [row, { name, button, outside, seen }] of frameRequests.entries()) {
        it(`starts no program for another site's frame: ${name}`, async () => {
            const before = downloadedFiles();
            const launched = user.launched();
            await open(`/framed-scripts?row=${row}`);
            await clickInFrame(button);
            await seen?.({ before, row });
            await click('sentinel');
            const sentinel = `mailto:sentinel-${row}@example.org`;
            await waitFor('the portal\'s own mail link', () => user.opened().includes(sentinel), { timeoutMs: 30000 });
            await waitFor('every stand-in to finish', () => !user.running(), { timeoutMs: 30000 });
            assert.ok(!user.opened().includes(outside()), `${outside()} went out`);
            assert.deepEqual(user.launched(), launched);
            assert.deepEqual(downloadedFiles(), before);
        });
    }

    it('holds a download the page starts by itself in the bar, writing nothing, and Don\'t save drops it', async () => {
        const before = downloadedFiles();
        await open('/scripted');
        await giveCue('huge.bin');
        await waitForText(`127.0.0.1:${portal.port} wants to save huge.bin.`);
        assert.ok((await shownTexts()).includes('Save'));
        assert.deepEqual(downloadedFiles(), before, 'not even a partial file');
        if (shots)
            await desktop.screenshot(path.join(shots, 'portal-download-waiting.png'), await portalWindow());
        // The keyboard is on Don't save as soon as the question shows.
        await desktop.xdotool('windowactivate', '--sync', await portalWindow());
        await desktop.xdotool('key', '--clearmodifiers', 'Return');
        await waitFor('the refused download\'s connection to close', () => hugeClosed && Promise.race([hugeClosed.then(() => true), sleep(100).then(() => false)]), { timeoutMs: 30000 });
        await waitFor('the question to go', async () => !(await shownTexts()).includes('Save'));
        assert.deepEqual(downloadedFiles(), before);
    });

    it('holds a download clicked in another host\'s frame until Save, then saves it whole', async () => {
        const before = downloadedFiles();
        await open('/framed');
        await clickInFrame('frame-download');
        await waitForText(`127.0.0.2:${other.port} wants to save frame.bin.`);
        assert.deepEqual(downloadedFiles(), before);
        await desktop.xdotool('windowactivate', '--sync', await portalWindow());
        await desktop.xdotool('key', '--clearmodifiers', 'shift+Tab', 'Return');
        const saved = path.join(user.downloads, 'frame.bin');
        await waitFor('the download', () => fs.existsSync(saved) && fs.statSync(saved).size === frameFile.length);
        assert.deepEqual(fs.readFileSync(saved), Buffer.from(frameFile));
        await waitForText('Saved frame.bin to Downloads');
        await openHome();
    });

    it('opens the find bar on Ctrl+F and highlights the matches', async () => {
        await pressInPortal('ctrl+f');
        await desktop.xdotool('type', '--delay', '20', 'needle');
        await desktop.xdotool('key', 'Return');
        const selected = await waitFor('the selected match', () =>
            desktop.inPortalView((driver) => driver.executeScript('return String(window.getSelection())')));
        assert.equal(selected, 'needle');
        if (shots)
            await desktop.screenshot(path.join(shots, 'portal-find.png'), await portalWindow());
        await desktop.xdotool('key', 'Escape');
    });

    it('zooms with Ctrl+plus and remembers the zoom of the site across a relaunch', async () => {
        const width = () => desktop.inPortalView((driver) => driver.executeScript('return window.innerWidth'));
        const normal = await width();
        await pressInPortal('ctrl+plus', 'ctrl+plus');
        await waitFor('the zoom', async () => Math.abs((await width()) - normal / 1.25) <= 1);
        const stored = JSON.parse(fs.readFileSync(path.join(user.configHome, 'hollowmere', 'zoom.json'), 'utf8'));
        assert.deepEqual(stored, { [`127.0.0.1:${portal.port}`]: 1.25 });

        await desktop.close();
        desktop = await startDesktop({ openbox: true, screen: '1600x1000', env: user.env });
        main = await desktop.mainWindowId();
        await openHome();
        await waitFor('the remembered zoom', async () => Math.abs((await width()) - normal / 1.25) <= 1);
        await pressInPortal('ctrl+0');
        await waitFor('the normal size', async () => (await width()) === normal);
    });
});
