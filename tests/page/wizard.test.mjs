// The setup wizard and its done screen in a real browser, against a scripted window-shell bridge: the two
// flows and the exact request each sends, the page's own checks, the groups that follow their choices, the
// outcome on the done screen, and a screenshot of every step and outcome in each appearance.

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import {
  activeScreen,
  answerHeld,
  bridgeCalls,
  lowContrastTexts,
  screenshot,
  screenshotDir,
  startHarness,
  text,
  waitForCalls,
  waitForScreen,
} from './harness.mjs';

let h;
before(async () => {
  h = await startHarness();
});
after(() => h?.close());

const REQUIRED = 'Complete this field to continue.';
const SERVER_REQUIRED = 'Complete these fields to continue -- or choose “Just this computer for now” below.';

const names = (calls) => calls.map((call) => call.command);
const focusedId = (page) => page.evaluate(() => document.activeElement?.id ?? '');

async function openWizard(options = {}) {
  const opened = await h.openPage({ ...options, answers: { host_os: { ok: 'linux' }, ...options.answers } });
  await waitForScreen(opened.page, 'welcome');
  await opened.page.click('#welcome-setup');
  await waitForScreen(opened.page, 'wizard');
  return opened;
}

// What the wizard shows at the moment: the visible step, the counter, the bars and the footer labels.
async function wizardState(page) {
  return page.evaluate(() => ({
    step: [...document.querySelectorAll('#setup-form .step')].filter((step) => !step.hidden).map((step) => step.dataset.step).join(),
    count: document.getElementById('step-count').textContent,
    bars: [...document.querySelectorAll('#wizard-progress span')].filter((bar) => !bar.hidden).length,
    reached: document.querySelectorAll('#wizard-progress span.reached:not([hidden])').length,
    back: document.getElementById('wizard-back').textContent,
    next: document.getElementById('wizard-next').textContent,
  }));
}

async function next(page) {
  await page.click('#wizard-next');
}

async function setupRequests(page) {
  return (await bridgeCalls(page)).filter((call) => call.command === 'complete_setup').map((call) => call.args);
}

// The values of every input of the wizard, to show that nothing typed is lost.
async function formValues(page) {
  return page.$$eval('#setup-form input, #setup-form select, #setup-form textarea', (fields) =>
    fields.map((field) => [field.id, field.type === 'checkbox' ? field.checked : field.value]));
}

// The request of a full flow with every field at the value the wizard starts with.
const fullDefaults = {
  instancePath: '~/Hollowmere',
  serverHost: '',
  serverUser: '',
  siteUrl: '',
  archiveRoot: '~/Archivo_Ordenado',
  recommendedApps: ['whatsapp', 'takeout'],
  localOnly: false,
  adminUser: '',
  adminEmail: '',
  adminPassword: '',
  domain: '',
  acmeMode: 'dns',
  dnsProvider: '',
  dnsEnv: '',
  wgEnabled: true,
  wgPort: '51820',
  wgEndpoint: '',
};

const localRequest = {
  ...fullDefaults,
  localOnly: true,
  wgEnabled: false,
};

