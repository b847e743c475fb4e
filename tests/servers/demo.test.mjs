// The bundled demo in a real browser: start_demo through hollowmere-invoke, then every page of the demo in
// headless Chromium, in light at the portal window's size and in dark at 640 px. A failed request, an error
// answer, a console error, an address outside the demo or a page wider than the window fails the test.

import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { createInterface } from 'node:readline';
import { chromium } from 'playwright-core';

// Set HOLLOWMERE_DEMO_SHOTS to a folder to get a full-page screenshot of every page in every variant, for
// looking at; they are not compared with anything.
const screenshotDir = process.env.HOLLOWMERE_DEMO_SHOTS;

let invoke;
let browser;
let origin;
let pages;

// Starts hollowmere-invoke and keeps its standard input open: the demo server lives as long as the process.
async function startDemo() {
  const binary = process.env.HOLLOWMERE_INVOKE;
  assert.ok(binary, 'HOLLOWMERE_INVOKE names the hollowmere-invoke binary');
  invoke = spawn(binary, [], { stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = createInterface({ input: invoke.stdout })[Symbol.asyncIterator]();
  invoke.stdin.write('{"command":"start_demo","args":{}}\n');
  const { value } = await lines.next();
  const answer = JSON.parse(value);
  assert.match(answer.ok ?? '', /^http:\/\/127\.0\.0\.1:\d+\/$/, `start_demo answered ${value}`);
  return answer.ok;
}

// Records everything that went wrong while a browser page was used.
function watch(page) {
  const problems = [];
  page.on('requestfailed', (request) => problems.push(`failed: ${request.url()} (${request.failure()?.errorText})`));
  page.on('response', (response) => {
    if (response.status() >= 400) problems.push(`answered ${response.status()}: ${response.url()}`);
  });
  page.on('request', (request) => {
    const url = request.url();
    if (!url.startsWith(origin) && !url.startsWith('data:') && !url.startsWith('about:'))
      problems.push(`outside address: ${url}`);
  });
  page.on('console', (message) => {
    if (message.type() === 'error' || message.type() === 'warning') problems.push(`console ${message.type()}: ${message.text()}`);
  });
  page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
  return problems;
}

before(async () => {
  const url = await startDemo();
  origin = url;
  browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', '--no-first-run'],
  });
  const manifest = await (await fetch(new URL('demo-manifest.json', origin))).json();
  pages = manifest.pages;
  assert.ok(pages.length >= 8, 'the manifest lists the demo pages');
  if (screenshotDir) mkdirSync(screenshotDir, { recursive: true });
});

after(async () => {
  await browser?.close();
  if (invoke) {
    invoke.stdin.end();
    const [code] = await once(invoke, 'exit');
    assert.equal(code, 0, 'hollowmere-invoke ends cleanly when its input closes');
  }
});

// The portal window's size in light, the narrowest width the demo is made for in dark.
for (const [colorScheme, width] of [['light', 1180], ['dark', 640]]) {
  test(`every page loads cleanly, ${colorScheme}, ${width} px wide`, async () => {
    const context = await browser.newContext({ colorScheme, viewport: { width, height: 820 } });
    const page = await context.newPage();
    const problems = watch(page);
    for (const name of pages) {
      await page.goto(new URL(name, origin).href);
      // The owner's name comes from the last request every page makes.
      await page.locator('[data-signed-in]').filter({ hasText: 'Signed in as Demo owner' }).waitFor();
      const marker = page.locator('.demo-badge');
      assert.equal(await marker.textContent(), 'Read-only demo', name);
      assert.ok(await marker.isVisible(), `${name}: the read-only marker is visible`);
      const broken = await page.$$eval('img', (images) =>
        images.filter((image) => image.getAttribute('src') && !(image.complete && image.naturalWidth > 0))
          .map((image) => image.src));
      assert.deepEqual(broken, [], `${name}: every image is drawn`);
      const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
      assert.ok(overflow <= 0, `${name}: ${overflow} px wider than the window`);
      if (screenshotDir) {
        await page.screenshot({
          path: path.join(screenshotDir, `${name.replace(/[/.]/g, '-')}-${colorScheme}-${width}.png`),
          fullPage: true,
        });
      }
    }
    assert.deepEqual(problems, []);
    await context.close();
  });
}

test('the settings page reads the demo server and shows that saving is refused', async () => {
  const context = await browser.newContext();
  const page = await context.newPage();
  const problems = watch(page);
  await page.goto(new URL('settings.html', origin).href, { waitUntil: 'networkidle' });
  await page.waitForFunction(() => document.querySelector('[name="DOMAIN"]').value !== '');
  assert.equal(await page.inputValue('[name="DOMAIN"]'), 'demo.hollowmere.invalid');
  assert.equal(await page.inputValue('[name="EMAIL"]'), 'owner@demo.hollowmere.invalid');
  assert.equal(await page.inputValue('[name="WG_PORT"]'), '51820');
  assert.equal(await page.textContent('[data-site-name]'), "Juniper's archive");
  assert.ok((await page.locator('[data-modules] .switch-row').count()) >= 5, 'the modules from the settings state');
  assert.deepEqual(problems, []);

  await page.fill('[name="DOMAIN"]', 'changed.example');
  await page.click('button[type="submit"]');
  const notice = page.locator('[data-settings-notice]');
  await notice.filter({ hasText: 'Not saved' }).waitFor();
  assert.equal(await notice.textContent(), 'Not saved: This bundled demo is read-only.');
  // The refusal is the server's 409, which the browser also logs; nothing else went wrong.
  assert.deepEqual(problems.filter((problem) => !problem.includes('409') && !problem.includes('Conflict')), []);
  await context.close();
});

test('the review page shows the empty queues and a refused decision', async () => {
  const context = await browser.newContext();
  const page = await context.newPage();
  const problems = watch(page);
  await page.goto(new URL('review.html', origin).href, { waitUntil: 'networkidle' });
  await page.waitForFunction(() => document.querySelector('[data-review-count]').textContent === '0');
  assert.equal(await page.textContent('[data-drift-count]'), '0');
  assert.equal(await page.textContent('[data-coach-count]'), '0');
  await page.click('[data-queue-action="sample-pepper"]');
  const notice = page.locator('[data-review-notice]');
  await notice.filter({ hasText: 'Nothing changed' }).waitFor();
  assert.equal(await notice.textContent(), 'Nothing changed: The bundled demo is read-only.');
  assert.deepEqual(problems, []);
  await context.close();
});

test('a timeline photo opens larger and closes again', async () => {
  const context = await browser.newContext();
  const page = await context.newPage();
  const problems = watch(page);
  await page.goto(new URL('timeline.html', origin).href, { waitUntil: 'networkidle' });
  await page.click('[data-full="photos/lighthouse.svg"]');
  const viewer = page.locator('dialog.viewer');
  await viewer.waitFor({ state: 'visible' });
  await page.waitForFunction(() => document.querySelector('dialog.viewer img').naturalWidth > 0);
  assert.match(await viewer.locator('[data-caption]').textContent(), /^The lighthouse after dark, 2 August 2024$/);
  await viewer.locator('[data-close]').click();
  await viewer.waitFor({ state: 'hidden' });
  assert.deepEqual(problems, []);
  await context.close();
});
