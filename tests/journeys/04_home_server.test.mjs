// Home server: the wizard's full flow against a real sshd on 127.0.0.1, with the portal login asked for and
// the password left blank, so the server's login script chooses one. The done screen shows that login once;
// the desktop settings file holds the portal address; the installation's settings and DNS credentials are
// owner-only; and no file of either side (the user's folders on this computer, the server account's) holds
// the password the user was shown. Real git, python3, the reference kit's tools and ssh throughout.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import webdriver from 'selenium-webdriver';
import { kitGatedTools, makeKitRepository, pageControls, startDesktop } from '../window/harness.mjs';
import { journeyShots } from './journey_shots.mjs';
import { startLoopbackSshd } from './loopback_sshd.mjs';

const { By, until } = webdriver;

// The running application's web engine may remove a cache file between the listing and the read.
function readIfThere(file) {
    try {
        return fs.readFileSync(file);
    } catch (error) {
        if (error.code === 'ENOENT')
            return Buffer.alloc(0);
        throw error;
    }
}

// Every regular file below `folder` whose bytes contain `needle`.
function filesContaining(folder, needle) {
    const found = [];
    const bytes = Buffer.from(needle);
    const visit = (current) => {
        for (const entry of fs.readdirSync(current, { withFileTypes: true })) {
            const file = path.join(current, entry.name);
            if (entry.isDirectory())
                visit(file);
            else if (entry.isFile() && readIfThere(file).includes(bytes))
                found.push(file);
        }
    };
    visit(folder);
    return found;
}

