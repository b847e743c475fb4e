// Bad input, in one session of a user who has an installation on this computer but no saved address: web
// addresses without a scheme, typed into "I have a web address"; a wizard pointed at a folder that exists and
// is not an installation, after every step was filled in; and, in the import monitor, a real drag of a folder
// alone. Each time the user reads the application's own sentence, loses nothing typed, and nothing changes
// on disk that should not.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import webdriver from 'selenium-webdriver';
import { pageControls, startDesktop, waitFor, watchedTexts, watchTexts } from '../window/harness.mjs';
import { makeKitInstallation } from '../window/kit_installation.mjs';
import { journeyShots } from './journey_shots.mjs';

const { By } = webdriver;

const portal = 'http://127.0.0.1:9/family/';

// What the user types in the wizard's full flow, input by input (text fields), and how they leave the choices.
const typed = {
    'instance-path': '~/Documents',
    'archive-root': '~/Pictures/Family archive',
    'server-host': '192.168.1.10',
    'server-user': 'pi',
    'site-url': 'https://photos.example.org/family',
    'net-domain': 'example.org',
    'net-dns-provider': 'dns_cf',
    'net-dns-env': 'CF_Token=abc123',
    'net-wg-port': '51821',
    'net-wg-endpoint': 'home.example.org:51821',
    'admin-user': 'ada',
    'admin-email': 'ada@example.org',
    'admin-password': 'correct-horse-42',
    'admin-password2': 'correct-horse-42',
};
const chosen = { 'app-whatsapp': true, 'app-takeout': false, 'net-wg-enable': true, 'admin-login-enable': true };

