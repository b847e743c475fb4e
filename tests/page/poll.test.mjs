// The page's one way to poll, for each of its three polls (the import monitor's Sink, the card offers, the
// progress of a setup or an update), in a real browser against a scripted window-shell bridge: at most one
// call in flight, an answer that arrives after its screen was left is dropped, no call after leaving, and
// asking again once the screen shows again. "Nothing happened" is proven by a later call of another poll.

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { answerHeld, startHarness, waitForScreen } from './harness.mjs';

let h;
before(async () => {
  h = await startHarness();
});
after(() => h?.close());

const installation = {
  path: '/home/ada/Hollowmere',
  name: 'Hollowmere',
  siteUrl: 'https://portal.example.com/family/',
  configured: true,
  localOnly: false,
};
const sinkPath = '/home/ada/Hollowmere/local/sink/inbox';
const quiet = { sink_path: sinkPath, worker_running: false, summary: { batches: 0, queued: 0, running: 0 }, jobs: [] };
// Queued work and no worker: drawn, it would also ask for a worker start.
const elsewhere = {
  sink_path: '/somewhere/else/inbox',
  worker_running: false,
  summary: { batches: 1, queued: 2, running: 0 },
  jobs: [{ id: 'b1', name: 'Dropped files', kind: 'photos', status: 'queued', phase: 'received', total_files: 2 }],
};
const card = {
  volumePath: '/media/ada/EOS_DIGITAL',
  volumeName: 'EOS_DIGITAL',
  state: 'offered',
  requested: false,
  ejectable: true,
  files: 7,
  newFiles: 4,
  progress: { filesDone: 0, filesTotal: 0, bytesDone: 0, bytesTotal: 0, secondsLeft: null },
  copied: 0,
  failures: [],
  skipped: [],
  error: '',
};
const updating = {
  running: true,
  task: 'update',
  instancePath: installation.path,
  steps: [{ label: 'Fetching the new version', state: 'running' }, { label: 'Building your portal pages', state: 'waiting' }],
  stepElapsedMs: 0,
  totalElapsedMs: 0,
  output: ['From https://example.com/core'],
};
const furtherOn = {
  ...updating,
  steps: [{ label: 'Fetching the new version', state: 'done' }, { label: 'Building your portal pages', state: 'running' }],
  output: ['Building 214 pages'],
};

// How many times the page asked each poll's command.
const asks = (page) => page.evaluate(() => ({
  sink: window.__test.calls.filter((call) => call.command === 'sink_status').length,
  cards: window.__test.cardCalls.length,
  progress: window.__test.progressCalls,
}));

// Waits until the page asked `command` `count` more times than `before` says.
async function waitForAsks(page, poll, count, before) {
  await page.waitForFunction(({ name, n }) => {
    const now = {
      sink: window.__test.calls.filter((call) => call.command === 'sink_status').length,
      cards: window.__test.cardCalls.length,
      progress: window.__test.progressCalls,
    };
    return now[name] >= n;
  }, { name: poll, n: before[poll] + count }, { timeout: 10000 });
}

// The page on `connected` for the installation, its polls answered as told.
async function connected(answers, clock) {
  const opened = await h.openPage({
    clock,
    answers: {
      target_url: { ok: installation.siteUrl },
      discover_local_instances: { ok: [installation] },
      sink_status: { ok: quiet },
      notify_imports_finished: { ok: false },
      process_sink: { ok: null },
      ...answers,
    },
  });
  await waitForScreen(opened.page, 'connected');
  return opened;
}

async function openMonitor(page) {
  await page.click('#connected-imports');
  await waitForScreen(page, 'first-import');
}

async function startUpdate(page) {
  await page.evaluate((path) => {
    updates.start(path, 'connected');
  }, installation.path);
  await waitForScreen(page, 'updating');
}

