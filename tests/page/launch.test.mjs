// The launch and connection screens in a real browser: the start-up decision, installation cards, the manual
// address form, the demo buttons and the portal-opening rules, against a scripted window-shell bridge.

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import {
  activeScreen,
  answerHeld,
  bridgeCalls,
  dragDrop,
  seamCalls,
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

const names = (calls) => calls.map((call) => call.command);

const unfinished = { path: '/home/ada/Fresh', name: 'Fresh', siteUrl: null, configured: false, localOnly: false };
const configured = {
  path: '/home/ada/Hollowmere',
  name: 'Hollowmere',
  siteUrl: 'http://old-server.lan/',
  configured: true,
  localOnly: false,
};
const localOnly = { path: '/home/ada/Laptop', name: 'Laptop', siteUrl: null, configured: true, localOnly: true };

const connectedWithout =
  'Open your private portal. Import monitoring is available when this computer has a local Hollowmere installation.';
const connectedWith = 'Open your private portal or check the import queue.';
const connectedLocal =
  'Your archive lives on this computer. The portal opens privately here -- no home server involved.';

describe('start-up decision', () => {
  // Addresses of the probe targets are known only once they run, so rows build their answers lazily.
  const rows = [
    {
      name: 'no address and no installations: welcome',
      answers: () => ({}),
      screen: 'welcome',
      calls: ['target_url', 'discover_local_instances'],
    },
    {
      name: 'no address, and the shell offers no drag-and-drop subscription: welcome all the same',
      answers: () => ({}),
      dragDrop: false,
      screen: 'welcome',
      calls: ['target_url', 'discover_local_instances'],
    },
    {
      name: 'no address, installations found: their cards in the order given',
      answers: () => ({ discover_local_instances: { ok: [configured, unfinished] } }),
      screen: 'instances',
      calls: ['target_url', 'discover_local_instances'],
      check: async (page) => {
        assert.deepEqual(await page.locator('#instance-list .card-name').allInnerTexts(), ['Hollowmere', 'Fresh']);
      },
    },
    {
      name: 'no address, and the search for installations fails: welcome, nothing shown',
      answers: () => ({ discover_local_instances: { fail: 'Could not list the home folder.' } }),
      screen: 'welcome',
      calls: ['target_url', 'discover_local_instances'],
      check: async (page) => assert.equal(await text(page, '#welcome-error'), ''),
    },
    {
      name: 'address and a configured installation: connected with it and the saved address, no probe',
      answers: () => ({
        target_url: { ok: h.probe.statusUrl(200) },
        discover_local_instances: { ok: [unfinished, configured] },
      }),
      screen: 'connected',
      calls: ['target_url', 'discover_local_instances', 'open_portal'],
      check: async (page) => {
        assert.equal(await text(page, '#connected-detail'), connectedWith);
        assert.ok(await page.locator('#connected-imports').isVisible());
        await page.click('#connected-portal');
        const calls = await waitForCalls(page, 3);
        assert.deepEqual(calls[2].args, { url: h.probe.statusUrl(200) }, 'the saved address, not the installation’s');
        await page.click('#connected-imports');
        assert.deepEqual(await seamCalls(page), [
          { name: 'importMonitor.open', args: [configured.path, h.probe.statusUrl(200)] },
        ]);
        assert.deepEqual(h.probe.requests, [], 'a configured installation makes the probe unnecessary');
      },
    },
    ...[200, 404, 503].map((status) => ({
      name: `address answering with status ${status}: connected without an installation`,
      answers: () => ({ target_url: { ok: h.probe.statusUrl(status) }, discover_local_instances: { ok: [unfinished] } }),
      screen: 'connected',
      calls: ['target_url', 'discover_local_instances'],
      check: async (page) => {
        assert.equal(await text(page, '#connected-detail'), connectedWithout);
        assert.ok(await page.locator('#connected-imports').isHidden());
        assert.deepEqual(h.probe.requests, [{ method: 'HEAD', path: `/status/${status}` }]);
      },
    })),
    {
      name: 'address where nothing listens: unreachable, naming it',
      answers: () => ({ target_url: { ok: h.probe.closedUrl } }),
      screen: 'unreachable',
      calls: ['target_url', 'discover_local_instances'],
      check: async (page) => {
        assert.equal(
          await text(page, '#unreachable-detail'),
          `Couldn't reach ${h.probe.closedUrl}. The server may be off, or its address may have changed.`,
        );
      },
    },
  ];

  for (const row of rows) {
    test(row.name, async () => {
      h.probe.requests.length = 0;
      const { page, errors } = await h.openPage({
        answers: row.answers(),
        dragDrop: row.dragDrop,
        seams: ['importMonitor.open'],
      });
      await waitForScreen(page, row.screen);
      if (row.check) await row.check(page);
      assert.deepEqual(names(await bridgeCalls(page)), row.calls);
      assert.deepEqual(errors, []);
    });
  }

  test('a saved address silent for 4000 ms: unreachable then, not before', async () => {
    const connectionsBefore = h.probe.silentConnections();
    const { page } = await h.openPage({ answers: { target_url: { ok: h.probe.silentUrl } }, clock: true });
    await waitForCalls(page, 2);
    // The probe reached the silent server.
    await h.probe.waitForSilentConnections(connectionsBefore + 1);
    await page.clock.runFor(3999);
    assert.equal(await activeScreen(page), 'loading');
    await page.clock.runFor(1);
    await waitForScreen(page, 'unreachable');
    assert.equal(
      await text(page, '#unreachable-detail'),
      `Couldn't reach ${h.probe.silentUrl}. The server may be off, or its address may have changed.`,
    );
  });

  const helpRows = [
    {
      name: 'reading the address fails with a message',
      answers: { target_url: { fail: 'Could not read /home/ada/.config/hollowmere/desktop.env: Permission denied' } },
      detail: 'Could not read /home/ada/.config/hollowmere/desktop.env: Permission denied',
    },
    {
      name: 'the search after an address fails with a message',
      answers: { target_url: { ok: 'https://portal.example.com/' }, discover_local_instances: { fail: 'Disk on fire.' } },
      detail: 'Disk on fire.',
    },
    {
      name: 'the bridge fails',
      answers: { target_url: { broken: 'IPC channel closed' } },
      detail: 'Choose how you want to connect.',
    },
  ];
  for (const row of helpRows) {
    test(`${row.name}: the help texts for 900 ms, then welcome`, async () => {
      const { page } = await h.openPage({ answers: row.answers, clock: true });
      await page.locator('#loading-title', { hasText: 'Hollowmere needs a little help' }).waitFor();
      assert.equal(await text(page, '#loading-detail'), row.detail);
      await page.clock.runFor(899);
      assert.equal(await activeScreen(page), 'loading');
      await page.clock.runFor(1);
      await waitForScreen(page, 'welcome');
      assert.equal(await text(page, '#welcome-error'), '');
    });
  }

  test('no bridge: the could-not-start texts, no request made, and the page stays there', async () => {
    const { page, errors, requests } = await h.openPage({ bridge: false, clock: true });
    assert.equal(await text(page, '#loading-title'), 'Hollowmere Desktop could not start');
    assert.equal(await text(page, '#loading-detail'), 'Restart the app and try again.');
    await page.clock.runFor(10000);
    assert.equal(await activeScreen(page), 'loading');
    assert.deepEqual(requests.sort(), ['/icon.png', '/index.html']);
    assert.deepEqual(errors, []);
  });

  test('drops are subscribed to before the first command and reach the import monitor', async () => {
    const { page } = await h.openPage({ seams: ['importMonitor.drop'] });
    await waitForScreen(page, 'welcome');
    assert.equal(await page.evaluate(() => window.__test.callsAtSubscription), 0);
    const event = { type: 'drop', paths: ['/home/ada/photo.jpg'] };
    await dragDrop(page, event);
    assert.deepEqual(await seamCalls(page), [{ name: 'importMonitor.drop', args: [event] }]);
  });
});

describe('frame', () => {
  const sinkAsks = (page) => page.evaluate(() => window.__test.calls.filter((call) => call.command === 'sink_status').length);
  // The fake clock moves the page's timers; the answers they asked for arrive within the page's next tasks.
  const tick = async (page, milliseconds) => {
    await page.clock.runFor(milliseconds);
    for (let i = 0; i < 3; i++) await page.evaluate(() => null);
  };

  // Any screen but the monitor stops its refresh; three seconds of the page's clock without one prove it.
  for (const screen of ['welcome', 'connected', 'done']) {
    test(`only the import monitor widens the column, and showing ${screen} stops its refresh`, async () => {
      const { page, errors } = await h.openPage({
        clock: true,
        answers: {
          target_url: { ok: configured.siteUrl },
          discover_local_instances: { ok: [configured] },
          sink_status: { ok: { sink_path: '/home/ada/Hollowmere/local/sink/inbox', worker_running: false } },
        },
      });
      await waitForScreen(page, 'connected');
      const columnWidth = () => page.evaluate(() => document.querySelector('main').getBoundingClientRect().width);
      assert.equal(await columnWidth(), 660);
      await page.click('#connected-imports');
      await waitForScreen(page, 'first-import');
      assert.equal(await columnWidth(), 980);
      await page.locator('#sink-path:not(:empty)').waitFor();
      const opened = await sinkAsks(page);
      await tick(page, 1000);
      assert.equal(await sinkAsks(page), opened + 1);
      await page.evaluate(() => show('first-import'));
      await tick(page, 1000);
      assert.equal(await sinkAsks(page), opened + 2, 'showing the monitor again keeps its refresh');

      await page.evaluate((name) => show(name), screen);
      const atLeave = await sinkAsks(page);
      await tick(page, 3000);
      assert.equal(await sinkAsks(page), atLeave, 'no refresh after leaving the monitor');
      assert.equal(await columnWidth(), 660);
      assert.deepEqual(errors, []);
    });
  }

  test('every screen has exactly one owner', async () => {
    const { page } = await h.openPage({});
    await waitForScreen(page, 'welcome');
    const owners = await page.evaluate(() => [...document.querySelectorAll('main > section.screen')].map((section) =>
      [section.id, frame.owners.has(section.id)]));
    assert.deepEqual(owners.filter(([, owned]) => !owned), []);
    const second = await page.evaluate(() => {
      try {
        addScreens({ screens: ['first-import'] });
        return 'added';
      } catch (error) {
        return error.message;
      }
    });
    assert.equal(second, 'The screen first-import has an owner already.');
  });
});

describe('screen fades', () => {
  // What a screen looks like the moment it is shown: its animation, and how opaque it is right then.
  const shownNow = (page, id) =>
    page.evaluate((name) => {
      const style = getComputedStyle(document.getElementById(name));
      return { animation: style.animationName, opacity: style.opacity };
    }, id);
  const atOnce = { animation: 'none', opacity: '1' };

  test('the opening screen and the start-up decision appear at once; screens moved to fade in', async () => {
    const { page } = await h.openPage({ answers: { target_url: { hold: true } } });
    await waitForScreen(page, 'loading');
    assert.deepEqual(await shownNow(page, 'loading'), atOnce);
    await answerHeld(page, 'target_url', { ok: null });
    await waitForScreen(page, 'welcome');
    assert.deepEqual(await shownNow(page, 'welcome'), atOnce);

    await page.click('#welcome-manual');
    await waitForScreen(page, 'manual');
    assert.equal((await shownNow(page, 'manual')).animation, 'screen-in');
    await page.click('#manual-back');
    await waitForScreen(page, 'welcome');
    assert.equal((await shownNow(page, 'welcome')).animation, 'screen-in', 'coming back is a move too');
  });

  test('a decision that follows Try again appears at once as well', async () => {
    const { page } = await h.openPage({
      answers: { target_url: { ok: h.probe.closedUrl }, discover_local_instances: { ok: [] } },
    });
    await waitForScreen(page, 'unreachable');
    assert.deepEqual(await shownNow(page, 'unreachable'), atOnce);
    await page.click('#unreachable-retry');
    await waitForScreen(page, 'unreachable');
    assert.deepEqual(await shownNow(page, 'unreachable'), atOnce);
  });
});

describe('unreachable screen', () => {
  test('Try again decides afresh', async () => {
    const { page } = await h.openPage({
      answers: { target_url: [{ ok: h.probe.closedUrl }, { ok: h.probe.statusUrl(200) }] },
    });
    await waitForScreen(page, 'unreachable');
    await page.click('#unreachable-retry');
    await waitForScreen(page, 'connected');
    assert.deepEqual(names(await bridgeCalls(page)), [
      'target_url', 'discover_local_instances', 'target_url', 'discover_local_instances',
    ]);
  });

  // Signing out is offered first; whatever its answer, the address is forgotten.
  for (const [forget, signOut] of [
    [{ ok: null }, { ok: true }],
    [{ fail: 'Could not remove the saved address: Permission denied' }, { ok: false }],
    [{ ok: null }, { fail: 'the question cannot wait on the main loop.' }],
  ]) {
    const outcome = `${'ok' in forget ? 'succeeds' : 'fails'}, signing out answers ${JSON.stringify(signOut)}`;
    test(`Reconfigure offers to sign out, forgets the address and lists installations (forgetting ${outcome})`, async () => {
      const { page } = await h.openPage({
        answers: {
          target_url: { ok: h.probe.closedUrl },
          discover_local_instances: { ok: [unfinished] },
          forget_instance: forget,
          offer_sign_out: signOut,
        },
      });
      await waitForScreen(page, 'unreachable');
      await page.click('#unreachable-reconfigure');
      await waitForScreen(page, 'instances');
      const calls = (await bridgeCalls(page)).slice(2);
      assert.deepEqual(calls.map((call) => call.command), ['offer_sign_out', 'forget_instance', 'discover_local_instances']);
      assert.deepEqual(calls[0].args, { url: h.probe.closedUrl });
      assert.equal(await text(page, '#instances-error'), '');
    });
  }
});

describe('installation cards', () => {
  test('each card says what it does; local-only is recognised before configured', async () => {
    const { page } = await h.openPage({ answers: { discover_local_instances: { ok: [localOnly, configured, unfinished] } } });
    await waitForScreen(page, 'instances');
    assert.deepEqual(await page.locator('#instance-list .card-action').allInnerTexts(), [
      'Open on this computer',
      `Open ${configured.siteUrl}`,
      'Finish setup for this installation',
    ]);
    assert.deepEqual(await page.locator('#instance-list .card-path').allInnerTexts(), [
      localOnly.path, configured.path, unfinished.path,
    ]);
  });

  test('a local-only card: connected without an address; its portal starts once and is reused', async () => {
    const { page } = await h.openPage({
      answers: {
        discover_local_instances: { ok: [localOnly] },
        start_local_portal: [{ ok: 'http://127.0.0.1:41001/' }, { fail: 'started twice' }],
      },
      seams: ['importMonitor.open'],
    });
    await waitForScreen(page, 'instances');
    await page.click('#instance-list .card');
    await waitForScreen(page, 'connected');
    assert.equal(await text(page, '#connected-detail'), connectedLocal);
    assert.ok(await page.locator('#connected-imports').isVisible());
    await page.click('#connected-portal');
    await waitForCalls(page, 4);
    await page.click('#connected-portal');
    const calls = await waitForCalls(page, 5);
    assert.deepEqual(calls.slice(2), [
      { command: 'start_local_portal', args: { instancePath: localOnly.path } },
      { command: 'open_portal', args: { url: 'http://127.0.0.1:41001/' } },
      { command: 'open_portal', args: { url: 'http://127.0.0.1:41001/' } },
    ]);
    await page.click('#connected-imports');
    assert.deepEqual(await seamCalls(page), [
      { name: 'importMonitor.open', args: [localOnly.path, 'http://127.0.0.1:41001/'] },
    ]);
    assert.equal(await text(page, '#portal-error'), '');
  });

  test('a local-only portal that cannot start: its message on the connected screen, nothing opened', async () => {
    const message = 'Could not build the portal pages: build exited with status 2.';
    const { page } = await h.openPage({
      answers: { discover_local_instances: { ok: [localOnly] }, start_local_portal: { fail: message } },
    });
    await waitForScreen(page, 'instances');
    await page.click('#instance-list .card');
    await page.click('#connected-portal');
    await page.locator('#portal-error', { hasText: message }).waitFor();
    assert.ok(!names(await bridgeCalls(page)).includes('open_portal'));
  });

  test('a configured card waits while its address is saved, then connects with the saved form', async () => {
    const { page } = await h.openPage({
      answers: { discover_local_instances: { ok: [configured] }, save_target_url: { hold: true } },
      seams: ['importMonitor.open'],
    });
    await waitForScreen(page, 'instances');
    const card = page.locator('#instance-list .card');
    await card.click();
    assert.ok(await card.isDisabled(), 'the card is disabled while its request runs');
    await answerHeld(page, 'save_target_url', { ok: 'http://old-server.lan:80/' });
    await waitForScreen(page, 'connected');
    assert.equal(await text(page, '#connected-detail'), connectedWith);
    assert.ok(await page.locator('#connected-imports').isVisible());
    assert.deepEqual((await bridgeCalls(page))[2], { command: 'save_target_url', args: { url: configured.siteUrl } });
    await page.click('#connected-imports');
    assert.deepEqual(await seamCalls(page), [
      { name: 'importMonitor.open', args: [configured.path, 'http://old-server.lan:80/'] },
    ]);
  });

  const refusals = [
    {
      name: 'with a message',
      answer: { fail: 'Could not save the desktop settings: Read-only file system' },
      shown: 'Could not save the desktop settings: Read-only file system',
    },
    { name: 'through a bridge failure', answer: { broken: 'gone' }, shown: 'Could not open this installation.' },
  ];
  for (const row of refusals) {
    test(`a configured card whose address cannot be saved (${row.name}): message shown, card usable again`, async () => {
      const { page } = await h.openPage({
        answers: { discover_local_instances: { ok: [configured] }, save_target_url: row.answer },
      });
      await waitForScreen(page, 'instances');
      await page.click('#instance-list .card');
      await page.locator('#instances-error', { hasText: row.shown }).waitFor();
      assert.equal(await text(page, '#instances-error'), row.shown);
      assert.ok(await page.locator('#instance-list .card').isEnabled());
      assert.equal(await activeScreen(page), 'instances');
    });
  }

  test('an unfinished card opens the wizard with its folder; the set-up buttons open it without one', async () => {
    const { page } = await h.openPage({
      answers: { discover_local_instances: { ok: [unfinished] } },
      seams: ['wizard.open'],
    });
    await waitForScreen(page, 'instances');
    await page.click('#instance-list .card');
    await page.click('#new-choice');
    await page.evaluate(() => show('welcome'));
    await page.click('#welcome-setup');
    assert.deepEqual(await seamCalls(page), [
      { name: 'wizard.open', args: [unfinished.path] },
      { name: 'wizard.open', args: [] },
      { name: 'wizard.open', args: [] },
    ]);
  });
});

describe('manual connection', () => {
  test('the form refuses a malformed address itself; a refused one shows the message unchanged', async () => {
    const message = 'Enter a complete http:// or https:// address.';
    const { page } = await h.openPage({
      // The saved address answers the probe that follows saving; one that does not is the next test's.
      answers: { save_target_url: [{ fail: message }, { ok: h.probe.statusUrl(200) }] },
    });
    await waitForScreen(page, 'welcome');
    await page.click('#welcome-manual');
    await waitForScreen(page, 'manual');
    assert.ok(await page.locator('#manual-url').evaluate((input) => input === document.activeElement));

    await page.click('#manual-connect');
    await page.fill('#manual-url', 'portal.example.com');
    await page.press('#manual-url', 'Enter');
    assert.deepEqual(names(await bridgeCalls(page)), ['target_url', 'discover_local_instances']);

    await page.fill('#manual-url', 'ftp://portal.example.com');
    await page.click('#manual-connect');
    await page.locator('#manual-error', { hasText: message }).waitFor();
    assert.equal(await text(page, '#manual-error'), message);
    assert.ok(await page.locator('#manual-connect').isEnabled());

    await page.fill('#manual-url', 'https://Portal.Example.com:443');
    await page.press('#manual-url', 'Enter');
    await waitForScreen(page, 'connected');
    assert.equal(await text(page, '#connected-detail'), connectedWithout);
    assert.ok(await page.locator('#connected-imports').isHidden());
    assert.deepEqual((await bridgeCalls(page)).slice(2), [
      { command: 'save_target_url', args: { url: 'ftp://portal.example.com' } },
      { command: 'save_target_url', args: { url: 'https://Portal.Example.com:443' } },
    ]);
    await page.click('#connected-portal');
    const calls = await waitForCalls(page, 5);
    assert.deepEqual(calls[4], { command: 'open_portal', args: { url: h.probe.statusUrl(200) } });
  });

  test('Connect waits for its answer; a bridge failure gives the fallback and frees it', async () => {
    const { page } = await h.openPage({ answers: { save_target_url: { hold: true } } });
    await waitForScreen(page, 'welcome');
    await page.click('#welcome-manual');
    await page.fill('#manual-url', 'https://portal.example.com');
    await page.click('#manual-connect');
    assert.ok(await page.locator('#manual-connect').isDisabled());
    await answerHeld(page, 'save_target_url', { broken: 'bridge gone' });
    await page.locator('#manual-error', { hasText: 'Could not save this address.' }).waitFor();
    assert.ok(await page.locator('#manual-connect').isEnabled());
    assert.equal(await activeScreen(page), 'manual');
  });

  test('Back returns to the screen the form was opened from', async () => {
    const { page } = await h.openPage({ answers: { discover_local_instances: { ok: [configured] } } });
    await waitForScreen(page, 'instances');
    await page.click('#manual-choice');
    await waitForScreen(page, 'manual');
    await page.click('#manual-back');
    await waitForScreen(page, 'instances');
    // The platform note is opened by the wizard, which sets the way back; its own link to the form keeps it.
    await page.evaluate(() => show('platform-note'));
    await page.click('#platform-manual');
    await waitForScreen(page, 'manual');
    await page.click('#manual-back');
    await waitForScreen(page, 'instances');
    await page.evaluate(() => show('platform-note'));
    await page.click('#platform-back');
    await waitForScreen(page, 'instances');
  });
});

describe('changing the portal', () => {
  // A typed address is saved, then probed as at start-up: only an answer leads to "ready".
  const probed = [
    { name: 'an address that answers (even with an error status): connected', url: () => h.probe.statusUrl(503), screen: 'connected' },
    { name: 'an address where nothing listens: unreachable, naming it', url: () => h.probe.closedUrl, screen: 'unreachable' },
  ];
  for (const row of probed) {
    test(`saving ${row.name}`, async () => {
      const url = row.url();
      const { page } = await h.openPage({ answers: { save_target_url: { ok: url } } });
      await waitForScreen(page, 'welcome');
      await page.click('#welcome-manual');
      await page.fill('#manual-url', url);
      const before = h.probe.requests.length;
      await page.click('#manual-connect');
      await waitForScreen(page, row.screen);
      if (row.screen === 'connected') {
        assert.equal(await text(page, '#connected-title'), 'Your Hollowmere is ready');
        assert.deepEqual(h.probe.requests.slice(before), [{ method: 'HEAD', path: '/status/503' }]);
      } else {
        assert.equal(await text(page, '#unreachable-detail'),
                     `Couldn't reach ${url}. The server may be off, or its address may have changed.`);
      }
      assert.deepEqual(names(await bridgeCalls(page)).slice(2), ['save_target_url']);
    });
  }

  test('"Change portal…" opens the form with the address in use; Back returns, a new address connects', async () => {
    const first = h.probe.statusUrl(200);
    const second = h.probe.statusUrl(204);
    const { page } = await h.openPage({
      answers: { target_url: { ok: first }, save_target_url: { ok: second } },
    });
    await waitForScreen(page, 'connected');
    assert.equal(await text(page, '#connected-change'), 'Change portal…');
    await page.click('#connected-change');
    await waitForScreen(page, 'manual');
    assert.equal(await page.inputValue('#manual-url'), first);
    assert.ok(await page.locator('#manual-url').evaluate((input) => input === document.activeElement));
    await page.click('#manual-back');
    await waitForScreen(page, 'connected');

    // By keyboard this time, to a new address; the form opened again is usable again.
    await page.focus('#connected-change');
    await page.keyboard.press('Enter');
    await waitForScreen(page, 'manual');
    await page.fill('#manual-url', second);
    await page.press('#manual-url', 'Enter');
    await waitForScreen(page, 'connected');
    await page.click('#connected-change');
    await waitForScreen(page, 'manual');
    assert.equal(await page.inputValue('#manual-url'), second);
    assert.ok(await page.locator('#manual-connect').isEnabled());
    assert.deepEqual((await bridgeCalls(page)).slice(2), [{ command: 'save_target_url', args: { url: second } }]);
  });

  test('the portal window\'s Change address opens the form with the portal\'s address; a setup stays', async () => {
    const askToChange = (page, address) => page.evaluate((detail) =>
      window.dispatchEvent(new CustomEvent('hollowmere:change-address', { detail })), address);
    const saved = h.probe.statusUrl(200);
    const cases = [
      { saved, address: 'http://192.0.2.7:8080/trip/', screen: 'connected', form: saved },
      { saved: null, address: 'http://192.0.2.7:8080/trip/', screen: 'welcome', form: 'http://192.0.2.7:8080/' },
      { saved: null, address: 'not an address', screen: 'welcome', form: '' },
    ];
    for (const { saved: answer, address, screen, form } of cases) {
      const { page } = await h.openPage({ answers: { target_url: { ok: answer } } });
      await waitForScreen(page, screen);
      await askToChange(page, address);
      await waitForScreen(page, 'manual');
      assert.equal(await page.inputValue('#manual-url'), form, address);
      await page.click('#manual-back');
      await waitForScreen(page, screen);
    }
    const { page } = await h.openPage({ answers: { target_url: { ok: null } } });
    await waitForScreen(page, 'welcome');
    await page.click('#welcome-setup');
    await waitForScreen(page, 'wizard');
    await askToChange(page, 'http://192.0.2.7:8080/');
    assert.equal(await page.evaluate(() => document.body.dataset.screen), 'wizard');
  });

  test('Reconfigure forgets the unreachable address and offers it again in the form', async () => {
    const { page } = await h.openPage({ answers: { target_url: { ok: h.probe.closedUrl } } });
    await waitForScreen(page, 'unreachable');
    await page.click('#unreachable-reconfigure');
    await waitForScreen(page, 'welcome');
    await page.click('#welcome-manual');
    await waitForScreen(page, 'manual');
    assert.equal(await page.inputValue('#manual-url'), h.probe.closedUrl);
    assert.deepEqual(names(await bridgeCalls(page)).slice(2), ['offer_sign_out', 'forget_instance', 'discover_local_instances']);
  });
});

describe('demo buttons', () => {
  test('"Preparing demo…" while it starts, then the demo opens and the label comes back', async () => {
    const { page } = await h.openPage({ answers: { start_demo: { hold: true } } });
    await waitForScreen(page, 'welcome');
    const button = page.locator('#welcome [data-open-demo]');
    await button.click();
    assert.equal(await button.innerText(), 'Preparing demo…');
    assert.ok(await button.isDisabled());
    await answerHeld(page, 'start_demo', { ok: 'http://127.0.0.1:40123/' });
    await page.locator('#welcome [data-open-demo]:enabled').waitFor();
    assert.equal(await button.innerText(), 'Explore the demo');
    assert.deepEqual((await waitForCalls(page, 4)).slice(2), [
      { command: 'start_demo', args: {} },
      { command: 'open_portal', args: { url: 'http://127.0.0.1:40123/' } },
    ]);
    assert.equal(await text(page, '#welcome-error'), '');
    assert.equal(await activeScreen(page), 'welcome');
  });

  const failures = [
    {
      name: 'the demo cannot start',
      answers: { start_demo: { fail: 'Could not start the demo: no free port.' } },
      shown: 'Could not start the demo: no free port.',
    },
    { name: 'the bridge fails', answers: { start_demo: { broken: 'gone' } }, shown: 'Could not open the demo.' },
    {
      name: 'the portal window cannot open',
      answers: { start_demo: { ok: 'http://127.0.0.1:40123/' }, open_portal: { broken: 'gone' } },
      shown: 'Could not open the portal.',
    },
  ];
  for (const row of failures) {
    test(`when ${row.name}: the message on the active screen and the label back`, async () => {
      const { page } = await h.openPage({ answers: { target_url: { ok: h.probe.closedUrl }, ...row.answers } });
      await waitForScreen(page, 'unreachable');
      const button = page.locator('#unreachable [data-open-demo]');
      await button.click();
      await page.locator('#unreachable-error', { hasText: row.shown }).waitFor();
      assert.equal(await text(page, '#unreachable-error'), row.shown);
      assert.equal(await button.innerText(), 'Explore the demo');
      assert.ok(await button.isEnabled());
    });
  }

  test('each demo button gets its own label back', async () => {
    const { page } = await h.openPage({
      answers: { target_url: { ok: h.probe.statusUrl(200) }, start_demo: { ok: 'http://127.0.0.1:40123/' } },
    });
    await waitForScreen(page, 'connected');
    const button = page.locator('#connected [data-open-demo]');
    await button.click();
    await waitForCalls(page, 4);
    await page.locator('#connected [data-open-demo]:enabled').waitFor();
    assert.equal(await button.innerText(), 'Explore demo');
  });
});
