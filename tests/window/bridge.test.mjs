// The main window's page and its bridge, on the real window under Xvfb: the page comes from the application
// scheme, commands answer through window.__HOLLOWMERE__, only the application's own top frame gets the
// bridge, outside documents never load in the main window, and a long command leaves the window responsive.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { openDesktop, serveLoopback } from './harness.mjs';

describe('main window page and bridge', () => {
    let outside;

    // A stand-in ssh first on the search path that waits until the test writes a line into `gate` (a FIFO):
    // check_server_connection then runs on the sequential worker for as long as the test wants.
    let tools;
    let gate;

    before(async () => {
        outside = await serveLoopback({
            '/framed': '<p>outside</p>',
            '/elsewhere': '<p>elsewhere</p>',
            '/probe': (request, response) => response.end(),
        });
        tools = fs.mkdtempSync(path.join(os.tmpdir(), 'hollowmere-bridge-tools-'));
        gate = path.join(tools, 'gate');
        fs.writeFileSync(path.join(tools, 'ssh'), `#!/bin/sh\nread line < '${gate}'\nexit 0\n`, { mode: 0o755 });
    });

    const desktop = openDesktop(() => ({ env: { HOLLOWMERE_SITE_URL: undefined, PATH: `${tools}:${process.env.PATH}` } }));

    after(async () => {
        await outside?.close();
        if (tools)
            fs.rmSync(tools, { recursive: true, force: true });
    });

    it('serves the page from the application scheme as a secure context with its icon', async () => {
        const page = await desktop.driver.executeAsyncScript(`
            const done = arguments[0];
            const icon = new URL('icon.png', document.baseURI).href;
            fetch('icon.png').then(async (response) => done({
                href: location.href, secure: isSecureContext, icon, status: response.status,
                type: response.headers.get('content-type'), bytes: (await response.arrayBuffer()).byteLength,
            }), (error) => done({error: String(error)}));`);
        assert.equal(page.href, 'hollowmere://app/index.html');
        assert.equal(page.secure, true);
        assert.equal(page.icon, 'hollowmere://app/icon.png');
        assert.equal(page.status, 200);
        assert.equal(page.type, 'image/png');
        const embedded = fs.readFileSync(path.join(process.env.HOLLOWMERE_SOURCE_DIR ?? '.', 'src/page/icon.png'));
        assert.equal(page.bytes, embedded.length);
    });

    it('answers commands and rejects failures with the plain message string', async () => {
        const cases = [
            { name: 'host_os', command: 'host_os', args: {}, expected: { ok: 'linux' } },
            { name: 'no saved address is null', command: 'target_url', args: undefined, expected: { ok: null } },
            {
                name: 'a missing argument',
                command: 'save_target_url',
                args: {},
                expected: { error: 'invalid args `url` for command `save_target_url`: missing required key url', errorType: 'string' },
            },
            {
                name: 'an argument of the wrong type',
                command: 'open_portal',
                args: { url: 7 },
                expected: { error: 'invalid args `url` for command `open_portal`: invalid type: a number, expected a string', errorType: 'string' },
            },
            {
                name: "a command's own failure",
                command: 'open_portal',
                args: { url: 'example.com' },
                expected: { error: 'Enter a complete http:// or https:// address.', errorType: 'string' },
            },
            { name: 'an unknown command', command: 'no_such_command', args: {}, expected: { error: 'unknown command `no_such_command`', errorType: 'string' } },
            {
                // The answer's text is handed through the relay as the native side wrote it, so every escape
                // must survive the way there and back.
                name: 'an unknown name with quotes, escapes, a line break and non-ASCII, echoed exactly',
                command: 'no "such"\\ \n\t command é \u2028 \u{1F600}',
                args: {},
                expected: { error: 'unknown command `no "such"\\ \n\t command é \u2028 \u{1F600}`', errorType: 'string' },
            },
        ];
        for (const { name, command, args, expected } of cases)
            assert.deepEqual(await desktop.invokeInPage(command, args), expected, name);
    });

    it('rejects a failure of the bridge itself with an Error', async () => {
        const answer = await desktop.invokeInPage(42, {});
        assert.equal(answer.errorType, 'Error');
        const cyclic = await desktop.driver.executeAsyncScript(`
            const done = arguments[0];
            const args = {}; args.self = args;
            window.__HOLLOWMERE__.invoke('host_os', args).then(
                () => done('resolved'), (reason) => done(reason instanceof Error ? 'Error' : typeof reason));`);
        assert.equal(cyclic, 'Error');
    });

    it('keeps the page API fixed and the native handler out of the page world', async () => {
        const world = await desktop.driver.executeScript(`
            const descriptor = Object.getOwnPropertyDescriptor(window, '__HOLLOWMERE__');
            return {writable: descriptor.writable, configurable: descriptor.configurable,
                    functions: Object.keys(window.__HOLLOWMERE__).sort(),
                    handlers: typeof (window.webkit && window.webkit.messageHandlers)};`);
        assert.deepEqual(world, { writable: false, configurable: false, functions: ['invoke', 'onDragDrop'], handlers: 'undefined' });
    });

    it('lets the page probe an outside address with a no-cors HEAD request', async () => {
        const before = outside.requests.length;
        const outcome = await desktop.driver.executeAsyncScript(`
            const [address, done] = arguments;
            fetch(address, {method: 'HEAD', mode: 'no-cors'}).then((response) => done(response.type), (error) => done('failed: ' + error));`,
            `${outside.url}/probe`);
        assert.equal(outcome, 'opaque');
        assert.deepEqual(outside.requests.slice(before), [{ method: 'HEAD', url: '/probe' }]);
    });

    it('refuses outside frames and navigations, and gives application frames no bridge', async () => {
        const framed = await desktop.driver.executeAsyncScript(`
            const [address, done] = arguments;
            const outsideFrame = document.createElement('iframe');
            outsideFrame.src = address;
            const ownFrame = document.createElement('iframe');
            ownFrame.src = 'hollowmere://app/index.html';
            // The bridge is put in at the start of a document, and a frame's load event comes after that.
            ownFrame.onload = () => done({
                ownFrameBridge: typeof ownFrame.contentWindow.__HOLLOWMERE__,
                ownFrameHandlers: typeof (ownFrame.contentWindow.webkit && ownFrame.contentWindow.webkit.messageHandlers),
            });
            document.body.append(outsideFrame, ownFrame);`,
            `${outside.url}/framed`);
        assert.deepEqual(framed, { ownFrameBridge: 'undefined', ownFrameHandlers: 'undefined' });

        // The sentinel after the navigation: a call through the bridge, which the application takes after its
        // decision on the navigation (both come from the page in order), then a request of the page's own to
        // the outside server, sent after any load that decision had let start.
        const sentinel = await desktop.driver.executeAsyncScript(`
            const [elsewhere, address, done] = arguments;
            location.href = elsewhere;
            setTimeout(() => window.__HOLLOWMERE__.invoke('host_os', {})
                .then((os) => fetch(address, {mode: 'no-cors'}).then(() => done({os, at: location.href})))
                .catch((error) => done('failed: ' + error)), 0);`,
            `${outside.url}/elsewhere`, `${outside.url}/sentinel`);
        assert.deepEqual(sentinel, { os: 'linux', at: 'hollowmere://app/index.html' });
        const asked = outside.requests.map((request) => request.url);
        assert.ok(asked.includes('/sentinel'), `the sentinel did not arrive: ${asked}`);
        assert.ok(!asked.includes('/framed'), `the outside frame was loaded: ${asked}`);
        assert.ok(!asked.includes('/elsewhere'), `the outside page was loaded: ${asked}`);
        assert.deepEqual(await desktop.invokeInPage('host_os'), { ok: 'linux' });
    });

    it('runs sequential commands in arrival order on a worker while the window keeps painting', async () => {
        execFileSync('mkfifo', [gate]);
        try {
            // check_server_connection waits in the stand-in ssh until the gate opens: a command that runs for as
            // long as the test wants, with host_os queued behind it.
            await desktop.driver.executeScript(`
                window.__answers = [];
                const calls = [['check_server_connection', { serverHost: '127.0.0.1', serverUser: 'ada' }], ['host_os', {}]];
                for (const [command, args] of calls)
                    window.__HOLLOWMERE__.invoke(command, args).then((value) => window.__answers.push([command, value]));`);
            // The sentinel: a concurrent command sent after both. host_os, had it not waited its turn, would have
            // been answered as it arrived, before the sentinel was even taken.
            const sentinel = await desktop.driver.executeAsyncScript(`
                const done = arguments[0];
                const answered = () => done(window.__answers.slice());
                window.__HOLLOWMERE__.invoke('card_offers', {}).then(answered, answered);`);
            assert.deepEqual(sentinel, []);

            // The main loop is free: the page runs script, the window follows a resize and paints new content.
            const main = await desktop.mainWindowId();
            await desktop.xdotool('windowsize', main, 900, 640);
            await desktop.driver.executeScript('document.body.style.background = "rgb(255, 0, 0)"; document.body.innerHTML = "";');
            const reacted = await desktop.driver.executeAsyncScript(`
                const done = arguments[0];
                const waitForSize = () => window.innerWidth === 900 ? requestAnimationFrame(() => requestAnimationFrame(() => done(true)))
                                                                   : setTimeout(waitForSize, 50);
                waitForSize();`);
            assert.equal(reacted, true);
            const shot = await desktop.screenshot(path.join(desktop.root, 'busy.png'), main);
            const pixel = await desktop.x('convert', shot, '-format', '%[pixel:p{450,320}]', 'info:');
            assert.match(pixel, /^s?rgb\(255,0,0\)$|^red$/);
            assert.deepEqual(await desktop.driver.executeScript('return window.__answers'), []);

            fs.writeFileSync(gate, 'open\n');
            const answers = await desktop.driver.executeAsyncScript(`
                const done = arguments[0];
                const check = () => window.__answers.length === 2 ? done(window.__answers) : setTimeout(check, 20);
                check();`);
            assert.deepEqual(answers, [['check_server_connection', null], ['host_os', 'linux']]);
        } finally {
            fs.rmSync(gate, { force: true });
        }
    });
});