describe('opening the wizard', () => {
  test('first opening: the default folders, the folder field focused, step 1 of 7; Cancel goes back', async () => {
    const { page, errors } = await openWizard();
    assert.equal(await page.inputValue('#instance-path'), '~/Hollowmere');
    assert.equal(await page.inputValue('#archive-root'), '~/Archivo_Ordenado');
    assert.equal(await focusedId(page), 'instance-path');
    assert.deepEqual(await wizardState(page), {
      step: '0', count: 'Step 1 of 7', bars: 7, reached: 1, back: 'Cancel', next: 'Continue',
    });
    assert.equal(await text(page, '#setup-error'), '');

    // Typed values are kept across a Cancel and a second opening; the system is asked about only once.
    await page.fill('#instance-path', '~/Elsewhere');
    await next(page);
    await page.fill('#archive-root', '   ');
    await page.click('#wizard-back');
    await page.click('#wizard-back');
    await waitForScreen(page, 'welcome');
    await page.click('#welcome-setup');
    await waitForScreen(page, 'wizard');
    assert.equal(await page.inputValue('#instance-path'), '~/Elsewhere');
    assert.equal(await page.inputValue('#archive-root'), '~/Archivo_Ordenado', 'a blank archive field is filled');
    assert.deepEqual(names(await bridgeCalls(page)), ['target_url', 'discover_local_instances', 'host_os']);
    assert.deepEqual(errors, []);
  });

  test('a reopened wizard starts at its first position in the full flow', async () => {
    const { page } = await openWizard();
    await next(page);
    await next(page);
    await page.click('#local-only-choice');
    assert.equal((await wizardState(page)).count, 'Step 4 of 4');
    for (let i = 0; i < 4; i++) await page.click('#wizard-back');
    await waitForScreen(page, 'welcome');
    await page.click('#welcome-setup');
    await waitForScreen(page, 'wizard');
    assert.deepEqual(await wizardState(page), {
      step: '0', count: 'Step 1 of 7', bars: 7, reached: 1, back: 'Cancel', next: 'Continue',
    });
  });

  const platforms = [
    { name: 'windows', answer: { ok: 'windows' }, screen: 'platform-note' },
    { name: 'macos', answer: { ok: 'macos' }, screen: 'wizard' },
    { name: 'a failing host_os (taken as unknown)', answer: { fail: 'no idea' }, screen: 'wizard' },
    { name: 'a broken bridge for host_os (taken as unknown)', answer: { broken: 'gone' }, screen: 'wizard' },
  ];
  for (const row of platforms) {
    test(`on ${row.name}: ${row.screen}`, async () => {
      const { page } = await h.openPage({ answers: { host_os: row.answer } });
      await waitForScreen(page, 'welcome');
      await page.click('#welcome-setup');
      await waitForScreen(page, row.screen);
      if (row.screen === 'platform-note') {
        await page.click('#platform-back');
        await waitForScreen(page, 'welcome');
        await page.click('#welcome-setup');
        await waitForScreen(page, 'platform-note');
      }
      assert.equal(names(await bridgeCalls(page)).filter((name) => name === 'host_os').length, 1);
    });
  }

  test('an unfinished installation card puts its folder in the folder field; Cancel returns to the list', async () => {
    const card = { path: '/home/ada/Fresh start', name: 'Fresh start', siteUrl: null, configured: false, localOnly: false };
    const { page } = await h.openPage({ answers: { discover_local_instances: { ok: [card] }, host_os: { ok: 'linux' } } });
    await waitForScreen(page, 'instances');
    await page.click('#instance-list .card');
    await waitForScreen(page, 'wizard');
    assert.equal(await page.inputValue('#instance-path'), card.path);
    assert.equal(await page.inputValue('#archive-root'), '~/Archivo_Ordenado');
    await page.click('#wizard-back');
    await waitForScreen(page, 'instances');
    // Opened without a folder, the wizard keeps the one already in the field.
    await page.click('#new-choice');
    await waitForScreen(page, 'wizard');
    assert.equal(await page.inputValue('#instance-path'), card.path);
    await page.click('#wizard-back');
    await waitForScreen(page, 'instances');
  });
});

