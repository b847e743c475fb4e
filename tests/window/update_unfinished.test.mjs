// An update that was cut off, in the real application under Xvfb: the installation's card and the connected
// screen say "The last update did not finish." with "Finish the update" and "Go back" instead of any "Up to
// date"; "Finish the update" brings the installation to the new version through the update screen.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { openDesktop, pageControls, testGit } from './harness.mjs';
import { makeUpdatableInstallation } from './kit_installation.mjs';

const UNFINISHED = 'The last update did not finish.';

// git's answer, for the commits the test needs to name.
function gitOutput(...args) {
    return execFileSync('git', args, {
        env: { ...process.env, GIT_CONFIG_GLOBAL: '/dev/null', GIT_CONFIG_NOSYSTEM: '1' },
        encoding: 'utf8',
    }).trim();
}

describe('an update that was cut off, in the real window', () => {
    let scratch;
    let installation;
    let repository;
    let newCommit;

    before(async () => {
        scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'hollowmere-unfinished-'));
        ({ repository, installation } = makeUpdatableInstallation(scratch));

        // What an update killed right after it noted itself leaves: the new commit fetched, the record written.
        testGit('-C', installation, 'fetch', '-q');
        const oldCommit = gitOutput('-C', installation, 'rev-parse', 'HEAD');
        newCommit = gitOutput('-C', installation, 'rev-parse', 'origin/main');
        fs.mkdirSync(path.join(installation, 'local/state'), { recursive: true });
        fs.writeFileSync(path.join(installation, 'local/state/desktop-update.json'),
            JSON.stringify({ oldCommit, newCommit, step: 'fast-forward', packages: [] }));

    });

    const desktop = openDesktop(() => ({ env: { ...repository.env, HOLLOWMERE_HOME: installation } }));

    after(async () => {
        if (scratch)
            fs.rmSync(scratch, { recursive: true, force: true });
    });

    it('says so on the card and the connected screen, and finishes', { timeout: 600000 }, async () => {
        const driver = desktop.driver;
        const { byId, screen, textOf } = pageControls(driver);
        const visible = (id) => driver.executeScript('return !document.getElementById(arguments[0]).closest("[hidden]")', id);
        const shots = process.env.HOLLOWMERE_PAGE_SHOTS ?? path.join(os.tmpdir(), 'hollowmere-page-shots');
        fs.mkdirSync(shots, { recursive: true });

        await screen('instances');
        const cardRow = () => driver.executeScript(
            'const row = document.querySelector("#instance-list .card-unfinished");' +
            'return row ? [...row.children].map((child) => child.textContent) : null');
        await driver.wait(async () => (await cardRow()) !== null, 120000);
        assert.deepEqual(await cardRow(), [UNFINISHED, 'Finish the update', 'Go back']);
        await desktop.screenshot(path.join(shots, 'update-unfinished-card.png'));

        await driver.executeScript('document.querySelector("#instance-list .card").click()');
        await screen('connected');
        await driver.wait(async () => await visible('connected-update-finish'), 120000);
        assert.equal(await textOf('connected-update-badge'), UNFINISHED);
        assert.ok(await visible('connected-update-undo'));
        assert.equal(await visible('connected-update-now'), false);
        assert.equal(await visible('connected-update-check'), false);
        await desktop.screenshot(path.join(shots, 'update-unfinished-connected.png'));

        await byId('connected-update-finish').click();
        await screen('updating');
        await driver.wait(async () => (await textOf('update-outcome')) === 'Your installation is up to date.', 300000);
        assert.equal(await textOf('update-error'), '');
        assert.equal(gitOutput('-C', installation, 'rev-parse', 'HEAD'), newCommit);
        assert.equal(fs.existsSync(path.join(installation, 'local/state/desktop-update.json')), false);

        await byId('update-back').click();
        await screen('connected');
        await driver.wait(async () => await visible('connected-update-check'), 120000);
        assert.equal(await visible('connected-update-finish'), false);
    });
});
