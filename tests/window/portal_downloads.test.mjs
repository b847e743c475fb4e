// Downloads in the portal window as a person follows them, with openbox managing the windows, the
// accessibility bus on, and stand-ins for the desktop's file manager (on the test's own session bus) and for
// the program that opens files: a large file's progress shows in the bar with Cancel, then Open and Show in
// folder, which hand the saved file to those programs (the folder itself goes to the program for folders
// when no file manager runs); a response the engine cannot show is saved; Cancel
// stops a download and leaves nothing behind; closing the window mid-download asks first. A screen reader
// hears the bar as a notification when it comes up and when the download is saved.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';
import { pathToFileURL } from 'node:url';
import webdriver from 'selenium-webdriver';
import { listenToTheBus } from './accessibility_bus.mjs';
import { accessibleTexts, pressAccessible, serveLoopback, startDesktop, startStandIn, waitFor } from './harness.mjs';
import { makeUserFolders } from './portal_handler.mjs';

const { By } = webdriver;
const shots = process.env.HOLLOWMERE_PORTAL_SHOTS;
const closeQuestion = 'A download is still in progress. Stop it and close?';
const mebibyte = 1024 * 1024;
const slowSize = 8 * mebibyte;
const notes = 'Notes of a type no browser shows\n';

// The file manager stand-in: `calls` what it was asked, in order; `exited` is kept once it has ended (and so
// given up its name on the bus).
const startFileManager = (env) => startStandIn('hollowmere-file-manager', env);