describe('flows and the request they send', () => {
  // Each row walks the wizard from its first step with `walk` and Finish at the end, then compares the one
  // request sent with `request`.
  const rows = [
    {
      name: 'full flow with every field filled',
      walk: async (page) => {
        await page.fill('#instance-path', '  ~/Hollowmere Home ');
        await next(page);
        await page.fill('#archive-root', '~/Archive');
        await next(page);
        await page.fill('#server-host', ' 192.168.1.10 ');
        await page.fill('#server-user', 'backup_user');
        await next(page);
        await page.uncheck('#app-whatsapp');
        await next(page);
        await page.fill('#site-url', ' https://photos.example.com ');
        await next(page);
        await page.fill('#net-domain', '  example.com ');
        await page.fill('#net-dns-provider', ' dns_cf ');
        await page.fill('#net-dns-env', ' CF_Token=abc\nCF_Account_ID=42 ');
        await page.fill('#net-wg-port', ' 51999 ');
        await page.fill('#net-wg-endpoint', ' home.example.com:51999 ');
        await next(page);
        await page.check('#admin-login-enable');
        await page.fill('#admin-user', ' ada ');
        await page.fill('#admin-email', 'ada@example.com');
        await page.fill('#admin-password', 'correct.horse-42');
        await page.fill('#admin-password2', 'correct.horse-42');
      },
      request: {
        instancePath: '  ~/Hollowmere Home ',
        serverHost: ' 192.168.1.10 ',
        serverUser: 'backup_user',
        siteUrl: ' https://photos.example.com ',
        archiveRoot: '~/Archive',
        recommendedApps: ['takeout'],
        localOnly: false,
        adminUser: ' ada ',
        adminEmail: 'ada@example.com',
        adminPassword: 'correct.horse-42',
        domain: 'example.com',
        acmeMode: 'dns',
        dnsProvider: 'dns_cf',
        dnsEnv: ' CF_Token=abc\nCF_Account_ID=42 ',
        wgEnabled: true,
        wgPort: '51999',
        wgEndpoint: 'home.example.com:51999',
      },
    },
    {
      name: 'full flow, own certificate, WireGuard off, login filled then unchecked, no apps',
      walk: async (page) => {
        await next(page);
        await next(page);
        await page.fill('#server-host', 'nas.lan');
        await page.fill('#server-user', 'ada');
        await next(page);
        await page.uncheck('#app-whatsapp');
        await page.uncheck('#app-takeout');
        await next(page);
        await next(page);
        await page.fill('#net-dns-provider', 'hcloud');
        await page.fill('#net-dns-env', 'HCLOUD_TOKEN=secret');
        await page.selectOption('#net-acme-mode', 'manual');
        await page.fill('#net-wg-port', '');
        await page.fill('#net-wg-endpoint', '203.0.113.7:51820');
        await page.uncheck('#net-wg-enable');
        await next(page);
        await page.check('#admin-login-enable');
        await page.fill('#admin-email', 'ada@example.com');
        await page.fill('#admin-password', 'short');
        await page.uncheck('#admin-login-enable');
      },
      request: {
        ...fullDefaults,
        serverHost: 'nas.lan',
        serverUser: 'ada',
        recommendedApps: [],
        acmeMode: 'manual',
        wgEnabled: false,
      },
    },
    {
      name: 'full flow, HTTP certificate, login with a blank password left to the server',
      walk: async (page) => {
        await next(page);
        await next(page);
        await page.fill('#server-host', 'fe80::1');
        await page.fill('#server-user', 'ada');
        await next(page);
        await next(page);
        await next(page);
        await page.fill('#net-dns-provider', 'hcloud');
        await page.selectOption('#net-acme-mode', 'http');
        await next(page);
        await page.check('#admin-login-enable');
        await page.fill('#admin-password2', 'not checked without a password');
      },
      request: {
        ...fullDefaults,
        serverHost: 'fe80::1',
        serverUser: 'ada',
        acmeMode: 'http',
        adminUser: 'admin',
      },
    },
    {
      name: 'local flow with empty server fields',
      walk: async (page) => {
        await next(page);
        await next(page);
        await page.click('#local-only-choice');
      },
      request: localRequest,
    },
    {
      name: 'local flow after the server and network steps were filled in a full flow',
      walk: async (page) => {
        await next(page);
        await next(page);
        await page.fill('#server-host', 'nas.lan');
        await page.fill('#server-user', 'ada');
        await next(page);
        await next(page);
        await page.fill('#site-url', 'https://photos.example.com');
        await next(page);
        await page.fill('#net-domain', 'example.com');
        await page.selectOption('#net-acme-mode', 'manual');
        await page.fill('#net-wg-port', '4000');
        await page.fill('#net-wg-endpoint', 'home.example.com:4000');
        await next(page);
        await page.check('#admin-login-enable');
        await page.fill('#admin-password', 'x');
        for (let i = 0; i < 4; i++) await page.click('#wizard-back');
        assert.equal((await wizardState(page)).step, '2');
        await page.click('#local-only-choice');
        assert.equal(await text(page, '#setup-error'), '');
      },
      request: localRequest,
    },
    {
      name: 'local, then Back, then Continue with the server fields: the full flow',
      walk: async (page) => {
        await next(page);
        await next(page);
        await page.click('#local-only-choice');
        assert.deepEqual(await wizardState(page), {
          step: '3', count: 'Step 4 of 4', bars: 4, reached: 4, back: 'Back', next: 'Finish setup',
        });
        await page.click('#wizard-back');
        assert.deepEqual(await wizardState(page), {
          step: '2', count: 'Step 3 of 4', bars: 4, reached: 3, back: 'Back', next: 'Continue',
        });
        await next(page);
        assert.equal(await text(page, '#setup-error'), SERVER_REQUIRED);
        assert.equal(await focusedId(page), 'server-host');
        await page.fill('#server-host', 'nas.lan');
        await next(page);
        assert.equal(await text(page, '#setup-error'), SERVER_REQUIRED);
        assert.equal(await focusedId(page), 'server-user');
        await page.fill('#server-user', 'ada');
        await next(page);
        assert.equal(await text(page, '#setup-error'), '');
        assert.deepEqual(await wizardState(page), {
          step: '3', count: 'Step 4 of 7', bars: 7, reached: 4, back: 'Back', next: 'Continue',
        });
        await next(page);
        await next(page);
        await next(page);
      },
      request: { ...fullDefaults, serverHost: 'nas.lan', serverUser: 'ada' },
    },
  ];

  for (const row of rows) {
    test(row.name, async () => {
      const { page, errors } = await openWizard({ answers: { complete_setup: { hold: true } } });
      await row.walk(page);
      const before = await wizardState(page);
      assert.equal(before.next, 'Finish setup');
      assert.equal(before.count, row.request.localOnly ? 'Step 4 of 4' : 'Step 7 of 7');
      await next(page);
      await waitForCalls(page, 4);
      assert.deepEqual(await setupRequests(page), [{ request: row.request }]);

      // While setup runs: both buttons disabled, the finish button says so and shows that it works.
      assert.equal(await text(page, '#wizard-next'), 'Preparing Hollowmere...');
      assert.ok(await page.locator('#wizard-next').isDisabled());
      assert.ok(await page.locator('#wizard-back').isDisabled());
      const busy = await page.evaluate(() => ({
        ring: getComputedStyle(document.getElementById('wizard-next'), '::before').animationName,
        bars: getComputedStyle(document.querySelector('#wizard-progress span')).animationName,
      }));
      assert.deepEqual(busy, { ring: 'spin', bars: 'progress-busy' });
      // Enter in a field while it runs sends nothing more.
      await page.locator('#setup-form .step:not([hidden]) input').first().press('Enter');

      await answerHeld(page, 'complete_setup', {
        ok: { url: row.request.localOnly ? '' : 'http://nas.lan/', instancePath: '/home/ada/Hollowmere', warnings: [], adminCredentials: null },
      });
      await waitForScreen(page, 'done');
      assert.equal((await setupRequests(page)).length, 1);
      assert.deepEqual(errors, []);
    });
  }
});

