// First run, the demo: nothing saved and nothing installed, so the page welcomes the user; "Explore the demo"
// opens the bundled demo archive in the portal window, every page its home links to loads there with every
// picture, style sheet and request in place, and the button gets its label back.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import webdriver from 'selenium-webdriver';
import { startDesktop, waitFor } from '../window/harness.mjs';
import { journeyShots } from './journey_shots.mjs';

const { By, until } = webdriver;

// What one demo page shows once its scripts have run, and every address it asked for or refers to.
const pageReport = `
    const addresses = new Set(performance.getEntriesByType('resource').map((entry) => entry.name));
    for (const element of document.querySelectorAll('img[src], script[src], link[href]'))
        addresses.add(element.src || element.href);
    return {
        href: location.href,
        signedIn: document.querySelector('[data-signed-in]')?.textContent ?? '',
        badge: document.querySelector('.demo-badge')?.textContent ?? '',
        undrawn: [...document.images].filter((image) => image.getAttribute('src') && !(image.complete && image.naturalWidth > 0)).map((image) => image.src),
        unstyled: [...document.querySelectorAll('link[rel=stylesheet]')].filter((link) => !link.sheet).map((link) => link.href),
        failed: [...performance.getEntriesByType('navigation'), ...performance.getEntriesByType('resource')]
            .filter((entry) => entry.responseStatus !== undefined && entry.responseStatus !== 0 && entry.responseStatus >= 400)
            .map((entry) => entry.responseStatus + ' ' + entry.name),
        addresses: [...addresses].filter((address) => !address.startsWith('data:')),
    };`;

describe('journey: first run, the demo', () => {
    let desktop;
    const shots = journeyShots(import.meta.url);

    before(async () => {
        // Nothing saved and nothing installed: no address or installation handed down from the environment.
        desktop = await startDesktop({
            screen: '1600x1000',
            env: { HOLLOWMERE_SITE_URL: undefined, HOLLOWMERE_HOME: undefined },
        });
    });

    after(async () => {
        await desktop?.close();
    });

    it('welcome, "Explore the demo", every page linked from the demo home in the portal window', { timeout: 600000 }, async () => {
        const driver = desktop.driver;
        const textOf = (selector) => driver.executeScript('return document.querySelector(arguments[0]).textContent', selector);

        await driver.wait(until.elementLocated(By.css('main > section#welcome.screen.active')), 60000);
        assert.equal(await textOf('#welcome-title'), 'Welcome to Hollowmere');
        assert.equal(await textOf('#welcome > p'),
            'Connect this app to an existing private portal, or set up Hollowmere on this computer.');
        assert.equal(await textOf('#welcome .callout strong'), 'See how Hollowmere feels');
        assert.equal(await textOf('#welcome .callout p'), 'Explore a fictional archive before connecting or setting up your own.');
        assert.equal(await textOf('#welcome-manual'), 'Connect to my portal');
        assert.equal(await textOf('#welcome-setup'), 'Set up Hollowmere');
        assert.deepEqual(await desktop.invokeInPage('target_url', {}), { ok: null });
        assert.deepEqual(await desktop.invokeInPage('discover_local_instances', {}), { ok: [] });
        await shots.take(desktop, 'welcome');

        // Every label and state the demo button takes, in order, so the short-lived one is seen too.
        await driver.executeScript(`
            const button = document.querySelector('#welcome [data-open-demo]');
            window.__labels = [button.textContent + (button.disabled ? ' (disabled)' : '')];
            new MutationObserver(() => {
                const seen = button.textContent + (button.disabled ? ' (disabled)' : '');
                if (window.__labels.at(-1) !== seen) window.__labels.push(seen);
            }).observe(button, { childList: true, characterData: true, subtree: true, attributes: true });`);
        const main = await desktop.mainWindowId();
        await driver.findElement(By.css('#welcome [data-open-demo]')).click();
        const portal = await waitFor('the portal window', async () =>
            (await desktop.windowIds()).find((id) => id !== main), { timeoutMs: 60000 });
        const labels = await waitFor('the label back', () => driver.executeScript(
            'return window.__labels.at(-1) === "Explore the demo" && window.__labels'), { timeoutMs: 60000 });
        assert.deepEqual(labels, ['Explore the demo', 'Preparing demo… (disabled)', 'Explore the demo']);
        assert.equal(await textOf('#welcome-error'), '');
        assert.equal(await driver.executeScript('return document.body.dataset.screen'), 'welcome', 'the demo leaves the screen as it was');

        // The portal window shows the demo's home from the demo server on this computer.
        const home = await desktop.inPortalView(async () => {
            await waitFor('the demo home', async () => {
                const report = await driver.executeScript(pageReport);
                return /^http:\/\/127\.0\.0\.1:\d+\/(index\.html)?$/.test(report.href) && report.signedIn.includes('Signed in as Demo owner');
            }, { timeoutMs: 60000 });
            return driver.executeScript(`return {
                origin: location.origin,
                links: [...document.querySelectorAll('a[href]')].map((link) => link.href),
            }`);
        });
        await shots.take(desktop, 'demo-home', portal);

        // Each page the home links to, one after the other in the portal window, as a reader would follow them.
        const pages = [...new Set(home.links.filter((link) => link.startsWith(`${home.origin}/`)).map((link) => link.split('#')[0]))];
        assert.ok(pages.length >= 8, `the home links to the demo's pages: ${pages}`);
        const addresses = new Set();
        await desktop.inPortalView(async () => {
            for (const page of pages) {
                await driver.executeScript('window.__leaving = true; location.assign(arguments[0]);', page);
                const report = await waitFor(`${page} loaded`, async () => {
                    const ready = await driver.executeScript(
                        'return !window.__leaving && document.readyState === "complete" && document.querySelector("[data-signed-in]")?.textContent.includes("Signed in as Demo owner")');
                    return ready && driver.executeScript(pageReport);
                }, { timeoutMs: 60000 });
                assert.equal(report.href, page);
                assert.equal(report.badge, 'Read-only demo', page);
                assert.deepEqual(report.undrawn, [], `${page}: every picture is drawn`);
                assert.deepEqual(report.unstyled, [], `${page}: every style sheet is applied`);
                assert.deepEqual(report.failed, [], `${page}: no request answered with an error`);
                for (const address of report.addresses)
                    addresses.add(address);
                addresses.add(page);
            }
        });
        await shots.take(desktop, 'demo-last-page', portal);

        // Everything the pages asked for comes from the demo server and is there: asked again, each answers.
        const outside = [...addresses].filter((address) => !address.startsWith(`${home.origin}/`));
        assert.deepEqual(outside, [], 'the demo asks nothing of any other server');
        for (const address of addresses) {
            const response = await fetch(address);
            assert.equal(response.status, 200, address);
            assert.ok((await response.arrayBuffer()).byteLength > 0, `${address} is not empty`);
        }
    });
});
