// Spell checking in the portal window's text fields, with openbox managing the windows and the
// accessibility bus on: in an English (United States) desktop, a misspelled word's context menu offers the
// engine's own suggestions from the installed dictionary.
import assert from 'node:assert/strict';
import path from 'node:path';
import { after, before, describe, it } from 'node:test';
import webdriver from 'selenium-webdriver';
import { accessibleTexts, openDesktop, serveLoopback, waitFor } from './harness.mjs';

const { By } = webdriver;
const shots = process.env.HOLLOWMERE_PORTAL_SHOTS;

describe('portal window spell checking', () => {
    let portal;
    let main;

    const shownTexts = () => accessibleTexts(desktop);

    before(async () => {
        portal = await serveLoopback({ '/': '<!doctype html><title>notes</title><textarea id="notes" rows="4" cols="40">Thiss is a note</textarea>' });
    });

    const desktop = openDesktop(() => ({ openbox: true, screen: '1600x1000', env: { LANG: 'en_US.UTF-8', LANGUAGE: undefined, LC_ALL: undefined, LC_MESSAGES: undefined, NO_AT_BRIDGE: undefined } }));

    before(async () => {
        main = await desktop.mainWindowId();
        assert.deepEqual(await desktop.invokeInPage('open_portal', { url: `${portal.url}/` }), { ok: null });
    });

    after(async () => {
        await portal?.close();
    });

    it('offers the dictionary\'s suggestions for a misspelled word in its context menu', async () => {
        const box = await desktop.inPortalView(async (driver) => {
            const field = await waitFor('the text field', () => driver.findElements(By.id('notes')).then((found) => found[0]));
            await field.click();
            return field.getRect();
        });
        const window = await waitFor('the portal window', async () => (await desktop.windowIds()).find((id) => id !== main));
        const origin = await desktop.geometry(window);
        // On the first word, "Thiss".
        await desktop.xdotool('mousemove', '--sync', Math.round(origin.x + box.x + 18), Math.round(origin.y + box.y + 12));
        await desktop.xdotool('click', '3');
        await waitFor('the suggestions', async () => (await shownTexts()).includes('This'), { timeoutMs: 60000, intervalMs: 250 });
        if (shots)
            await desktop.screenshotScreen(path.join(shots, 'portal-spelling.png'));
        await desktop.xdotool('key', 'Escape');
    });
});