describe('checks on the way', () => {
  test('required fields: the message, the focus on the empty field, and the position kept', async () => {
    const { page } = await openWizard();
    await page.fill('#instance-path', '   ');
    await next(page);
    assert.equal(await text(page, '#setup-error'), REQUIRED);
    assert.equal(await focusedId(page), 'instance-path');
    assert.equal((await wizardState(page)).step, '0');

    await page.fill('#instance-path', '~/Hollowmere');
    await next(page);
    assert.equal(await text(page, '#setup-error'), '', 'moving on clears the message');
    assert.equal((await wizardState(page)).step, '1');
    assert.equal(await focusedId(page), 'archive-root', 'the first input of the new step takes the focus');
    await page.fill('#archive-root', '');
    await page.press('#archive-root', 'Enter');
    assert.equal(await text(page, '#setup-error'), REQUIRED);
    assert.equal(await focusedId(page), 'archive-root');

    await page.fill('#archive-root', '~/Archive');
    await page.press('#archive-root', 'Enter');
    assert.equal((await wizardState(page)).step, '2');
    assert.deepEqual(
      await page.$$eval('#server-host, #server-user', (inputs) => inputs.map((input) => input.required)),
      [true, true],
    );
    await page.fill('#server-user', 'ada');
    await next(page);
    assert.equal(await text(page, '#setup-error'), SERVER_REQUIRED);
    assert.equal(await focusedId(page), 'server-host');
    await page.click('#wizard-back');
    assert.equal(await text(page, '#setup-error'), '', 'Back clears the message');

    // Choosing the local flow drops the requirement and clears the message.
    await next(page);
    await next(page);
    assert.equal(await text(page, '#setup-error'), SERVER_REQUIRED);
    await page.click('#local-only-choice');
    assert.equal(await text(page, '#setup-error'), '');
    assert.equal(await focusedId(page), 'app-whatsapp');
    await page.click('#wizard-back');
    assert.deepEqual(
      await page.$$eval('#server-host, #server-user', (inputs) => inputs.map((input) => input.required)),
      [false, false],
    );
  });

  test('the suggested address follows the server address while it is typed', async () => {
    const { page } = await openWizard();
    const suggested = () => page.locator('#suggested-url').textContent();
    assert.equal(await suggested(), 'http://your-home-server');
    await next(page);
    await next(page);
    await page.click('#server-host');
    await page.keyboard.type(' nas');
    assert.equal(await suggested(), 'http://nas');
    await page.keyboard.type('.lan ');
    assert.equal(await suggested(), 'http://nas.lan');
    await page.fill('#server-user', 'ada');
    await next(page);
    await next(page);
    assert.equal(await text(page, '.step[data-step="4"] .hint'), 'Leave this blank to use http://nas.lan.');
    await page.click('#wizard-back');
    await page.click('#wizard-back');
    await page.fill('#server-host', '');
    assert.equal(await suggested(), 'http://your-home-server');
  });

  test('the DNS, WireGuard and login groups follow their choices', async () => {
    const { page } = await openWizard();
    const visible = () => page.evaluate(() =>
      ['net-dns-fields', 'net-wg-fields', 'admin-login-fields'].map((id) => document.getElementById(id).checkVisibility()));
    await next(page);
    await next(page);
    await page.click('#local-only-choice');
    await page.click('#wizard-back');
    await page.fill('#server-host', 'nas.lan');
    await page.fill('#server-user', 'ada');
    for (let i = 0; i < 3; i++) await next(page);
    assert.equal((await wizardState(page)).step, '5');
    assert.deepEqual(await visible(), [true, true, false]);
    assert.deepEqual(await page.$$eval('#net-acme-mode option', (options) => options.map((o) => [o.value, o.textContent])), [
      ['dns', "Let's Encrypt through my DNS provider's API (recommended)"],
      ['manual', "I'll provide my own certificate files"],
      ['http', "Let's Encrypt HTTP-01 (only if you already run a public server)"],
    ]);
    await page.selectOption('#net-acme-mode', 'manual');
    assert.deepEqual(await visible(), [false, true, false]);
    await page.selectOption('#net-acme-mode', 'http');
    assert.deepEqual(await visible(), [false, true, false]);
    await page.selectOption('#net-acme-mode', 'dns');
    assert.deepEqual(await visible(), [true, true, false]);
    await page.uncheck('#net-wg-enable');
    assert.deepEqual(await visible(), [true, false, false]);
    await page.click('#net-wg-enable-item .check-title');
    assert.deepEqual(await visible(), [true, true, false], 'the whole check item toggles its box');
    await next(page);
    await page.check('#admin-login-enable');
    assert.ok(await page.locator('#admin-login-fields').isVisible());
    assert.equal(await page.inputValue('#admin-user'), 'admin');
    assert.ok(await page.locator('#admin-login-skip-hint').isVisible());
    await page.uncheck('#admin-login-enable');
    assert.ok(await page.locator('#admin-login-fields').isHidden());
    assert.ok(await page.locator('#admin-login-skip-hint').isVisible());
  });

  const passwords = [
    { name: 'two different passwords', password: 'correct.horse-42', repeat: 'correct.horse-43', message: "The two passwords don't match.", focus: 'admin-password2' },
    { name: 'nine allowed characters', password: 'abc.def-9', repeat: 'abc.def-9', message: 'The admin password must be at least 10 characters.', focus: 'admin-password' },
    { name: 'a space inside', password: 'correct horse 42', repeat: 'correct horse 42', message: 'The password can only use letters, numbers and ./:@%+=,~- here.', focus: 'admin-password' },
    { name: 'a letter outside ASCII', password: 'contraseña-2024', repeat: 'contraseña-2024', message: 'The password can only use letters, numbers and ./:@%+=,~- here.', focus: 'admin-password' },
    { name: 'an equals sign, which the back end refuses', password: 'correct=horse-42', repeat: 'correct=horse-42', message: 'Admin password contains an unsupported character.', focus: 'admin-password' },
  ];
  for (const row of passwords) {
    test(`password with ${row.name}: "${row.message}", nothing sent`, async () => {
      const { page } = await openWizard({ answers: { complete_setup: { ok: { url: 'http://nas.lan/', instancePath: '/h', warnings: [], adminCredentials: null } } } });
      await next(page);
      await next(page);
      await page.fill('#server-host', 'nas.lan');
      await page.fill('#server-user', 'ada');
      for (let i = 0; i < 4; i++) await next(page);
      await page.check('#admin-login-enable');
      await page.fill('#admin-email', 'ada@example.com');
      await page.fill('#admin-password', row.password);
      await page.fill('#admin-password2', row.repeat);
      await next(page);
      assert.equal(await text(page, '#setup-error'), row.message);
      assert.equal(await focusedId(page), row.focus);
      assert.equal(await text(page, '#wizard-next'), 'Finish setup');
      assert.ok(await page.locator('#wizard-next').isEnabled());
      assert.ok(await page.locator('#wizard-back').isEnabled());
      assert.deepEqual(await setupRequests(page), []);
      assert.equal(await activeScreen(page), 'wizard');

      // Corrected, the same press of Finish goes through.
      await page.fill('#admin-password', 'correct.horse-42');
      await page.fill('#admin-password2', 'correct.horse-42');
      await next(page);
      await waitForScreen(page, 'done');
      assert.equal((await setupRequests(page))[0].request.adminPassword, 'correct.horse-42');
    });
  }

  const failures = [
    { name: 'the back end refuses', answer: { fail: 'Home server address can only contain letters, numbers and _.:-  (no @, spaces, or user@host -- just the host or IP; the SSH user goes in its own field)' } },
    { name: 'the bridge fails', answer: { broken: 'IPC channel closed' }, shown: 'Could not finish setup.' },
  ];
  for (const row of failures) {
    test(`a failed request (${row.name}): the message, both buttons usable again, every value kept`, async () => {
      const { page } = await openWizard({ answers: { complete_setup: { hold: true } } });
      await next(page);
      await next(page);
      await page.fill('#server-host', 'ada@nas.lan');
      await page.fill('#server-user', 'ada');
      await next(page);
      await page.uncheck('#app-takeout');
      await next(page);
      await page.fill('#site-url', 'https://photos.example.com');
      await next(page);
      await page.fill('#net-domain', 'example.com');
      await page.selectOption('#net-acme-mode', 'manual');
      await page.uncheck('#net-wg-enable');
      await next(page);
      await page.check('#admin-login-enable');
      await page.fill('#admin-email', 'ada@example.com');
      await page.fill('#admin-password', 'correct.horse-42');
      await page.fill('#admin-password2', 'correct.horse-42');
      const values = await formValues(page);
      await next(page);
      await answerHeld(page, 'complete_setup', row.answer);
      const shown = row.shown ?? row.answer.fail;
      await page.locator('#setup-error', { hasText: shown.slice(0, 20) }).waitFor();
      assert.equal(await page.locator('#setup-error').textContent(), shown, 'the message exactly as received');
      assert.equal(await text(page, '#wizard-next'), 'Finish setup');
      assert.ok(await page.locator('#wizard-next').isEnabled());
      assert.ok(await page.locator('#wizard-back').isEnabled());
      assert.equal(await page.evaluate(() => document.getElementById('wizard-next').classList.contains('busy')), false);
      assert.deepEqual(await formValues(page), values);
      assert.deepEqual(await wizardState(page), {
        step: '6', count: 'Step 7 of 7', bars: 7, reached: 7, back: 'Back', next: 'Finish setup',
      });

      // The user corrects the address with Back and finishes again.
      for (let i = 0; i < 4; i++) await page.click('#wizard-back');
      await page.fill('#server-host', 'nas.lan');
      for (let i = 0; i < 4; i++) await next(page);
      await next(page);
      await answerHeld(page, 'complete_setup', {
        ok: { url: 'https://photos.example.com/', instancePath: '/home/ada/Hollowmere', warnings: [], adminCredentials: null },
      });
      await waitForScreen(page, 'done');
      const requests = await setupRequests(page);
      assert.equal(requests.length, 2);
      assert.equal(requests[1].request.serverHost, 'nas.lan');
    });
  }
});

