// Camera cards in the real application under Xvfb: real ext2 images on loop devices, mounted under
// /media/<user>/<label> after the application started, as a desktop mounts an inserted card. GIO's volume
// monitor reports them; the monitor offers each card, imports only its new files into a reference-kit
// installation's Sink, offers nothing new the second time, ejects it, and tells of a card pulled mid-import,
// whose next insertion finishes the rest. Skipped where mounting is not allowed.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { after, before, describe, it } from 'node:test';
import webdriver from 'selenium-webdriver';
import { openDesktop, pageControls, startNotificationService, waitFor } from './harness.mjs';
import { makeKitInstallation } from './kit_installation.mjs';

const { By } = webdriver;
const portal = 'http://127.0.0.1:9/family/';
const media = path.join('/media', os.userInfo().username);

const run = (command, ...args) => execFileSync(command, args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] }).trim();
const mounted = (folder) => fs.readFileSync('/proc/self/mounts', 'utf8').split('\n').some((line) => line.split(' ')[1] === folder);

// Bytes that differ per file, so that every file has its own content and size.
function content(size, seed) {
    const bytes = Buffer.alloc(size);
    for (let i = 0; i < size; i++)
        bytes[i] = (i * 31 + seed) & 0xff;
    return bytes;
}

// A card: a file system image made from a folder, inserted by attaching it to a loop device and mounting it.
class Card {
    constructor(scratch, label, files) {
        this.label = label;
        this.folder = path.join(media, label);
        const tree = path.join(scratch, `${label}-tree`);
        for (const [name, size, minute] of files) {
            const file = path.join(tree, name);
            fs.mkdirSync(path.dirname(file), { recursive: true });
            fs.writeFileSync(file, content(size, minute));
            const time = new Date(Date.UTC(2026, 5, 1, 9, minute));
            fs.utimesSync(file, time, time);
        }
        this.image = path.join(scratch, `${label}.img`);
        fs.writeFileSync(this.image, '');
        fs.truncateSync(this.image, 16 * 1024 * 1024);
        run('mkfs.ext2', '-q', '-L', label, '-d', tree, this.image);
    }

    insert() {
        this.loop = run('losetup', '--find', '--show', this.image);
        fs.mkdirSync(this.folder, { recursive: true });
        run('mount', '-o', 'nosuid,nodev', this.loop, this.folder);
    }

    // Pulled out: the mount goes away at once, even with a file still open on it.
    pull() {
        run('umount', '-l', this.folder);
    }

    release() {
        if (mounted(this.folder))
            run('umount', '-l', this.folder);
        if (this.loop) {
            try {
                run('losetup', '-d', this.loop);
            } catch {
                // Still held by the file system's last user; the loop device is freed when that ends.
            }
            this.loop = null;
        }
    }
}

// Whether this machine lets the test mount a file system image, and why not.
function mountingRefusal() {
    if (process.getuid() !== 0)
        return 'mounting needs root';
    const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'hollowmere-mount-probe-'));
    try {
        const card = new Card(scratch, 'HMPROBE', [['DCIM/A.JPG', 10, 1]]);
        card.insert();
        card.release();
        fs.rmdirSync(card.folder);
        return null;
    } catch (error) {
        return `a loop-mounted ext2 image could not be made or mounted: ${String(error.stderr ?? error.message).trim()}`;
    } finally {
        fs.rmSync(scratch, { recursive: true, force: true });
    }
}

const refusal = mountingRefusal();

