// WebDriver on the application's page: WebKitWebDriver starts $HOLLOWMERE_DESKTOP with the one argument
// --automation and sets WEBKIT_INSPECTOR_SERVER, so the application allows automation and hands the driver its
// main window's view. `desktop.driver` is a selenium WebDriver on the application's own page (executeScript
// runs in the page's world, where window.__HOLLOWMERE__ lives).
//
// Helpers on the desktop:
//   invokeInPage(command, args)  calls window.__HOLLOWMERE__.invoke in the page; answers {ok: value} or
//                                {error: text, errorType: 'string' | 'Error' | typeof}.
//   waitForPage()                waits until the page is loaded and the page API is present.
//   inPortalView(work)           runs work(driver) with the WebDriver switched to the portal window's view
//                                (waiting for it to exist), then switches back to the main page.
import webdriver from 'selenium-webdriver';
import httpClient from 'selenium-webdriver/http/index.js';
import { desktopBinary } from './binaries.mjs';
import { waitFor } from './polling.mjs';

// Waits until WebKitWebDriver on `port` answers.
export function waitForDriver(port) {
    return waitFor('WebKitWebDriver', async () => (await fetch(`http://127.0.0.1:${port}/status`)).ok, { timeoutMs: 60000 });
}

// A WebDriver session whose browser is the application, started by the driver on `port`.
export async function openSession(port) {
    const capabilities = new webdriver.Capabilities();
    capabilities.set('webkitgtk:browserOptions', { binary: desktopBinary(), args: ['--automation'] });
    const executor = new httpClient.Executor(new httpClient.HttpClient(`http://127.0.0.1:${port}`));
    const driver = await webdriver.WebDriver.createSession(executor, capabilities);
    await driver.manage().setTimeouts({ script: 120000 });
    return driver;
}

// The desktop's page helpers, on `desktop.driver`.
export function pageHelpers({ desktop }) {
    return {
        async waitForPage() {
            await waitFor('the page API', () =>
                desktop.driver.executeScript(
                    'return document.readyState === "complete" && typeof window.__HOLLOWMERE__ === "object"'),
                { timeoutMs: 60000 });
        },
        async invokeInPage(command, args) {
            return desktop.driver.executeAsyncScript(
                `const [command, args, done] = arguments;
                 const describe = (reason) => typeof reason === 'string' ? 'string'
                     : reason instanceof Error ? 'Error' : typeof reason;
                 window.__HOLLOWMERE__.invoke(command, args).then(
                     (value) => done({ok: value === undefined ? '<undefined>' : value}),
                     (reason) => done({error: typeof reason === 'string' ? reason : String(reason && reason.message),
                                       errorType: describe(reason)}));`,
                command,
                args,
            );
        },
        async inPortalView(work) {
            const { driver } = desktop;
            const main = await driver.getWindowHandle();
            const portal = await waitFor('the portal view', async () =>
                (await driver.getAllWindowHandles()).find((handle) => handle !== main));
            await driver.switchTo().window(portal);
            try {
                return await work(driver);
            } finally {
                await driver.switchTo().window(main);
            }
        },
    };
}

// Records every text the page elements take, in order, so short-lived ones are seen too:
// `key` → element id. watchedTexts(driver) answers {key: [texts...]}.
export function watchTexts(driver, elements) {
    return driver.executeScript(`
        window.__seen = {};
        for (const [key, id] of Object.entries(arguments[0])) {
            const element = document.getElementById(id);
            const list = window.__seen[key] = [];
            new MutationObserver(() => {
                if (list.at(-1) !== element.textContent) list.push(element.textContent);
            }).observe(element, { childList: true, characterData: true, subtree: true });
        }`, elements);
}
export const watchedTexts = (driver) => driver.executeScript('return window.__seen');

// The main page's elements through WebDriver: byId(id) finds one, screen(id) waits (a minute at most) until that
// screen is the active one, textOf(id) answers an element's text.
export function pageControls(driver) {
    const { By, until } = webdriver;
    return {
        byId: (id) => driver.findElement(By.id(id)),
        screen: (id) => driver.wait(until.elementLocated(By.css(`main > section#${id}.screen.active`)), 60000),
        textOf: (id) => driver.executeScript('return document.getElementById(arguments[0]).textContent', id),
    };
}
