// How the launch screens look: light and dark colours, the wide and the narrow window, text contrast, keyboard
// focus and error lines; and a screenshot of each screen in each appearance for a person to look at.

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { dragDrop, lowContrastTexts, screenshot, screenshotDir, startHarness, waitForScreen } from './harness.mjs';

let h;
before(async () => {
  h = await startHarness();
});
after(() => h?.close());

const instances = [
  { path: '/home/ada/Hollowmere', name: 'Hollowmere', siteUrl: 'https://portal.example.com/', configured: true, localOnly: false },
  { path: '/home/ada/Laptop', name: 'Laptop archive', siteUrl: null, configured: true, localOnly: true },
  {
    path: '/home/ada/Documents/Projects/Family archive/2024/a folder with a rather long name that will not fit/Hollowmere',
    name: 'Family archive',
    siteUrl: null,
    configured: false,
    localOnly: false,
  },
];

// Each screen as the user reaches it; `seams` stand in for the wizard and the import monitor so that the
// controls leading there are drawn too.
const screens = [
  { name: 'welcome', answers: () => ({}), reach: async () => {} },
  { name: 'instances', answers: () => ({ discover_local_instances: { ok: instances } }), reach: async () => {} },
  {
    name: 'manual',
    answers: () => ({ save_target_url: { fail: 'Enter a complete http:// or https:// address.' } }),
    reach: async (page) => {
      await waitForScreen(page, 'welcome');
      await page.click('#welcome-manual');
      await page.fill('#manual-url', 'ftp://portal.example.com');
      await page.click('#manual-connect');
      await page.locator('#manual-error', { hasText: 'Enter a complete' }).waitFor();
    },
  },
  {
    name: 'connected',
    answers: () => ({ target_url: { ok: h.probe.statusUrl(200) }, discover_local_instances: { ok: instances } }),
    reach: async () => {},
  },
  {
    // The banner over a screen after a drop, with a refused file whose long path has to wrap.
    name: 'connected',
    shot: 'connected-drop-banner',
    answers: () => ({
      target_url: { ok: h.probe.statusUrl(200) },
      discover_local_instances: { ok: instances },
      stage_sink_files: {
        ok: {
          sink_path: '/home/ada/Hollowmere/local/sink/inbox',
          staged_files: ['IMG_0001.jpg', 'IMG_0002.jpg'],
          stage_errors: [`${instances[2].path}/Trips is not a file.`],
        },
      },
      process_sink: { ok: null },
    }),
    reach: async (page) => {
      await waitForScreen(page, 'connected');
      await dragDrop(page, { type: 'drop', paths: ['/home/ada/IMG_0001.jpg', '/home/ada/IMG_0002.jpg', '/home/ada/Trips'] });
      await page.locator('#drop-banner .drop-banner-title', { hasText: '2 files received' }).waitFor();
    },
  },
  {
    name: 'unreachable',
    answers: () => ({ target_url: { ok: `${h.probe.closedUrl}${'archive'.repeat(12)}/` } }),
    reach: async () => {},
  },
];

const appearances = [];
for (const colorScheme of ['light', 'dark']) {
  for (const width of [1180, 480]) appearances.push({ colorScheme, width });
}

const tokens = {
  light: { bg: 'rgb(245, 247, 251)', ink: 'rgb(23, 32, 51)', danger: 'rgb(189, 38, 56)', brand: 'rgb(79, 70, 229)' },
  dark: { bg: 'rgb(12, 16, 32)', ink: 'rgb(241, 244, 251)', danger: 'rgb(255, 155, 159)', brand: 'rgb(141, 135, 255)' },
};