// Each poll, how its screen is reached and left, and what shows an answer was drawn.
const polls = [
  {
    name: 'the import monitor',
    poll: 'sink',
    command: 'sink_status',
    every: 1000,
    answers: (held) => ({ sink_status: [{ ok: quiet }, held] }),
    reach: openMonitor,
    // Back on `connected`, where the cards are still asked for every second.
    leave: (page) => page.click('#sink-back'),
    left: 'connected',
    sentinel: 'cards',
    late: { ok: elsewhere },
    drawn: (page) => page.evaluate(() => [document.querySelector('#sink-path').textContent,
      document.querySelector('#sink-summary').textContent, document.querySelector('#sink-queue').children.length]),
    showAgain: openMonitor,
  },
  {
    name: 'the card offers',
    poll: 'cards',
    command: 'card_offers',
    every: 1000,
    answers: (held) => ({ card_offers: [{ ok: [] }, held], update_installation: { hold: true } }),
    reach: openMonitor,
    // To an update of its installation, as the monitor's Update now does; the update's progress is asked for
    // twice a second there.
    leave: startUpdate,
    left: 'updating',
    sentinel: 'progress',
    late: { ok: [card] },
    drawn: (page) => page.evaluate(() => [document.querySelector('#card-offers').children.length,
      window.__test.calls.filter((call) => call.command === 'notify_imports_finished').length]),
    showAgain: (page) => page.evaluate(() => show('connected')),
  },
  {
    name: 'the progress of an update',
    poll: 'progress',
    command: 'task_progress',
    every: 500,
    answers: (held) => ({ task_progress: [{ ok: updating }, held], update_installation: { hold: true } }),
    reach: startUpdate,
    // Nothing else polls beside an update: the page's fake clock is moved instead.
    clock: true,
    leave: (page) => page.evaluate(() => show('connected')),
    left: 'connected',
    late: { ok: furtherOn },
    drawn: (page) => page.evaluate(() => [document.querySelector('#update-steps').textContent,
      document.querySelector('#update-output').textContent]),
    showAgain: (page) => page.evaluate(() => {
      show('updating');
      taskProgress.begin('update');
    }),
  },
];

// Lets more than twice the row's interval pass for the page: on the page's fake clock, or until another poll
// (row.sentinel, from the counts `from`) has asked three more times, a second or half a second apart.
async function letTimePass(page, row, from) {
  if (row.clock) {
    await page.clock.runFor(2000);
    // The answers the ticks asked for arrive within the page's next tasks; each evaluation is one.
    for (let i = 0; i < 3; i++) await page.evaluate(() => null);
    return;
  }
  await waitForAsks(page, row.sentinel, 3, from);
}

// Waits until the row's own poll asked `count` more times than `from` says, moving the fake clock by as many
// intervals where the row has one.
async function waitForOwnAsks(page, row, count, from) {
  if (!row.clock) return waitForAsks(page, row.poll, count, from);
  for (let i = 0; i < count; i++) {
    await page.clock.runFor(row.every);
    for (let j = 0; j < 3; j++) await page.evaluate(() => null);
  }
  assert.ok((await asks(page))[row.poll] >= from[row.poll] + count, `${row.poll} was not asked ${count} more times`);
}

describe('at most one call in flight', () => {
  for (const row of polls) {
    test(`${row.name}: no second call until the held answer arrives`, async () => {
      const { page, errors } = await connected(row.answers({ hold: true }), row.clock);
      await row.reach(page);
      if (row.clock) await letTimePass(page, row);
      // The second call is held; the time passing is the other poll on the same screen asking again and again.
      await page.waitForFunction((c) => window.__test.held.some((call) => call.command === c), row.command);
      const held = await asks(page);
      await letTimePass(page, { ...row, sentinel: row.poll === 'cards' ? 'sink' : 'cards' }, held);
      assert.equal((await asks(page))[row.poll], held[row.poll], 'a second call while one was in flight');
      await answerHeld(page, row.command, { ok: row.poll === 'cards' ? [] : row.poll === 'sink' ? quiet : updating });
      await waitForOwnAsks(page, row, 1, held);
      assert.deepEqual(errors, []);
    });
  }
});

describe('leaving the screen', () => {
  for (const row of polls) {
    test(`${row.name}: an answer that arrives after the screen was left is dropped, and no call follows`, async () => {
      const { page, errors } = await connected(row.answers({ hold: true }), row.clock);
      await row.reach(page);
      if (row.clock) await letTimePass(page, row);
      await page.waitForFunction((c) => window.__test.held.some((call) => call.command === c), row.command);
      const drawn = await row.drawn(page);
      await row.leave(page);
      await waitForScreen(page, row.left);
      const atLeave = await asks(page);
      await answerHeld(page, row.command, row.late);
      // Time passes after the answer was handled: more than twice this poll's interval.
      await letTimePass(page, row, atLeave);
      assert.deepEqual(await row.drawn(page), drawn, 'the hidden screen was drawn on');
      assert.equal((await asks(page))[row.poll], atLeave[row.poll], 'a call after the screen was left');
      assert.ok(!(await page.evaluate(() => window.__test.calls.some((call) => call.command === 'process_sink'))));
      assert.deepEqual(errors, []);
    });

    test(`${row.name}: asks again once its screen shows again`, async () => {
      const { page, errors } = await connected(row.answers({ ok: row.late.ok }), row.clock);
      await row.reach(page);
      await row.leave(page);
      await waitForScreen(page, row.left);
      const atLeave = await asks(page);
      await row.showAgain(page);
      // At once, and again after its interval.
      await waitForOwnAsks(page, row, 2, atLeave);
      assert.deepEqual(errors, []);
    });
  }
});
