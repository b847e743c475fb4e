// The portal window's own pages, with openbox managing the windows: a home server with a self-signed
// certificate (made here with openssl) gets our certificate page with the right fingerprint, trusting it
// loads the portal and still holds after a relaunch, a different certificate for that host is refused with
// both fingerprints; a stopped server gets our offline page, and the portal comes back by itself when the
// server answers again, counting down to each try, trying in the background without replacing the page or
// taking its focus from "Try again", and its Change address opens the main window's address form; a port the engine refuses gets our page with the engine's reason and no retry; Cancel on the
// certificate page goes back to the page before, or, in a window with nothing to go back to, to our page whose
// "Try again" asks about the certificate again.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import webdriver from 'selenium-webdriver';
import { serveLoopback, startDesktop, waitFor } from './harness.mjs';
import { makeUserFolders } from './portal_handler.mjs';

const { By } = webdriver;
const shots = process.env.HOLLOWMERE_PORTAL_SHOTS;

// A fresh self-signed certificate for 127.0.0.1 and its SHA-256 fingerprint as openssl prints it.
function selfSignedCertificate(folder, name) {
    const key = path.join(folder, `${name}.key`);
    const cert = path.join(folder, `${name}.pem`);
    execFileSync('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-keyout', key, '-out', cert, '-days', '2',
        '-subj', `/CN=127.0.0.1/O=${name}`, '-addext', 'subjectAltName=IP:127.0.0.1'], { stdio: 'ignore' });
    const printed = execFileSync('openssl', ['x509', '-in', cert, '-noout', '-fingerprint', '-sha256'], { encoding: 'utf8' });
    return { tls: { key: fs.readFileSync(key), cert: fs.readFileSync(cert) }, fingerprint: printed.trim().split('=')[1] };
}

const securePage = '<!doctype html><title>secure portal</title><p>Welcome home</p>';

