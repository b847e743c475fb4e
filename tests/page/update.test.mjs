// Updates in a real browser against a scripted window-shell bridge: the badge on installation cards and on
// the connected screen, "Check for updates" in words, the import monitor's "Update now" beside the Sink's
// "needs an update" message, the update's live progress with Cancel, its end, and its notification.

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { answerHeld, bridgeCalls, lowContrastTexts, screenshot, startHarness, text, waitForScreen } from './harness.mjs';

let h;
before(async () => {
  h = await startHarness();
});
after(() => h?.close());

const localOnly = { path: '/home/ada/Laptop', name: 'Laptop', siteUrl: null, configured: true, localOnly: true };
const unfinished = { path: '/home/ada/Fresh', name: 'Fresh', siteUrl: null, configured: false, localOnly: false };
const NEEDS_UPDATE = 'This Hollowmere installation needs an update before it can import files.';
const LOCAL_CHANGES = 'This installation has local changes; updating would overwrite them.';

const upToDate = { commit: '1a2b3c4', date: '2026-12-01', behind: 0, changes: [], reason: null };
const behind = (count) => ({ ...upToDate, behind: count, changes: ['Journey page greets the visitor'] });
const cannotTell = (reason) => ({ ...upToDate, behind: null, reason });

const labels = ['Noting the current version', 'Fetching the new version', 'Installing Python packages',
                'Building your portal pages', 'Restarting the background jobs'];
function progress(states, extra = {}) {
  return {
    running: true,
    steps: states.split(' ').map((state, index) => ({ label: labels[index], state })),
    stepElapsedMs: 12_000,
    totalElapsedMs: 20_000,
    output: ['Collecting kit-extra', 'Installing collected packages: kit-extra'],
    result: null,
    error: null,
    resultShown: false,
    task: 'update',
    instancePath: localOnly.path,
    ...extra,
  };
}

async function updateChecks(page) {
  return page.evaluate(() => window.__test.updateChecks);
}

// The connected screen of a local installation, reached as at start-up.
async function openConnected(answers, options = {}) {
  const opened = await h.openPage({
    ...options,
    answers: { target_url: { ok: 'http://portal.example/' }, discover_local_instances: { ok: [localOnly] }, ...answers },
  });
  await waitForScreen(opened.page, 'connected');
  return opened;
}

describe('knowing', () => {
  const cards = [
    { name: 'three changes', answer: { ok: behind(3) }, badge: 'Update available: 3 changes' },
    { name: 'one change', answer: { ok: behind(1) }, badge: 'Update available: 1 change' },
    { name: 'up to date', answer: { ok: upToDate }, badge: null },
    { name: 'cannot tell', answer: { ok: cannotTell(LOCAL_CHANGES) }, badge: null },
    { name: 'the check fails', answer: { fail: 'This Hollowmere installation is not ready yet.' }, badge: null },
  ];
  for (const row of cards) {
    test(`cards, ${row.name}: ${row.badge ?? 'no badge'}`, async () => {
      const { page, errors } = await h.openPage({
        answers: { discover_local_instances: { ok: [localOnly, unfinished] }, check_installation_update: [row.answer, { ok: upToDate }] },
      });
      await waitForScreen(page, 'instances');
      await page.waitForFunction(() => window.__test.updateChecks.length === 2);
      assert.deepEqual(await updateChecks(page), [{ instancePath: localOnly.path }, { instancePath: unfinished.path }],
                       'each card asks, without forcing a fetch');
      const first = page.locator('#instance-list li').first().locator('.card-update');
      if (row.badge) {
        await first.waitFor({ state: 'visible' });
        assert.equal(await first.innerText(), row.badge);
        await screenshot(page, `update-card-${row.name.replaceAll(' ', '-')}`);
      } else {
        await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 0)));
        assert.ok(await first.isHidden());
      }
      assert.ok(await page.locator('#instance-list li').nth(1).locator('.card-update').isHidden());
      assert.deepEqual(errors, []);
    });
  }

  const asks = [
    { name: 'up to date', answer: { ok: upToDate }, status: 'Up to date, 2026-12-01', badge: null },
    { name: 'behind', answer: { ok: behind(2) }, status: 'Update available: 2 changes', badge: 'Update available: 2 changes' },
    { name: 'local changes', answer: { ok: cannotTell(LOCAL_CHANGES) }, status: LOCAL_CHANGES, badge: null },
    {
      name: 'an unreachable upstream',
      answer: { ok: cannotTell("Could not reach this installation's upstream: fatal: unable to access 'https://example.invalid/core.git/'") },
      status: "Could not reach this installation's upstream: fatal: unable to access 'https://example.invalid/core.git/'",
      badge: null,
    },
    { name: 'a failed check', answer: { fail: 'Could not find this Hollowmere installation.' },
      status: 'Could not find this Hollowmere installation.', badge: null },
  ];
  for (const row of asks) {
    test(`"Check for updates", ${row.name}: "${row.status}"`, async () => {
      const { page } = await openConnected({ check_installation_update: [{ ok: upToDate }, row.answer] });
      await page.waitForFunction(() => window.__test.updateChecks.length === 1);
      assert.ok(await page.locator('#connected-update-badge').isHidden(), 'no badge while up to date');
      await page.click('#connected-update-check');
      await page.locator('#connected-update-status', { hasText: row.status }).waitFor();
      assert.equal(await text(page, '#connected-update-status'), row.status);
      assert.deepEqual((await updateChecks(page))[1], { instancePath: localOnly.path, now: true }, 'asked at once');
      assert.equal(await page.locator('#connected-update-badge').isVisible(), Boolean(row.badge));
      assert.equal(await page.locator('#connected-update-now').isVisible(), Boolean(row.badge));
      if (row.badge) assert.equal(await text(page, '#connected-update-badge'), row.badge);
    });
  }

  test('a connected screen without a local installation offers no update', async () => {
    const { page } = await h.openPage({ answers: { target_url: { ok: h.probe.statusUrl(200) } } });
    await waitForScreen(page, 'connected');
    assert.ok(await page.locator('#connected-update').isHidden());
    assert.deepEqual(await updateChecks(page), []);
  });
});