describe('appearance', () => {
  for (const { colorScheme, width } of appearances) {
    test(`${colorScheme}, ${width} px: colours, column, contrast and a screenshot of each screen`, async (t) => {
      t.diagnostic(`screenshots in ${screenshotDir}`);
      for (const screen of screens) {
        const { page, errors } = await h.openPage({
          colorScheme,
          width,
          height: 820,
          answers: screen.answers(),
          seams: ['wizard.open', 'importMonitor.open'],
        });
        await screen.reach(page);
        await waitForScreen(page, screen.name);
        await page.evaluate(() => document.fonts.ready);

        const look = await page.evaluate(() => {
          const main = getComputedStyle(document.querySelector('main'));
          const error = document.querySelector('section.active .error');
          return {
            bg: getComputedStyle(document.body).backgroundColor,
            ink: getComputedStyle(document.body).color,
            danger: getComputedStyle(error).color,
            brand: getComputedStyle(document.querySelector('section.active button.secondary')).color,
            padding: main.padding,
            columnWidth: document.querySelector('main').getBoundingClientRect().width,
            overflow: document.documentElement.scrollWidth - document.documentElement.clientWidth,
          };
        });
        const where = `${screen.name}, ${colorScheme}, ${width} px`;
        assert.equal(look.bg, tokens[colorScheme].bg, where);
        assert.equal(look.ink, tokens[colorScheme].ink, where);
        assert.equal(look.danger, tokens[colorScheme].danger, where);
        assert.equal(look.brand, tokens[colorScheme].brand, where);
        assert.equal(look.overflow, 0, `${where}: nothing wider than the window`);
        if (width === 480) {
          assert.equal(look.padding, '26px 18px', where);
          assert.equal(look.columnWidth, 480, where);
        } else {
          assert.equal(look.padding, '36px 24px 44px', where);
          assert.equal(look.columnWidth, 660, where);
        }
        assert.deepEqual(await page.evaluate(lowContrastTexts), [], `${where}: text contrast below 4.5:1`);
        assert.deepEqual(errors, []);
        await screenshot(page, `${screen.shot ?? screen.name}-${colorScheme}-${width}`);
      }
    });
  }

  test('narrow windows stack the buttons, full width', async () => {
    const { page } = await h.openPage({ width: 480, seams: ['wizard.open'] });
    await waitForScreen(page, 'welcome');
    const widths = await page.$$eval('#welcome .actions button', (buttons) =>
      buttons.map((button) => Math.round(button.getBoundingClientRect().width)));
    assert.deepEqual(widths, [444, 444]);
    await page.click('#welcome-manual');
    const footer = await page.$$eval('#manual .footer button', (buttons) =>
      buttons.map((button) => [Math.round(button.getBoundingClientRect().width), Math.round(button.getBoundingClientRect().left)]));
    assert.deepEqual(footer, [[444, 18], [444, 18]]);
  });

  test('a long installation folder is cut with an ellipsis inside its card', async () => {
    const { page } = await h.openPage({ width: 480, answers: { discover_local_instances: { ok: instances } } });
    await waitForScreen(page, 'instances');
    const path = page.locator('#instance-list .card-path').nth(2);
    const sizes = await path.evaluate((element) => ({
      client: element.clientWidth,
      scroll: element.scrollWidth,
      card: element.closest('.card').getBoundingClientRect().width,
    }));
    assert.ok(sizes.scroll > sizes.client, 'the folder is longer than the card');
    assert.equal(Math.round(sizes.card), 444);
  });

  test('every screen but loading has one error line that is announced; headings and buttons are real', async () => {
    const { page } = await h.openPage({});
    await waitForScreen(page, 'welcome');
    const screens = await page.$$eval('main > section.screen', (sections) =>
      sections.map((section) => ({
        id: section.id,
        errors: section.querySelectorAll('.error[role="alert"]').length,
        headings: section.querySelectorAll('h1').length,
        fakeButtons: section.querySelectorAll('[onclick]:not(button), a:not([href])').length,
      })));
    for (const screen of screens) {
      assert.equal(screen.errors, screen.id === 'loading' ? 0 : 1, screen.id);
      assert.equal(screen.headings, 1, screen.id);
      assert.equal(screen.fakeButtons, 0, screen.id);
    }
    assert.equal(await page.getAttribute('#manual-url', 'id'), await page.getAttribute('label[for="manual-url"]', 'for'));
  });

  test('keyboard focus is visible and follows the screen', async () => {
    const { page } = await h.openPage({ answers: { start_demo: { hold: true } } });
    await waitForScreen(page, 'welcome');
    await page.keyboard.press('Tab');
    const focused = await page.evaluate(() => {
      const element = document.activeElement;
      const style = getComputedStyle(element);
      return { text: element.textContent, outline: style.outlineStyle, width: style.outlineWidth };
    });
    assert.deepEqual(focused, { text: 'Explore the demo', outline: 'solid', width: '2px' });
    await page.keyboard.press('Tab');
    await page.keyboard.press('Enter');
    await waitForScreen(page, 'manual');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'manual-url');
    await page.keyboard.press('Tab');
    await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'manual-connect');
    await page.keyboard.press('Shift+Tab');
    await page.keyboard.press('Enter');
    await waitForScreen(page, 'welcome');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'welcome-title');
  });
});
