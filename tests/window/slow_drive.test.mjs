// A drive that is slow to list its top folder (a phone, a stalled network share) in the real window under
// Xvfb: a FUSE file system mounted under /media/<user>/ whose top-folder listing waits until the test lets
// it go. While the application's camera-folder check waits on it, the window answers at once; once the
// listing comes, the drive is offered. One that goes away while its listing waits is never offered, and the
// application lives through it all. Skipped where a FUSE file system cannot be mounted.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { performance } from 'node:perf_hooks';
import readline from 'node:readline';
import { after, before, describe, it } from 'node:test';
import webdriver from 'selenium-webdriver';
import { openDesktop, pageControls } from './harness.mjs';
import { makeKitInstallation } from './kit_installation.mjs';

const { By } = webdriver;
const portal = 'http://127.0.0.1:9/family/';
const media = path.join('/media', os.userInfo().username);
const python = '/usr/bin/python3';
const mounted = (folder) => fs.readFileSync('/proc/self/mounts', 'utf8').split('\n').some((line) => line.split(' ')[1] === folder);

// A drive whose top folder holds an empty DCIM and whose listing of it waits for release().
class StallingDrive {
    constructor(label) {
        this.label = label;
        this.folder = path.join(media, label);
    }

    async insert() {
        fs.mkdirSync(this.folder, { recursive: true });
        this.process = spawn(python, [path.join(import.meta.dirname, 'stalling_drive.py'), this.folder, '-f'],
            { stdio: ['pipe', 'pipe', 'inherit'] });
        this.said = readline.createInterface({ input: this.process.stdout })[Symbol.asyncIterator]();
        assert.equal(await this.next(), 'ready');
    }

    async next() {
        return (await this.said.next()).value;
    }

    release() {
        if (this.process?.exitCode === null && this.process.stdin.writable)
            this.process.stdin.write('release\n');
    }

    // Pulled out: the mount goes away at once, even while a listing waits on it.
    pull() {
        execFileSync('umount', ['-l', this.folder]);
    }

    remove() {
        if (this.process?.exitCode === null)
            this.process.kill('SIGKILL');
        if (mounted(this.folder))
            execFileSync('umount', ['-l', this.folder]);
        fs.rmSync(this.folder, { recursive: true, force: true });
    }
}

// Whether this machine lets the test mount a FUSE file system of its own, and why not.
function fuseRefusal() {
    if (process.getuid() !== 0)
        return 'mounting needs root';
    if (!fs.existsSync('/dev/fuse'))
        return 'there is no /dev/fuse';
    try {
        execFileSync(python, ['-c', 'import fuse'], { stdio: 'ignore' });
    } catch {
        return "Debian's python3-fuse is not installed";
    }
    return null;
}

const refusal = fuseRefusal();

describe('a drive that is slow to list', { skip: refusal ? `Skipped: ${refusal}.` : false }, () => {
    let scratch;
    let installation;
    const drives = [];

    before(async () => {
        scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'hollowmere-slow-drive-'));
        installation = path.join(scratch, 'Hollowmere');
        makeKitInstallation(installation, portal);
    });

    after(async () => {
        for (const drive of drives)
            drive.release();
    });

    const desktop = openDesktop(() => ({ env: { HOLLOWMERE_HOME: installation, HOLLOWMERE_SITE_URL: portal } }));

    after(async () => {
        for (const drive of drives)
            drive.remove();
        if (scratch)
            fs.rmSync(scratch, { recursive: true, force: true });
    });

    it('answers while a drive holds its listing, offers it once listed, and never one pulled meanwhile', { timeout: 300000 }, async () => {
        const driver = desktop.driver;
        const { screen } = pageControls(driver);
        // The card watch starts once the main page has loaded; the import monitor shows what it offers.
        await screen('connected');
        await driver.findElement(By.id('connected-imports')).click();
        await screen('first-import');
        const offered = async () => (await desktop.invokeInPage('card_offers', { instancePath: installation })).ok
            .map((card) => card.volumePath).sort();

        const phone = new StallingDrive('SLOWPHONE');
        drives.push(phone);
        await phone.insert();
        // The application's camera-folder check is now inside the listing, and stays there until released.
        assert.equal(await phone.next(), 'held');
        const trips = [];
        for (let trip = 0; trip < 3; trip++) {
            const started = performance.now();
            // A frozen window would never answer while the listing is held: the bound only ends the wait.
            const answered = await Promise.race([
                driver.executeScript('return document.title.length >= 0'),
                new Promise((resolve) => setTimeout(() => resolve('no answer within 20 s'), 20000)),
            ]);
            assert.equal(answered, true, 'the window did not answer while the listing was held');
            trips.push(performance.now() - started);
        }
        assert.ok(Math.min(...trips) < 500, `the window took ${trips.map(Math.round).join(', ')} ms to answer`);
        assert.deepEqual(await offered(), [], 'offered before its listing came');

        phone.release();
        await driver.wait(async () => (await offered()).includes(phone.folder), 60000, 'the phone to be offered');

        // A share pulled while its listing waits: the listing's late answer offers nothing. The next drive is
        // the sentinel: the volume monitor reports the share's removal before the card's arrival, so once the
        // card is offered the share's check has been called off.
        const share = new StallingDrive('SLOWSHARE');
        drives.push(share);
        await share.insert();
        assert.equal(await share.next(), 'held');
        share.pull();
        share.release();
        const card = new StallingDrive('QUICKCARD');
        drives.push(card);
        await card.insert();
        card.release();
        await driver.wait(async () => (await offered()).includes(card.folder), 60000, 'the quick card to be offered');
        assert.deepEqual(await offered(), [phone.folder, card.folder].sort());
        assert.equal(await driver.executeScript('return 1 + 1'), 2, 'the application ended');
    });
});