describe('camera cards in the real window', { skip: refusal ? `Skipped: ${refusal}.` : false }, () => {
    let scratch;
    let installation;
    const cards = [];

    before(async () => {
        scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'hollowmere-cards-'));
        installation = path.join(scratch, 'Hollowmere');
        makeKitInstallation(installation, portal);
    });

    const desktop = openDesktop(() => ({ env: { HOLLOWMERE_HOME: installation, HOLLOWMERE_SITE_URL: portal } }));

    after(async () => {
        for (const card of cards) {
            card.release();
            fs.rmSync(card.folder, { recursive: true, force: true });
        }
        if (scratch)
            fs.rmSync(scratch, { recursive: true, force: true });
    });

    it('offers a card, imports only what is new, offers nothing new again, ejects; a pulled card resumes', { timeout: 600000 }, async () => {
        const driver = desktop.driver;
        const { screen } = pageControls(driver);
        const shots = process.env.HOLLOWMERE_PAGE_SHOTS ?? path.join(os.tmpdir(), 'hollowmere-page-shots');
        fs.mkdirSync(shots, { recursive: true });
        const cardText = () => driver.executeScript(
            `return document.querySelector('#card-offers .card-offer-text')?.textContent ?? null`);
        const waitForCardText = (text) => driver.wait(async () => (await cardText()) === text, 120000,
            `the card to read "${text}"`).catch(async (error) => {
            throw new Error(`${error.message}; it reads ${JSON.stringify(await cardText())}`);
        });
        const press = async (label) => {
            const button = await driver.wait(async () => (await driver.findElements(
                By.xpath(`//ul[@id="card-offers"]//button[normalize-space()="${label}"]`)))[0], 60000);
            await button.click();
        };
        // The kit's worker moves files on from the Sink into the archive; between them they hold every copy.
        const arrived = () => ['local/sink/inbox', 'local/archive/files']
            .flatMap((folder) => fs.existsSync(path.join(installation, folder)) ? fs.readdirSync(path.join(installation, folder)) : [])
            .filter((name) => !name.startsWith('.'))
            .sort();
        // Steps and bars ease into a new state; a screenshot should show where they arrive.
        const settle = () => driver.sleep(600);

        await screen('connected');
        await driver.findElement(By.id('connected-imports')).click();
        await screen('first-import');

        // A camera's card: RAW and JPEG pairs, a sidecar, a video, and the caches that are never imported.
        const camera = new Card(scratch, 'EOS_DIGITAL', [
            ['DCIM/100CANON/IMG_0001.CR3', 30000, 1],
            ['DCIM/100CANON/IMG_0001.JPG', 12000, 1],
            ['DCIM/100CANON/IMG_0001.xmp', 900, 1],
            ['DCIM/100CANON/MVI_0002.MP4', 50000, 2],
            ['DCIM/100CANON/.thumbnails/IMG_0001.JPG', 500, 1],
            ['DCIM/100CANON/._IMG_0001.JPG', 400, 1],
            ['MISC/AUTPRINT.MRK', 100, 0],
        ]);
        cards.push(camera);
        camera.insert();
        await waitForCardText('EOS_DIGITAL: 4 photos and videos, 4 new');
        await settle();
        await desktop.screenshot(path.join(shots, 'cards-webkit-offered.png'));

        await press('Import 4 new');
        await waitForCardText('All 4 are copied. You can remove EOS_DIGITAL.');
        assert.equal(await driver.findElement(By.css('#sink-status')).getText(), 'All 4 are copied. You can remove EOS_DIGITAL.');
        await waitFor('the four files in the Sink or the archive', () => arrived().length === 4, { timeoutMs: 120000 });
        assert.deepEqual(arrived(), ['IMG_0001.CR3', 'IMG_0001.JPG', 'IMG_0001.xmp', 'MVI_0002.MP4']);
        await settle();
        await desktop.screenshot(path.join(shots, 'cards-webkit-safe-to-remove.png'));

        await press('Eject');
        await waitFor('the card to be unmounted', () => !mounted(camera.folder), { timeoutMs: 60000 });
        await driver.wait(async () => (await cardText()) === null, 60000, 'the ejected card to leave the monitor');
        camera.release();

        // The same card again: everything on it is in the archive already.
        camera.insert();
        await waitForCardText('EOS_DIGITAL: 4 photos and videos, 0 new');
        assert.deepEqual(
            await driver.executeScript(`return [...document.querySelectorAll('#card-offers button')].map((b) => b.textContent)`),
            ['Not now']);
        await press('Not now');
        await driver.wait(async () => (await cardText()) === null, 60000, 'the card to be put away');
        camera.release();

        // A phone pulled out while the import holds its second file open: that file still arrives whole, the
        // third cannot, and the monitor says so.
        const phone = new Card(scratch, 'PHONE', [
            ['DCIM/Camera/PXL_0001.jpg', 20000, 1],
            ['DCIM/Camera/PXL_0002.jpg', 21000, 2],
            ['DCIM/Camera/PXL_0003.mp4', 22000, 3],
        ]);
        cards.push(phone);
        phone.insert();
        await waitForCardText('PHONE: 3 photos and videos, 3 new');
        const holder = spawn('python3', [path.join(import.meta.dirname, 'hold_open.py'), phone.folder, 'PXL_0002.jpg'],
            { stdio: ['pipe', 'pipe', 'inherit'] });
        const said = readline.createInterface({ input: holder.stdout })[Symbol.asyncIterator]();
        try {
            assert.equal((await said.next()).value, 'ready');
            await press('Import 3 new');
            assert.equal((await said.next()).value, 'held');
            phone.pull();
            holder.stdin.write('release\n');
            await waitForCardText('PHONE was removed before the import finished: 2 of 3 copied. Connect it again to continue.');
        } finally {
            holder.kill();
        }
        phone.release();

        // Connected again: only the file that did not arrive is new.
        phone.insert();
        await waitForCardText('PHONE: 3 photos and videos, 1 new');
        await press('Import 1 new');
        await waitForCardText('All 1 are copied. You can remove PHONE.');
        await waitFor('every file in the Sink or the archive', () => arrived().length === 7, { timeoutMs: 120000 });
        assert.deepEqual(arrived(), ['IMG_0001.CR3', 'IMG_0001.JPG', 'IMG_0001.xmp', 'MVI_0002.MP4',
            'PXL_0001.jpg', 'PXL_0002.jpg', 'PXL_0003.mp4']);
        // Nothing was ever written to a card.
        assert.deepEqual(fs.readdirSync(path.join(phone.folder, 'DCIM/Camera')).sort(), ['PXL_0001.jpg', 'PXL_0002.jpg', 'PXL_0003.mp4']);

        // The desktop offering Hollowmere for a card it mounted launches it with the card's folder: the running
        // copy takes the launch over and opens the monitor on that card, from whichever screen shows.
        await driver.findElement(By.id('sink-back')).click();
        await screen('connected');
        const launch = await desktop.launchAgain([phone.folder]);
        assert.equal(launch.status, 0, launch.stderr);
        await screen('first-import');
        await waitForCardText('PHONE: 3 photos and videos, 0 new');
    });
});