describe('updating', () => {
  test('"Update now" shows the live progress with Cancel, then the end, a notification and Back', async () => {
    const { page, errors } = await openConnected({
      check_installation_update: [{ ok: behind(1) }, { ok: upToDate }],
      update_installation: { hold: true },
      task_progress: [
        { ok: progress('done running waiting waiting waiting', { output: ['Updating 1a2b3c4..5d6e7f8', 'Fast-forward'] }) },
        { ok: progress('done done running waiting waiting') },
        { ok: progress('done done done done done', { running: false, result: true }) },
      ],
      cancel_task: { ok: true },
      notify_imports_finished: { ok: false },
    });
    await page.locator('#connected-update-now').waitFor({ state: 'visible' });
    assert.equal(await text(page, '#connected-update-badge'), 'Update available: 1 change');
    await screenshot(page, 'update-available-connected');
    assert.deepEqual(await page.evaluate(lowContrastTexts), []);
    await page.click('#connected-update-now');
    await waitForScreen(page, 'updating');
    assert.equal(await text(page, '#updating-title'), 'Updating Laptop');
    await page.locator('#update-steps li[data-state="running"]', { hasText: 'Installing Python packages' }).waitFor();
    assert.deepEqual(await page.locator('#update-steps .step-label').allInnerTexts(), labels);
    assert.equal(await text(page, '#update-output'), 'Collecting kit-extra\nInstalling collected packages: kit-extra');
    assert.equal(await text(page, '#update-cancel'), 'Cancel update');
    await screenshot(page, 'update-running');
    assert.deepEqual(await page.evaluate(lowContrastTexts), []);

    await page.click('#update-cancel');
    await page.waitForFunction(() => window.__test.calls.some((call) => call.command === 'cancel_task'));
    assert.equal(await text(page, '#update-cancel'), 'Cancelling…');

    await answerHeld(page, 'update_installation', { ok: null });
    await page.locator('#update-outcome', { hasText: 'Your installation is up to date.' }).waitFor();
    assert.ok(await page.locator('#update-cancel-row').isHidden());
    const calls = await bridgeCalls(page);
    assert.deepEqual(calls.find((call) => call.command === 'update_installation').args, { instancePath: localOnly.path });
    assert.deepEqual(calls.find((call) => call.command === 'notify_imports_finished').args, { message: 'Hollowmere is updated.' });
    await page.waitForFunction(() => window.__test.resultShownCalls === 1);

    await page.click('#update-back');
    await waitForScreen(page, 'connected');
    await page.waitForFunction(() => window.__test.updateChecks.length === 2);
    await page.locator('#connected-update-badge').waitFor({ state: 'hidden' });
    assert.deepEqual(errors, []);
  });

  test('a failed update keeps its steps in view with the message, and notifies how it ended', async () => {
    const message = 'The update did not finish: The new page generator is broken. Your installation is back at the version it had.';
    const { page } = await openConnected({
      check_installation_update: { ok: behind(2) },
      update_installation: { fail: message },
      task_progress: { ok: progress('done done done failed waiting', { running: false, error: message }) },
      notify_imports_finished: { ok: false },
    });
    await page.locator('#connected-update-now').waitFor({ state: 'visible' });
    await page.click('#connected-update-now');
    await page.locator('#update-error', { hasText: message }).waitFor();
    assert.ok(await page.locator('#update-outcome').isHidden());
    await page.locator('#update-steps li[data-state="failed"]', { hasText: 'Building your portal pages' }).waitFor();
    const calls = await bridgeCalls(page);
    assert.deepEqual(calls.find((call) => call.command === 'notify_imports_finished').args, { message });
    await screenshot(page, 'update-failed');
  });

  test('the import monitor offers "Update now" beside the Sink\'s "needs an update" message, and comes back to it', async () => {
    const sink = { sink_path: '/home/ada/Laptop/local/sink/inbox', summary: {}, jobs: [], worker_running: false, worker_error: '' };
    const { page } = await openConnected({
      check_installation_update: { ok: upToDate },
      sink_status: [{ fail: NEEDS_UPDATE }, { fail: NEEDS_UPDATE }, { ok: sink }],
      update_installation: { hold: true },
      task_progress: { ok: progress('done done done done done', { running: false, result: true }) },
      notify_imports_finished: { ok: false },
    }, { clock: false });
    await page.click('#connected-imports');
    await waitForScreen(page, 'first-import');
    await page.locator('#sink-error', { hasText: NEEDS_UPDATE }).waitFor();
    assert.ok(await page.locator('#sink-update').isVisible());
    await page.click('#sink-update');
    await waitForScreen(page, 'updating');
    await answerHeld(page, 'update_installation', { ok: null });
    await page.locator('#update-back').waitFor({ state: 'visible' });
    await page.click('#update-back');
    await waitForScreen(page, 'first-import');
    // The next answer is the Sink of the updated installation: the message and its button go.
    await page.locator('#sink-path', { hasText: sink.sink_path }).waitFor();
    assert.ok(await page.locator('#sink-update-row').isHidden());
    await page.click('#sink-back');
    await waitForScreen(page, 'connected');
  });

  const reloads = [
    { name: 'an update that runs', startup: progress('done running waiting waiting waiting'), follows: true },
    { name: 'an update that ended unseen', startup: progress('done done done done done', { running: false, result: true }), follows: false },
  ];
  for (const row of reloads) {
    test(`a page reloaded during ${row.name} goes back to it`, async () => {
      const { page } = await h.openPage({
        startupProgress: row.startup,
        answers: {
          task_progress: { ok: progress('done done done done done', { running: false, result: true }) },
          notify_imports_finished: { ok: false },
        },
      });
      await waitForScreen(page, 'updating');
      assert.equal(await text(page, '#updating-title'), 'Updating Laptop');
      await page.locator('#update-outcome', { hasText: 'Your installation is up to date.' }).waitFor();
      await page.waitForFunction(() => window.__test.resultShownCalls === 1);
      assert.equal((await bridgeCalls(page)).some((call) => call.command === 'notify_imports_finished'), row.follows,
                   'only an end seen happening is notified');
    });
  }
});

