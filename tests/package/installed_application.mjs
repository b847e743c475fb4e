// Run by install.test.sh once the package is installed: starts the installed hollowmere-desktop (found on
// PATH, in HOLLOWMERE_DESKTOP) on a private X server with a scratch HOME and checks it as a dock and a user
// would meet it.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { startDesktop } from '../window/harness.mjs';

const applicationId = 'org.hollowmere.Desktop';
const prefix = path.dirname(path.dirname(process.env.HOLLOWMERE_DESKTOP));
const dataFolder = path.join(prefix, 'share', 'hollowmere-desktop');

const desktopEntryKey = (key) => {
    const entry = fs.readFileSync(path.join(prefix, 'share', 'applications', `${applicationId}.desktop`), 'utf8');
    return entry.match(new RegExp(`^${key}=(.*)$`, 'm'))?.[1];
};

describe('the installed application', () => {
    let desktop;
    before(async () => {
        desktop = await startDesktop();
    });
    after(async () => {
        await desktop?.close();
    });

    it('opens its window with the class the desktop entry names', async () => {
        const window = await desktop.mainWindowId();
        const wmClass = await desktop.x('xprop', '-id', window, 'WM_CLASS');
        const startupWmClass = desktopEntryKey('StartupWMClass');
        assert.equal(startupWmClass, applicationId);
        assert.equal(wmClass.trim(), `WM_CLASS(STRING) = "${startupWmClass}", "${startupWmClass}"`);
    });

    it('serves the demo from its installed data folder', async () => {
        // Beside the installed executable there is no build tree to fall back on.
        assert.equal(fs.existsSync(path.join(prefix, 'bin', 'resources')), false);
        const reply = await desktop.invokeInPage('start_demo');
        assert.match(reply.ok ?? JSON.stringify(reply), /^http:\/\/127\.0\.0\.1:\d+\/$/);
        const page = await fetch(reply.ok);
        assert.equal(page.status, 200);
        assert.equal(await page.text(), fs.readFileSync(path.join(dataFolder, 'demo', 'index.html'), 'utf8'));
    });

    it('hands a second launch over through the socket named after the application id', async () => {
        const socket = path.join(desktop.env.XDG_RUNTIME_DIR, `${applicationId}_si.sock`);
        assert.equal(fs.statSync(socket).isSocket(), true);
        const second = await desktop.launchAgain();
        assert.equal(second.status, 0, second.stderr);
    });
});