describe('journey: home server with a portal login', () => {
    let desktop;
    let scratch;
    let sshd;
    let installation;
    let gate;
    const shots = journeyShots(import.meta.url);

    before(async () => {
        scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'hollowmere-journey-'));
        const setup = makeKitRepository(scratch);
        sshd = await startLoopbackSshd(path.join(scratch, 'sshd'));
        gate = path.join(scratch, 'gate');
        fs.mkdirSync(gate);
        // All the gated tools but the background jobs pass at once, so the picture of the live progress shows
        // the server already checked.
        for (const tool of kitGatedTools.filter((tool) => tool !== 'launch-agents'))
            fs.writeFileSync(path.join(gate, tool), '');
        desktop = await startDesktop({
            openbox: true,
            screen: '1600x1000',
            // The application's ssh is the wrapper that reaches the loopback server.
            env: { ...setup.env, PATH: sshd.path, HOLLOWMERE_KIT_STEP_GATE: gate },
        });
        installation = path.join(desktop.env.HOME, 'Hollowmere');
    });

    after(async () => {
        await desktop?.close();
        await sshd?.stop();
        if (scratch)
            fs.rmSync(scratch, { recursive: true, force: true });
    });

    it('the full flow with the login box checked and a blank password; the login shown once and kept nowhere', { timeout: 840000 }, async () => {
        const driver = desktop.driver;
        const { byId, screen, textOf } = pageControls(driver);
        const next = async (count) => {
            await byId('wizard-next').click();
            assert.equal(await textOf('setup-error'), '');
            assert.equal(await textOf('step-count'), `Step ${count} of 7`);
        };

        // Steps 1 and 2 with the folders the wizard offers.
        await screen('welcome');
        await byId('welcome-setup').click();
        await screen('wizard');
        assert.equal(await byId('instance-path').getAttribute('value'), '~/Hollowmere');
        await next(2);
        assert.equal(await byId('archive-root').getAttribute('value'), '~/Archivo_Ordenado');
        await next(3);

        // The home server: the loopback sshd, logged into as this user with a key.
        await byId('server-host').sendKeys('127.0.0.1');
        await byId('server-user').sendKeys(sshd.user);
        await shots.take(desktop, 'wizard-server');
        await next(4);
        await next(5);
        assert.equal(await textOf('suggested-url'), 'http://127.0.0.1');
        await next(6);

        // The network: a domain and DNS credentials, which go to an owner-only file.
        await byId('net-domain').sendKeys('archive.example.org');
        await byId('net-dns-provider').sendKeys('dns_cf');
        await byId('net-dns-env').sendKeys('CF_Token=journey-token-1234');
        await shots.take(desktop, 'wizard-network');
        await next(7);
        assert.equal(await textOf('wizard-next'), 'Finish setup');

        // The login: asked for, with the password left blank for the server to choose.
        await byId('admin-login-enable').click();
        assert.ok(await byId('admin-login-fields').isDisplayed());
        assert.equal(await byId('admin-user').getAttribute('value'), 'admin');
        await byId('admin-email').sendKeys('admin@example.org');
        assert.equal(await byId('admin-password').getAttribute('value'), '');
        await shots.take(desktop, 'wizard-login');

        // Finish: the steps follow the setup; the background jobs wait at their gate with the server checked.
        await byId('wizard-next').click();
        const progress = () => driver.executeScript(`return {
            steps: [...document.querySelectorAll('#setup-steps > li')].map((row) => row.dataset.state + ' ' + row.children[1].textContent),
            output: document.getElementById('setup-output').textContent,
            finish: document.getElementById('wizard-next').textContent,
        }`);
        // The tool's two lines come on two streams, read apart: the picture waits for both.
        await driver.wait(async () => (await progress()).output.includes('launch-agents: still working'), 540000);
        assert.deepEqual(await progress(), {
            steps: [
                'done Downloading Hollowmere',
                'done Creating the Python environment',
                'done Installing Python packages',
                'done Preparing private folders',
                'done Creating the database',
                'done Writing the site configuration',
                'done Checking the home server',
                'done Installing recommended apps',
                'running Starting the background jobs',
                'waiting Setting up the portal login',
            ],
            output: 'launch-agents: working\nlaunch-agents: still working',
            finish: 'Preparing Hollowmere...',
        });
        await shots.take(desktop, 'wizard-progress');
        fs.writeFileSync(path.join(gate, 'launch-agents'), '');

        // Done: everything worked, and the login the server made is shown.
        await driver.wait(until.elementLocated(By.css('#done.active, #setup-error:not(:empty)')), 240000);
        assert.equal(await textOf('setup-error'), '', 'setup failed');
        await screen('done');
        assert.equal(await textOf('done-detail'), 'Everything is installed and configured.');
        assert.ok(!(await byId('done-warnings').isDisplayed()));
        assert.ok(!(await byId('done-local-hint').isDisplayed()));
        assert.ok(await byId('done-credentials').isDisplayed());
        const lines = await driver.executeScript(
            `return [...document.getElementById('done-credentials').children].map((line) => line.textContent)`);
        assert.equal(lines.length, 3, JSON.stringify(lines));
        assert.deepEqual(lines.slice(0, 2), ["Save this login now -- it's shown only once:", 'Username: admin']);
        const password = lines[2].match(/^Password: ([A-Za-z0-9]{20})$/)?.[1];
        assert.ok(password, `a password the server chose: ${lines[2]}`);
        await shots.take(desktop, 'done-credentials');

        // Shown once: the done screen holds it in that one line, and the setup's progress never showed it.
        const pageText = await driver.executeScript('return document.body.innerText');
        assert.equal(pageText.split(password).length - 1, 1, 'the password appears once on the page');
        const snapshot = await desktop.invokeInPage('task_progress');
        assert.ok(!JSON.stringify(snapshot).includes(password), 'the progress output hides the password');

        // The password is the one the server's login was made with (the login script keeps its digest).
        const users = fs.readFileSync(path.join(sshd.home, '.hollowmere-authelia/users_database.yml'), 'utf8');
        assert.ok(users.includes(`password: "sha256:${createHash('sha256').update(password).digest('hex')}"`), users);

        // The desktop opens the new portal's address from now on.
        assert.equal(fs.readFileSync(path.join(desktop.env.XDG_CONFIG_HOME, 'hollowmere/desktop.env'), 'utf8'),
            'SITE_URL=http://127.0.0.1/\n');
        assert.deepEqual(await desktop.invokeInPage('target_url'), { ok: 'http://127.0.0.1/' });

        // The installation's settings and DNS credentials are the user's alone.
        const siteEnv = path.join(installation, 'config/site.env');
        const dnsEnv = path.join(installation, 'secrets/dns_env');
        assert.equal(fs.statSync(siteEnv).mode & 0o777, 0o600);
        assert.equal(fs.statSync(dnsEnv).mode & 0o777, 0o600);
        assert.ok(fs.readFileSync(siteEnv, 'utf8').split('\n').includes('SITE_URL=http://127.0.0.1/'));
        assert.equal(fs.readFileSync(dnsEnv, 'utf8'), 'CF_Token=journey-token-1234\n');

        // Nothing on either side keeps the password: not the user's home and settings folders here (the whole
        // private root of the desktop), not the server account's home, not the server's own folder.
        assert.deepEqual(filesContaining(desktop.root, password), []);
        assert.deepEqual(filesContaining(sshd.home, password), []);
        assert.deepEqual(filesContaining(path.join(scratch, 'sshd'), password), []);
    });
});