describe('portal window certificates and offline recovery', () => {
    let user;
    let desktop;
    let main;
    let first;
    let second;
    let secure;
    let changed;
    let declined;

    const start = async () => {
        desktop = await startDesktop({ openbox: true, screen: '1600x1000', env: user.env });
        main = await desktop.mainWindowId();
    };
    const portalWindow = () => waitFor('the portal window', async () => (await desktop.windowIds()).find((id) => id !== main));
    const pageText = (selector) => desktop.inPortalView((driver) =>
        driver.findElements(By.css(selector)).then((found) => (found.length ? found[0].getText() : null)));
    const title = () => desktop.inPortalView((driver) => driver.getTitle());
    const open = async (url) => assert.deepEqual(await desktop.invokeInPage('open_portal', { url }), { ok: null });

    before(async () => {
        user = makeUserFolders();
        first = selfSignedCertificate(user.root, 'first');
        second = selfSignedCertificate(user.root, 'second');
        secure = await serveLoopback({ '/': securePage }, { tls: first.tls });
        changed = await serveLoopback({ '/': securePage }, { tls: second.tls });
        declined = await serveLoopback({ '/': securePage }, { tls: selfSignedCertificate(user.root, 'declined').tls });
        await start();
    });

    after(async () => {
        await desktop?.close();
        await secure?.close();
        await changed?.close();
        await declined?.close();
        user?.remove();
    });

    it('shows our certificate page with the host, the reason and the fingerprint, never trusting by default', async () => {
        await open(`${secure.url}/`);
        const heading = await waitFor('the certificate page', () => pageText('h1'));
        assert.equal(heading, 'The certificate of 127.0.0.1 is not trusted');
        assert.equal(await pageText('#fingerprint'), first.fingerprint);
        assert.match(await pageText('main'), /It is self-signed: no certificate authority vouches for it\./);
        assert.equal(await pageText('#trust'), 'Trust this certificate for 127.0.0.1');
        assert.equal(await desktop.inPortalView((driver) => driver.executeScript('return document.activeElement.id')), 'cancel');
        assert.equal(secure.requests.length, 0);
        if (shots)
            await desktop.screenshot(path.join(shots, 'portal-certificate.png'), await portalWindow());
    });

    it('loads the portal once the user trusts the certificate, and remembers it in an owner-only file', async () => {
        await desktop.inPortalView((driver) => driver.findElement(By.id('trust')).click());
        await waitFor('the portal page', async () => (await title()) === 'secure portal');
        const file = path.join(user.configHome, 'hollowmere', 'trusted-certificates.json');
        assert.equal(fs.statSync(file).mode & 0o777, 0o600);
        const [stored] = JSON.parse(fs.readFileSync(file, 'utf8'));
        assert.deepEqual([stored.host, stored.fingerprint], ['127.0.0.1', first.fingerprint]);
    });

    it('still trusts it after a relaunch', async () => {
        await desktop.close();
        await start();
        await open(`${secure.url}/`);
        await waitFor('the portal page', async () => (await title()) === 'secure portal');
    });

    it('refuses a different certificate for the trusted host and shows both fingerprints', async () => {
        const before = changed.requests.length;
        await open(`${changed.url}/`);
        const heading = await waitFor('the changed-certificate page', async () => {
            const text = await pageText('h1');
            return text && text.includes('has changed') && text;
        });
        assert.equal(heading, 'The certificate of 127.0.0.1 has changed');
        assert.equal(await pageText('#trusted-fingerprint'), first.fingerprint);
        assert.equal(await pageText('#fingerprint'), second.fingerprint);
        assert.equal(changed.requests.length, before);
        if (shots)
            await desktop.screenshot(path.join(shots, 'portal-certificate-changed.png'), await portalWindow());
    });

    it('shows the engine\'s reason for a port it refuses, and never tries that port again', async () => {
        // Something listens on the port, counting requests: the engine must never reach it.
        const listener = await serveLoopback({ '/': '<title>never shown</title>' }, { port: 6000 }).catch(() => null);
        try {
            const url = 'http://127.0.0.1:6000/';
            await open(url);
            const heading = await waitFor('the blocked-port page', async () => {
                const text = await pageText('h1');
                return text && text.startsWith('Can\'t open') && text;
            });
            assert.equal(heading, `Can't open your portal at ${url}`);
            assert.equal(await pageText('#reason'), 'Not allowed to use restricted network port');
            assert.equal(await pageText('#retry'), null);
            if (shots)
                await desktop.screenshot(path.join(shots, 'portal-blocked-port.png'), await portalWindow());
            // A retry would load the page anew and lose this mark. The page's own clock says when it has stood
            // well past the first retry's delay (2 s).
            await desktop.inPortalView((driver) => driver.executeScript('window.stillHere = true'));
            await waitFor('the page to stand for 10 s', () => desktop.inPortalView((driver) =>
                driver.executeScript('return performance.now() > 10000')), { timeoutMs: 90000, intervalMs: 500 });
            assert.equal(await desktop.inPortalView((driver) => driver.executeScript('return window.stillHere === true')), true);
            assert.equal(await title(), `Can't open your portal at ${url}`);
            if (listener)
                assert.equal(listener.requests.length, 0);
        } finally {
            await listener?.close();
        }
    });

    it('shows our offline page for a stopped server and comes back by itself when it answers again', async () => {
        let server = await serveLoopback({ '/': '<title>plain portal</title><p>Back again</p>' });
        const { port, url } = server;
        await open(`${url}/`);
        await waitFor('the portal page', async () => (await title()) === 'plain portal');
        await server.close();
        await open(`${url}/`);
        const heading = await waitFor('the offline page', () => pageText('h1'));
        assert.equal(heading, `Can't reach your portal at ${url}/`);
        assert.match(await pageText('main'), /The server refused the connection: nothing is answering at this address\./);
        assert.equal(await pageText('#retry'), 'Try again');
        assert.match(await pageText('#countdown'), /^Trying again by itself in \d+ seconds?\.$/);
        if (shots)
            await desktop.screenshot(path.join(shots, 'portal-offline.png'), await portalWindow());

        // "Try again" has the keyboard. While the server stays down each try happens in the background: the
        // page stays as it is, with the reader's place and focus, and its line counts down anew to a longer
        // wait, each second in turn.
        const activeId = () => desktop.inPortalView((driver) => driver.executeScript('return document.activeElement.id'));
        assert.equal(await activeId(), 'retry');
        await desktop.inPortalView((driver) => driver.executeScript(`
            window.stillHere = true;
            const line = document.getElementById('countdown');
            window.countdownSeen = [line.textContent];
            new MutationObserver(() => window.countdownSeen.push(line.textContent))
                .observe(line, {childList: true, characterData: true, subtree: true});`));
        const countdown = /^Trying again by itself in (\d+) seconds?\.$/;
        const seen = await waitFor('a try that finds the server still down', () => desktop.inPortalView((driver) =>
            driver.executeScript('return window.countdownSeen || null')).then((lines) => {
            const distinct = (lines ?? []).filter((line, index) => line !== lines[index - 1]);
            const now = distinct.indexOf('Trying again now.');
            return now >= 0 && distinct.slice(now + 1).some((line) => countdown.test(line)) && distinct;
        }), { timeoutMs: 120000, intervalMs: 200 });
        for (const [index, line] of seen.entries()) {
            const left = line.match(countdown);
            if (!left || index + 1 === seen.length)
                continue;
            const next = Number(left[1]) - 1;
            assert.equal(seen[index + 1], next === 0 ? 'Trying again now.'
                : `Trying again by itself in ${next} ${next === 1 ? 'second' : 'seconds'}.`);
        }
        const anew = Number(seen[seen.indexOf('Trying again now.') + 1].match(countdown)[1]);
        assert.ok(anew >= 4, `the wait grows after a failed try, got ${anew} s`);
        assert.equal(await desktop.inPortalView((driver) => driver.executeScript('return window.stillHere === true')), true);
        assert.equal(await activeId(), 'retry');
        assert.equal(await pageText('h1'), heading);

        // Change address leads to the main window's address form, filled in with the portal's site.
        assert.notEqual(Number(await desktop.xdotool('getactivewindow')), main);
        const shownScreen = () => desktop.driver.executeScript('return document.body.dataset.screen');
        const before = await shownScreen();
        assert.notEqual(before, 'manual');
        await waitFor('the Change address button', () => desktop.inPortalView((driver) =>
            driver.findElement(By.id('change-address')).click().then(() => true)), { timeoutMs: 60000 });
        await waitFor('the main window in front', async () => Number(await desktop.xdotool('getactivewindow')) === main);
        await waitFor('the address form', async () => (await shownScreen()) === 'manual');
        assert.equal(await desktop.driver.findElement(By.id('manual-url')).getAttribute('value'), `${url}/`);
        await desktop.driver.findElement(By.id('manual-back')).click();
        await waitFor('the screen before', async () => (await shownScreen()) === before);
        server = await waitFor('the port again', () => serveLoopback({ '/': '<title>plain portal</title><p>Back again</p>' }, { port }).catch(() => null));
        try {
            await waitFor('the portal to come back by itself', async () => (await title()) === 'plain portal', { timeoutMs: 90000 });
        } finally {
            await server.close();
        }
    });

    it('Cancel on the certificate page goes back, or shows our page with Try again when there is nowhere to go', async () => {
        // Another certificate was trusted for this host above, so the page says this one has changed.
        const certificatePage = () => waitFor('the certificate page', async () => {
            const text = await pageText('h1');
            return text === 'The certificate of 127.0.0.1 has changed' && text;
        });
        const cancel = () => desktop.inPortalView((driver) => driver.findElement(By.id('cancel')).click());

        // A fresh window whose first page is the certificate question: nothing to go back to.
        await desktop.close();
        await start();
        await open(`${declined.url}/`);
        await certificatePage();
        await cancel();
        const heading = await waitFor('our page after Cancel', async () => {
            const text = await pageText('h1');
            return text && text.endsWith('was not opened') && text;
        });
        assert.equal(heading, `Your portal at ${declined.url}/ was not opened`);
        assert.equal(await pageText('#retry'), 'Try again');
        assert.equal(await desktop.inPortalView((driver) => driver.executeScript('return document.activeElement.id')), 'retry');
        if (shots)
            await desktop.screenshot(path.join(shots, 'portal-certificate-declined.png'), await portalWindow());
        await desktop.inPortalView((driver) => driver.findElement(By.id('retry')).click());
        await certificatePage();
        assert.equal(declined.requests.length, 0, 'nothing was loaded from the declined server');

        // A page before it: Cancel returns there.
        const plain = await serveLoopback({ '/': '<title>plain portal</title><p>Before</p>' });
        try {
            await open(`${plain.url}/`);
            await waitFor('the plain page', async () => (await title()) === 'plain portal');
            await open(`${declined.url}/`);
            await certificatePage();
            await cancel();
            await waitFor('the page before', async () => (await title()) === 'plain portal');
        } finally {
            await plain.close();
        }
    });
});
