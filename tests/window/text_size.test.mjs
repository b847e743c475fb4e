// The desktop's text size in the real window: when the desktop scales its text (its font resolution, which a
// desktop's settings daemon hands to every application), the page is drawn that much larger, at once and
// again whenever the desktop changes it. The web engine takes the resolution as the pages' base scale, and a
// zoom chosen with Ctrl+plus multiplies it; this keeps anything of ours from scaling a second time.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import { openDesktop } from './harness.mjs';

describe('the desktop text size', () => {
    let settings;

    after(async () => {
        settings?.kill();
    });

    const desktop = openDesktop({ env: { HOLLOWMERE_SITE_URL: undefined, HOLLOWMERE_HOME: undefined } });

    const pageWidth = () => desktop.driver.executeScript('return window.innerWidth');

    it('follows the desktop text scaling, and only once', { timeout: 300000 }, async () => {
        const standard = await pageWidth();
        // The desktop's settings daemon, as a desktop session runs it; it tells running applications of each
        // change, and reads its file again on SIGHUP.
        const file = path.join(desktop.root, 'xsettingsd.conf');
        for (const [xftDpi, scale] of [[147456, 1.5], [122880, 1.25], [98304, 1]]) {
            fs.writeFileSync(file, `Xft/DPI ${xftDpi}\n`);
            if (!settings)
                settings = spawn('/usr/bin/xsettingsd', ['--config', file], { env: desktop.env, stdio: 'ignore' });
            else
                settings.kill('SIGHUP');
            const expected = Math.round(standard / scale);
            await desktop.driver.wait(async () => Math.abs((await pageWidth()) - expected) <= 2, 60000,
                `the page ${expected} CSS px wide with the desktop's text at ${scale}`);
        }
    });
});