describe('journey: bad input', () => {
    let desktop;
    let root;
    let installation;
    const shots = journeyShots(import.meta.url);

    before(async () => {
        // The installation sits where the application looks without being told: the folder hollowmere in
        // the home folder of a user with no saved address.
        root = fs.mkdtempSync(path.join(os.tmpdir(), 'hollowmere-journey-'));
        installation = path.join(root, 'home', 'hollowmere');
        fs.mkdirSync(path.dirname(installation), { recursive: true });
        makeKitInstallation(installation, portal);
        desktop = await startDesktop({
            root,
            openbox: true,
            screen: '1600x1000',
            // git may not reach anywhere: nothing here should clone.
            env: { HOLLOWMERE_HOME: undefined, HOLLOWMERE_SITE_URL: undefined, GIT_CONFIG_GLOBAL: '/dev/null', GIT_CONFIG_NOSYSTEM: '1' },
        });
    });

    after(async () => {
        await desktop?.close();
        if (root)
            fs.rmSync(root, { recursive: true, force: true });
    });

    it('an address without a scheme, a folder that is not an installation, a dropped folder', { timeout: 600000 }, async () => {
        const driver = desktop.driver;
        const { byId, screen, textOf } = pageControls(driver);
        const home = desktop.env.HOME;
        const settings = path.join(desktop.env.XDG_CONFIG_HOME, 'hollowmere/desktop.env');
        const mainWindow = await desktop.mainWindowId();

        await screen('instances');
        await shots.take(desktop, 'instances');

        // "example.com": the address field is a web address field, so the web view itself refuses a text
        // without a scheme, with its own bubble, before anything is sent.
        await byId('manual-choice').click();
        await screen('manual');
        await byId('manual-url').sendKeys('example.com');
        await byId('manual-connect').click();
        assert.deepEqual(await driver.executeScript(`const field = document.getElementById('manual-url');
            return { typeMismatch: field.validity.typeMismatch, focused: document.activeElement === field }`),
        { typeMismatch: true, focused: true });
        await shots.take(desktop, 'manual-refused-by-the-view');
        assert.equal(await textOf('manual-error'), '');
        assert.equal(await driver.executeScript('return document.body.dataset.screen'), 'manual');

        // "example.com:8080" is a complete address to the web view (of a scheme named example.com), so it goes
        // to the back end, whose sentence is shown unchanged, and Connect is usable again.
        await byId('manual-url').sendKeys(':8080');
        await byId('manual-connect').click();
        await driver.wait(async () => (await textOf('manual-error')) !== '', 30000);
        assert.equal(await textOf('manual-error'), 'Enter a complete http:// or https:// address.');
        assert.ok(await byId('manual-connect').isEnabled());
        assert.equal(await byId('manual-url').getAttribute('value'), 'example.com:8080');
        assert.equal(await driver.executeScript('return document.body.dataset.screen'), 'manual');
        assert.ok(!fs.existsSync(settings), 'nothing was saved');
        await shots.take(desktop, 'manual-error');

        // The wizard, every step filled in, pointed at the user's Documents folder.
        await byId('manual-back').click();
        await screen('instances');
        const documents = path.join(home, 'Documents');
        fs.mkdirSync(documents);
        fs.writeFileSync(path.join(documents, 'letter.txt'), 'Dear Ada,\n');
        await byId('new-choice').click();
        await screen('wizard');
        const fill = async (...ids) => {
            for (const id of ids) {
                await byId(id).clear();
                await byId(id).sendKeys(typed[id]);
            }
        };
        const next = async (count) => {
            await byId('wizard-next').click();
            assert.equal(await textOf('setup-error'), '');
            assert.equal(await textOf('step-count'), `Step ${count} of 7`);
        };
        await fill('instance-path');
        await next(2);
        await fill('archive-root');
        await next(3);
        await fill('server-host', 'server-user');
        await next(4);
        await byId('app-takeout').click();
        await next(5);
        await fill('site-url');
        await next(6);
        await fill('net-domain', 'net-dns-provider', 'net-dns-env', 'net-wg-port', 'net-wg-endpoint');
        await next(7);
        await byId('admin-login-enable').click();
        await fill('admin-user', 'admin-email', 'admin-password', 'admin-password2');
        const values = () => driver.executeScript(`
            const [texts, choices] = arguments;
            return {
                texts: Object.fromEntries(texts.map((id) => [id, document.getElementById(id).value])),
                choices: Object.fromEntries(choices.map((id) => [id, document.getElementById(id).checked])),
                acme: document.getElementById('net-acme-mode').value,
            };`, Object.keys(typed), Object.keys(chosen));
        assert.deepEqual(await values(), { texts: typed, choices: chosen, acme: 'dns' });

        await byId('wizard-next').click();
        await driver.wait(async () => (await textOf('setup-error')) !== '', 120000);
        assert.equal(await textOf('setup-error'),
            "That folder already exists and isn't a Hollowmere installation. Choose a different folder.");
        // Every value is still there, the user can go back and change any of them, or finish again.
        assert.deepEqual(await values(), { texts: typed, choices: chosen, acme: 'dns' });
        assert.equal(await textOf('step-count'), 'Step 7 of 7');
        assert.equal(await textOf('wizard-next'), 'Finish setup');
        assert.ok(await byId('wizard-next').isEnabled());
        assert.ok(await byId('wizard-back').isEnabled());
        await shots.take(desktop, 'wizard-folder-error');
        // The folder is as it was, and nothing was recorded.
        assert.deepEqual(fs.readdirSync(documents), ['letter.txt']);
        assert.ok(!fs.existsSync(path.join(home, '.config/hollowmere/home')));
        assert.ok(!fs.existsSync(settings));

        // Back to the first step, which still shows the folder, and out of the wizard.
        for (let step = 6; step >= 1; step--) {
            await byId('wizard-back').click();
            assert.equal(await textOf('step-count'), `Step ${step} of 7`);
        }
        assert.ok(await byId('instance-path').isDisplayed());
        assert.equal(await byId('instance-path').getAttribute('value'), typed['instance-path']);
        await byId('wizard-back').click();
        await screen('instances');

        // The installation's card, its import monitor, and a folder dragged onto it alone.
        await driver.findElement(By.css('#instance-list .card')).click();
        await screen('connected');
        await byId('connected-imports').click();
        await screen('first-import');
        await driver.wait(async () => (await textOf('sink-summary')) === 'Your Sink is ready for its first import.', 60000);
        await watchTexts(driver, { title: 'sink-drop-title', error: 'sink-error' });
        const folder = path.join(desktop.root, 'Desktop', 'Holiday photos');
        fs.mkdirSync(folder, { recursive: true });
        fs.writeFileSync(path.join(folder, 'IMG_0002.jpg'), 'a photo inside the folder\n');
        const main = await desktop.geometry(mainWindow);
        const zone = await driver.executeScript(`
            const box = document.getElementById('sink-drop').getBoundingClientRect();
            return { x: Math.round(box.x + box.width / 2), y: Math.round(box.y + box.height / 2) };`);
        const status = await desktop.dragFiles([folder], { to: { x: main.x + zone.x, y: main.y + zone.y } });
        assert.equal(status, 0, 'the window took the drop');

        const refused = `${folder} is not a file.`;
        const seen = await waitFor('the refusal', async () => {
            const texts = await watchedTexts(driver);
            return texts.error.includes(refused) && texts;
        }, { timeoutMs: 60000 });
        // The monitor's next refresh, within a second, gives the line back to the queue's state: the picture
        // is taken at once, without waiting for the drop zone to settle, as the last of this journey's. Like
        // every journey picture it is not asserted: one that cannot be had is reported, and the journey goes on.
        const moment = String(fs.readdirSync(shots.folder).length + 1).padStart(2, '0');
        const picture = path.join(shots.folder, `${moment}-dropped-folder.png`);
        await desktop.screenshot(picture, mainWindow)
            .catch((error) => process.stderr.write(`No screenshot ${picture}: ${error.message}\n`));
        assert.equal(seen.title[0], '1 file entering the pipeline…');
        await waitFor('the idle drop zone', async () =>
            (await textOf('sink-drop-title')) === 'Drop files into your local pipeline', { timeoutMs: 30000 });
        const settled = await watchedTexts(driver);
        assert.deepEqual(settled.title, ['1 file entering the pipeline…', 'Drop files into your local pipeline']);
        assert.ok(!settled.error.includes('Import worker started. Watching progress…'), `no worker for nothing: ${settled.error}`);
        assert.deepEqual(fs.readdirSync(path.join(installation, 'local/sink/inbox')), []);
        assert.deepEqual(fs.readdirSync(folder), ['IMG_0002.jpg']);
    });
});