describe('done screen', () => {
  async function finishLocal(result, extra = {}) {
    const opened = await openWizard({ answers: { complete_setup: { ok: result }, ...extra } });
    await next(opened.page);
    await next(opened.page);
    await opened.page.click('#local-only-choice');
    await next(opened.page);
    await waitForScreen(opened.page, 'done');
    return opened;
  }

  async function finishFull(result, extra = {}) {
    const opened = await openWizard({ answers: { complete_setup: { ok: result }, ...extra } });
    const { page } = opened;
    await next(page);
    await next(page);
    await page.fill('#server-host', 'nas.lan');
    await page.fill('#server-user', 'ada');
    for (let i = 0; i < 4; i++) await next(page);
    await page.check('#admin-login-enable');
    await page.fill('#admin-email', 'ada@example.com');
    await next(page);
    await waitForScreen(page, 'done');
    return opened;
  }

  test('local setup without warnings: the local texts and hint; the portal starts on this computer', async () => {
    const { page, errors } = await finishLocal(
      { url: '', instancePath: '/home/ada/Hollowmere', warnings: [], adminCredentials: null },
      { start_local_portal: { ok: 'http://127.0.0.1:41001/' } },
    );
    assert.equal(await text(page, '#done-title'), 'Hollowmere is ready');
    assert.equal(await text(page, '#done-detail'), 'Everything is installed on this computer. Your portal opens privately right here.');
    assert.ok(await page.locator('#done-warnings').isHidden());
    assert.ok(await page.locator('#done-credentials').isHidden());
    assert.ok(await page.locator('#done-local-hint').isVisible());
    assert.equal(
      await text(page, '#done-local-hint'),
      'Everything stays on this computer -- no home server is configured. Whenever you get one, your portal\'s ' +
        'Journey page walks you through connecting it (hollowmere setup) and publishing your archive to it (hollowmere deploy).',
    );
    assert.deepEqual(await page.locator('#done-local-hint code').allTextContents(), ['hollowmere setup', 'hollowmere deploy']);
    assert.deepEqual(await page.locator('#done .actions button').allInnerTexts(), [
      'Open your portal', 'View import monitor', 'Explore demo',
    ]);
    assert.equal(await text(page, '#done-error'), '');
    assert.ok(await page.locator('#wizard-next').isDisabled(), 'the wizard cannot send again');

    await page.click('#done-open');
    await page.click('#done-open');
    const calls = await waitForCalls(page, 7);
    assert.deepEqual(calls.slice(4), [
      { command: 'start_local_portal', args: { instancePath: '/home/ada/Hollowmere' } },
      { command: 'open_portal', args: { url: 'http://127.0.0.1:41001/' } },
      { command: 'open_portal', args: { url: 'http://127.0.0.1:41001/' } },
    ]);
    assert.deepEqual(errors, []);
  });

  test('local setup with warnings: one per line under the attention line', async () => {
    const warnings = [
      'Could not generate the local portal pages yet: Could not generate the portal pages (build-fail switch). They will be generated when the portal is first opened.',
      'The store could not install takeout (modules-fail switch).',
      'Could not start the background jobs: Could not load the background jobs into the service manager (launch-agents-fail switch).',
    ];
    const { page } = await finishLocal({ url: '', instancePath: '/home/ada/Hollowmere', warnings, adminCredentials: null });
    assert.equal(await text(page, '#done-detail'), 'Setup finished, but a couple of things need attention:');
    assert.ok(await page.locator('#done-warnings').isVisible());
    assert.deepEqual(await page.locator('#done-warnings > *').allInnerTexts(), warnings);
    assert.equal(await text(page, '#done-warnings'), warnings.join('\n'));
    assert.ok(await page.locator('#done-local-hint').isVisible());
    await screenshot(page, 'wizard-done-local-warnings-light-1180');
  });

  test('home-server setup with credentials: shown once, the portal opens at the returned address', async () => {
    const { page } = await finishFull(
      {
        url: 'http://nas.lan/',
        instancePath: '/home/ada/Hollowmere',
        warnings: [],
        adminCredentials: { username: 'admin', password: 'Vq7.xT2-pL9@rM4' },
      },
    );
    assert.equal(await text(page, '#done-detail'), 'Everything is installed and configured.');
    assert.ok(await page.locator('#done-local-hint').isHidden());
    assert.ok(await page.locator('#done-warnings').isHidden());
    assert.equal(
      await text(page, '#done-credentials'),
      "Save this login now -- it's shown only once:\nUsername: admin\nPassword: Vq7.xT2-pL9@rM4",
    );
    assert.equal(await page.locator('#done-credentials strong').textContent(), "Save this login now -- it's shown only once:");
    // Nowhere else on the page holds the password.
    const elsewhere = await page.evaluate(() => {
      const box = document.getElementById('done-credentials');
      return [...document.querySelectorAll('body *')].filter((element) =>
        !box.contains(element) && !element.contains(box) && element.textContent.includes('Vq7.xT2-pL9@rM4')).length;
    });
    assert.equal(elsewhere, 0);
    await page.click('#done-open');
    const calls = await waitForCalls(page, 5);
    assert.deepEqual(calls[4], { command: 'open_portal', args: { url: 'http://nas.lan/' } });
  });

  test('home-server setup with warnings and no login: the warnings, no credentials box', async () => {
    const warnings = [
      "Couldn't reach the server over SSH yet.",
      'Could not set up the login for admin: the server wasn\'t reachable. Run this again from Settings once it is.',
    ];
    const { page } = await finishFull({ url: 'http://nas.lan/', instancePath: '/home/ada/Hollowmere', warnings, adminCredentials: null });
    assert.equal(await text(page, '#done-detail'), 'Setup finished, but a couple of things need attention:');
    assert.equal(await text(page, '#done-warnings'), warnings.join('\n'));
    assert.ok(await page.locator('#done-credentials').isHidden());
    assert.ok(await page.locator('#done-local-hint').isHidden());
  });

  test('the import monitor opens for the installation just set up', async () => {
    const { page } = await finishFull(
      { url: 'http://nas.lan/', instancePath: '/home/ada/Hollowmere', warnings: [], adminCredentials: null },
      { sink_status: { hold: true } },
    );
    await page.click('#done-imports');
    await waitForScreen(page, 'first-import');
    const calls = await waitForCalls(page, 5);
    assert.deepEqual(calls[4], { command: 'sink_status', args: { instancePath: '/home/ada/Hollowmere' } });
  });
});