describe('an update that was cut off', () => {
  const cutOff = { ...upToDate, behind: null, reason: 'The last update did not finish.', unfinished: true };
  const ways = [
    { button: 'Finish the update', command: 'finish_installation_update', title: 'Updating Laptop',
      outcome: 'Your installation is up to date.' },
    { button: 'Go back', command: 'undo_installation_update', title: 'Returning Laptop to the version it had',
      outcome: 'Your installation is back at the version it had.' },
  ];
  for (const way of ways) {
    test(`the card says so and "${way.button}" runs ${way.command}`, async () => {
      const { page, errors } = await h.openPage({
        answers: {
          discover_local_instances: { ok: [localOnly, unfinished] },
          check_installation_update: [{ ok: cutOff }, { ok: upToDate }],
          [way.command]: { ok: null },
          task_progress: { ok: progress('done done done done done', { running: false, result: true }) },
          notify_imports_finished: { ok: false },
        },
      });
      await waitForScreen(page, 'instances');
      const row = page.locator('#instance-list li').first().locator('.card-unfinished');
      await row.waitFor({ state: 'visible' });
      assert.deepEqual(await row.locator(':scope > *').allInnerTexts(),
                       ['The last update did not finish.', 'Finish the update', 'Go back']);
      assert.ok(await page.locator('#instance-list li').first().locator('.card > .card-update').isHidden());
      assert.equal(await page.locator('#instance-list li').nth(1).locator('.card-unfinished').count(), 0);
      await screenshot(page, 'update-card-unfinished');
      await row.getByRole('button', { name: way.button }).click();
      await waitForScreen(page, 'updating');
      assert.equal(await text(page, '#updating-title'), way.title);
      await page.locator('#update-outcome', { hasText: way.outcome }).waitFor();
      const calls = await bridgeCalls(page);
      assert.deepEqual(calls.find((call) => call.command === way.command).args, { instancePath: localOnly.path });
      assert.equal(calls.some((call) => call.command === 'update_installation'), false);
      assert.deepEqual(errors, []);
    });
  }

  test('the connected screen says so, never "Up to date", and offers both ways', async () => {
    const { page, errors } = await openConnected({ check_installation_update: { ok: cutOff } });
    await page.locator('#connected-update-finish').waitFor({ state: 'visible' });
    assert.equal(await text(page, '#connected-update-badge'), 'The last update did not finish.');
    assert.ok(await page.locator('#connected-update-undo').isVisible());
    assert.ok(await page.locator('#connected-update-now').isHidden());
    assert.ok(await page.locator('#connected-update-check').isHidden());
    assert.equal(await text(page, '#connected-update-status'), '');
    await screenshot(page, 'update-connected-unfinished');
    assert.deepEqual(await page.evaluate(lowContrastTexts), []);
    assert.deepEqual(errors, []);
  });
});
