// The portal window's own pages (offline, a port the engine refuses, an untrusted, changed or other host's
// certificate, a declined certificate), as the application makes them: axe-core finds no violation in
// either appearance, and each says its language.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createRequire } from 'node:module';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { launchBrowser } from './harness.mjs';

const axeSource = createRequire(import.meta.url).resolve('axe-core/axe.min.js');
// Built beside the application; the page harness already needs HOLLOWMERE_BUILD_DIR (CTest sets it).
const printer = path.join(process.env.HOLLOWMERE_BUILD_DIR ?? '', 'hollowmere-portal-pages');

describe('the portal window\'s own pages', () => {
  let browser;
  let pages;

  before(async () => {
    pages = JSON.parse(execFileSync(printer, { encoding: 'utf8' }));
    browser = await launchBrowser();
  });
  after(() => browser?.close());

  test('there is one of each kind', () => {
    assert.deepEqual(Object.keys(pages).sort(), ['blocked-port', 'certificate-changed', 'certificate-declined',
      'certificate-not-trusted', 'certificate-of-another-host', 'offline', 'offline-without-change-address']);
  });

  for (const colorScheme of ['light', 'dark']) {
    test(`${colorScheme}: axe-core finds no violation on any of them`, async () => {
      const context = await browser.newContext({ viewport: { width: 1280, height: 860 }, colorScheme });
      try {
        const page = await context.newPage();
        for (const [name, html] of Object.entries(pages)) {
          await page.setContent(html);
          await page.evaluate(() => document.fonts.ready);
          assert.equal(await page.evaluate(() => document.documentElement.lang), 'en', name);
          await page.addScriptTag({ path: axeSource });
          const violations = await page.evaluate(async () => {
            const { violations } = await window.axe.run(document);
            return violations.map((violation) =>
              `${violation.id}: ${violation.nodes.map((node) => node.target.join(' ')).join(', ')}`);
          });
          assert.deepEqual(violations, [], `${name}, ${colorScheme}`);
        }
      } finally {
        await context.close();
      }
    });
  }
});