describe('appearance', () => {
  // Every step, the busy finish and the two outcomes, in each appearance and width, for a person to look at.
  for (const colorScheme of ['light', 'dark']) {
    for (const width of [1180, 480]) {
      test(`${colorScheme}, ${width} px: nothing wider than the window, readable text, and a screenshot of each step`, async (t) => {
        t.diagnostic(`screenshots in ${screenshotDir}`);
        const { page, errors } = await openWizard({
          colorScheme,
          width,
          answers: { complete_setup: [{ fail: 'Choose a folder inside your home directory.' }, { hold: true }] },
        });
        const shot = async (name, shown = page) => {
          await shown.evaluate(() => document.fonts.ready);
          const overflow = await shown.evaluate(() => document.documentElement.scrollWidth - document.documentElement.clientWidth);
          assert.equal(overflow, 0, `${name}: nothing wider than the window`);
          assert.deepEqual(await shown.evaluate(lowContrastTexts), [], `${name}: text contrast below 4.5:1`);
          await screenshot(shown, `wizard-${name}-${colorScheme}-${width}`);
        };
        await shot('step0');
        await next(page);
        await shot('step1');
        await next(page);
        await next(page);
        await shot('step2-required');
        await page.fill('#server-host', '192.168.1.10');
        await page.fill('#server-user', 'ada');
        await next(page);
        await shot('step3');
        await next(page);
        await shot('step4');
        await next(page);
        await page.fill('#net-dns-env', 'HCLOUD_TOKEN=abc');
        await shot('step5');
        await next(page);
        await page.check('#admin-login-enable');
        await page.focus('#admin-email');
        await shot('step6');
        await next(page);
        await page.locator('#setup-error', { hasText: 'Choose a folder' }).waitFor();
        await shot('step6-failed');
        await next(page);
        await page.locator('#wizard-next.busy').waitFor();
        await shot('finishing');
        if (width === 480) {
          const footer = await page.$$eval('#wizard .footer button', (buttons) =>
            buttons.map((button) => Math.round(button.getBoundingClientRect().width)));
          assert.deepEqual(footer, [444, 444]);
        }
        await answerHeld(page, 'complete_setup', {
          ok: {
            url: 'http://192.168.1.10/',
            instancePath: '/home/ada/Hollowmere',
            warnings: [
              "Couldn't reach ada@192.168.1.10 over SSH: ssh: connect to host 192.168.1.10 port 22: Connection timed out",
              'Could not start the background jobs: Could not load the background jobs into the service manager (launch-agents-fail switch).',
            ],
            adminCredentials: { username: 'admin', password: 'Vq7.xT2-pL9@rM4kZ' },
          },
        });
        await waitForScreen(page, 'done');
        await shot('done-credentials-warnings');

        const local = await openWizard({
          colorScheme,
          width,
          answers: { complete_setup: { ok: { url: '', instancePath: '/home/ada/Hollowmere', warnings: [], adminCredentials: null } } },
        });
        await next(local.page);
        await next(local.page);
        await local.page.click('#local-only-choice');
        await shot('step3-local', local.page);
        await next(local.page);
        await waitForScreen(local.page, 'done');
        await shot('done-local', local.page);
        assert.deepEqual(errors, []);
        assert.deepEqual(local.errors, []);
      });
    }
  }
});