describe('portal window downloads', () => {
    let user;
    let portal;
    let desktop;
    let main;
    let fileManager;
    let bus;
    let releaseSlow;
    const slowReleased = new Promise((resolve) => { releaseSlow = resolve; });
    const stuckConnections = [];

    const home = () => `${portal.url}/home`;
    const portalWindow = async () => waitFor('the portal window', async () =>
        (await desktop.windowIds()).find((id) => id !== main));
    const click = (id) => desktop.inPortalView((driver) => driver.findElement(By.id(id)).click());
    const openHome = async () => {
        assert.deepEqual(await desktop.invokeInPage('open_portal', { url: home() }), { ok: null });
        await desktop.inPortalView((driver) => waitFor('the links', () => driver.findElements(By.id('slow')).then((found) => found.length)));
    };
    // What the application shows natively (the download bar, dialogs), as its accessibility tree has it.
    const shownTexts = () => accessibleTexts(desktop);
    const waitForText = (what, match) => waitFor(what, async () => (await shownTexts()).find(match), { timeoutMs: 60000, intervalMs: 250 });
    const press = (name) => waitFor(`the button ${name}`, () =>
        pressAccessible(desktop, name).then(() => true),
    { timeoutMs: 60000, intervalMs: 250 });
    const partials = (name) => fs.readdirSync(user.downloads).filter((file) => file.startsWith(`.${name}.`));
    const questionWindows = () => desktop.windowIds(`^${closeQuestion.replace(/[.?]/g, '\\$&')}$`);
    // Answers the question's windows once there is one (an empty list would count as an answer).
    const someQuestion = async () => {
        const ids = await questionWindows();
        return ids.length > 0 && ids;
    };

    before(async () => {
        user = makeUserFolders();
        portal = await serveLoopback({
            '/home': `<!doctype html><title>home</title>
                <p><a id="slow" href="/slow.bin">the archive</a>
                   <a id="notes" href="/notes.hollowtest">notes</a>
                   <a id="stuck" href="/stuck.bin">a file that never ends</a></p>`,
            // The first mebibyte at once, the rest once the test has seen the progress.
            '/slow.bin': async (request, response) => {
                response.writeHead(200, { 'content-type': 'application/octet-stream', 'content-length': String(slowSize),
                    'content-disposition': 'attachment; filename="slow.bin"' });
                response.write(new Uint8Array(mebibyte));
                await slowReleased;
                for (let sent = mebibyte; sent < slowSize; sent += mebibyte)
                    response.write(new Uint8Array(mebibyte));
                response.end();
            },
            // A type the engine has no way to show, and nothing that says to save it.
            '/notes.hollowtest': (request, response) => {
                response.writeHead(200, { 'content-type': 'application/x-hollowmere-test' });
                response.end(notes);
            },
            // Four mebibytes promised, a quarter of one sent, the rest never.
            '/stuck.bin': (request, response) => {
                response.writeHead(200, { 'content-type': 'application/octet-stream', 'content-length': String(4 * mebibyte),
                    'content-disposition': 'attachment; filename="stuck.bin"' });
                response.write(new Uint8Array(mebibyte / 4));
                const connection = { closed: false };
                response.on('close', () => { connection.closed = true; });
                stuckConnections.push(connection);
            },
        });
        desktop = await startDesktop({ openbox: true, screen: '1600x1000', env: { ...user.env, NO_AT_BRIDGE: undefined } });
        main = await desktop.mainWindowId();
        fileManager = await startFileManager(desktop.env);
        bus = listenToTheBus(desktop.env);
        await bus.ready();
        await openHome();
    });

    after(async () => {
        releaseSlow();
        bus?.stop();
        fileManager?.stop();
        await desktop?.close();
        await portal?.close();
        user?.remove();
    });

    it('shows a large download\'s progress with Cancel, then Open and Show in folder once it is saved', async () => {
        const heardBar = (what, since) => bus.until(what, (each) => each.event === 'shown' && what.test(each.text), since);
        let since = bus.heard.length;
        await click('slow');
        // The server holds back the rest after the first mebibyte, so the bar stands still here.
        const progress = await waitForText('the progress', (text) => /^slow\.bin: 1\.0 MB of 8\.4 MB \(12%\), \d+ (second|minute|hour)s? left$/.test(text));
        assert.ok(progress);
        assert.ok((await shownTexts()).includes('Cancel'));
        assert.ok(!(await shownTexts()).includes('Open'));
        if (shots) {
            await sleep(500); // the bar slides in
            await desktop.screenshot(path.join(shots, 'portal-download-progress.png'), await portalWindow());
        }
        const shown = await heardBar(/^slow\.bin: .* of 8\.4 MB /, since);
        assert.equal(shown.role, 'notification');
        since = bus.heard.length;
        releaseSlow();
        const saved = path.join(user.downloads, 'slow.bin');
        await waitForText('the saved download', (text) => text === 'Saved slow.bin to Downloads');
        assert.equal((await heardBar(/^Saved slow\.bin to Downloads/, since)).role, 'notification');
        assert.equal(fs.statSync(saved).size, slowSize);
        const texts = await shownTexts();
        assert.ok(texts.includes('Open') && texts.includes('Show in folder'), texts.join(' | '));
        assert.ok(!texts.includes('Cancel'));
        if (shots)
            await desktop.screenshot(path.join(shots, 'portal-download-done.png'), await portalWindow());
    });

    it('Show in folder asks the file manager to show the saved file selected', async () => {
        await press('Show in folder');
        const [call] = await waitFor('the file manager\'s call', () => fileManager.calls.length && fileManager.calls);
        assert.equal(call.method, 'ShowItems');
        assert.deepEqual(call.uris, [pathToFileURL(path.join(user.downloads, 'slow.bin')).href]);
        assert.deepEqual(user.opened(), [], 'the folder itself is not opened as well');
    });

    it('Open hands the saved file to the program that opens its type', async () => {
        await press('Open');
        const [opened] = await waitFor('the program', () => user.opened().length && user.opened());
        const saved = path.join(user.downloads, 'slow.bin');
        assert.ok([saved, pathToFileURL(saved).href].includes(opened), opened);
    });

    it('Show in folder opens the folder itself when no file manager is running', async () => {
        fileManager.stop();
        await fileManager.exited;
        await press('Show in folder');
        await waitFor('the folder', () => user.opened().length === 2);
        assert.ok([user.downloads, pathToFileURL(user.downloads).href].includes(user.opened()[1]), user.opened()[1]);
        assert.equal(fileManager.calls.length, 1);
    });

    it('saves a response of a type the engine cannot show', async () => {
        await click('notes');
        const saved = path.join(user.downloads, 'notes.hollowtest');
        await waitFor('the download', () => fs.existsSync(saved) && fs.readFileSync(saved, 'utf8') === notes, { timeoutMs: 30000 });
        await waitForText('the saved download', (text) => text === 'Saved notes.hollowtest to Downloads');
    });

    it('Cancel stops a download and takes its partial file away', async () => {
        await click('stuck');
        await waitForText('the progress', (text) => /^stuck\.bin: 262\.1 kB of 4\.2 MB \(6%\)/.test(text));
        // Ours, and the engine's own beside it while it writes.
        assert.ok(partials('stuck.bin').length > 0);
        await press('Cancel');
        await waitForText('the stopped download', (text) => text === 'Stopped downloading stuck.bin.');
        await waitFor('the connection to close', () => stuckConnections[0].closed, { timeoutMs: 30000 });
        assert.deepEqual(partials('stuck.bin'), []);
        assert.ok(!fs.existsSync(path.join(user.downloads, 'stuck.bin')));
    });

    it('asks before closing the window mid-download: Cancel keeps both, Stop ends the download and closes', async () => {
        await click('stuck');
        await waitForText('the progress', (text) => /^stuck\.bin: 262\.1 kB of 4\.2 MB \(6%\)/.test(text));
        const window = await portalWindow();
        await desktop.x('wmctrl', '-i', '-c', window);
        const [question] = await waitFor('the question', someQuestion, { timeoutMs: 30000 });
        assert.ok((await shownTexts()).includes(closeQuestion));
        if (shots)
            await desktop.screenshotScreen(path.join(shots, 'portal-download-close-question.png'));
        // Enter keeps the download: Cancel is the default.
        await desktop.xdotool('windowactivate', '--sync', question);
        await desktop.xdotool('key', '--clearmodifiers', 'Return');
        await waitFor('the question to close', async () => (await questionWindows()).length === 0);
        assert.deepEqual(await desktop.windowIds().then((ids) => ids.filter((id) => id !== main)), [window]);
        assert.ok(partials('stuck.bin').length > 0);
        assert.equal(stuckConnections[1].closed, false);

        await desktop.x('wmctrl', '-i', '-c', window);
        const [again] = await waitFor('the question again', someQuestion, { timeoutMs: 30000 });
        await desktop.xdotool('windowactivate', '--sync', again);
        await desktop.xdotool('key', '--clearmodifiers', 'alt+s');
        await waitFor('the portal window to close', async () => (await desktop.windowIds()).every((id) => id === main), { timeoutMs: 30000 });
        await waitFor('the connection to close', () => stuckConnections[1].closed, { timeoutMs: 30000 });
        assert.deepEqual(partials('stuck.bin'), []);
    });
});