describe('a card noticed while the window is minimised', { skip: refusal ? `Skipped: ${refusal}.` : false }, () => {
    let service;
    let scratch;
    let installation;
    let card;

    before(async () => {
        scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'hollowmere-cards-notice-'));
        installation = path.join(scratch, 'Hollowmere');
        makeKitInstallation(installation, portal);
    });

    after(async () => {
        service?.stop();
    });

    const desktop = openDesktop(() => ({ openbox: true, env: { HOLLOWMERE_HOME: installation, HOLLOWMERE_SITE_URL: portal } }));

    before(async () => {
        service = await startNotificationService(desktop);
    });

    after(async () => {
        card?.release();
        if (card)
            fs.rmSync(card.folder, { recursive: true, force: true });
        if (scratch)
            fs.rmSync(scratch, { recursive: true, force: true });
    });

    it('one desktop notification says what is new; clicking it opens the monitor on the card', { timeout: 300000 }, async () => {
        const driver = desktop.driver;
        const { screen } = pageControls(driver);
        await screen('connected');
        const main = await desktop.mainWindowId();
        await desktop.xdotool('windowminimize', '--sync', main);
        await waitFor('the focus gone', async () => (await driver.executeScript('return document.hasFocus()')) === false);

        card = new Card(scratch, 'NOTICED', [['DCIM/100NIKON/DSC_0001.NEF', 4000, 1], ['DCIM/100NIKON/DSC_0002.JPG', 3000, 2]]);
        card.insert();
        const [notice] = await waitFor('the notification', () => service.shown.length && service.shown, { timeoutMs: 120000 });
        assert.equal(notice.body, 'NOTICED: 2 photos and videos, 2 new');

        service.activate(notice.id);
        await screen('first-import');
        await waitFor('the card on the monitor, its first button focused', () => driver.executeScript(
            `return document.querySelector('#card-offers .card-offer-text')?.textContent === arguments[0] &&
                    document.activeElement?.textContent === 'Import 2 new'`, 'NOTICED: 2 photos and videos, 2 new'),
            { timeoutMs: 60000 });
        await waitFor('the main window in front', async () => Number(await desktop.xdotool('getactivewindow')) === main);
        assert.equal(service.shown.length, 1);
    });
});
