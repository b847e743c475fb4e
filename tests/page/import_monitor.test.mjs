// The import monitor in a real browser: how Sink snapshots are drawn, the one-second refresh and its answers,
// the worker start once per busy period, "Process now", dropped files, the Sink and portal shortcuts, and
// how the screen looks, against a scripted window-shell bridge.

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import {
  activeScreen,
  answerHeld,
  bridgeCalls,
  dragDrop,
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

const portal = 'https://portal.example.com/family/';
const installation = {
  path: '/home/ada/Hollowmere',
  name: 'Hollowmere',
  siteUrl: 'https://portal.example.com/family/',
  configured: true,
  localOnly: false,
};
const sinkPath = '/home/ada/Hollowmere/local/sink/inbox';

const idleTitle = 'Drop files into your local pipeline';
const idleDetail = 'Photos, documents, messages and supported exports stay on this computer.';
const closing = ' Your archive can now connect these files with dates, people and documents from the next source you add.';

function job(fields = {}) {
  return {
    name: 'IMG_0001.jpg and 9 more files',
    phase: 'copying',
    status: 'running',
    kind: 'photos',
    processed_files: 3,
    total_files: 10,
    copied_files: 3,
    skipped_files: 0,
    eta_seconds: 125,
    error: '',
    ...fields,
  };
}

function snapshot(fields = {}) {
  return { sink_path: sinkPath, worker_running: true, worker_error: '', ...fields };
}

const empty = snapshot({
  worker_running: false,
  summary: { batches: 0, ingested_files: 0, remaining_files: 0, eta_seconds: 0, queued: 0, running: 0 },
  jobs: [],
});
const queuedIdle = snapshot({
  worker_running: false,
  summary: { batches: 1, ingested_files: 0, remaining_files: 4, eta_seconds: null, queued: 1, running: 0 },
  jobs: [job({ phase: 'received', status: 'queued', processed_files: 0, total_files: 4, copied_files: 0, eta_seconds: null })],
});
const working = snapshot({
  worker_running: true,
  summary: { batches: 1, ingested_files: 1, remaining_files: 3, eta_seconds: 2.1, queued: 0, running: 1 },
  jobs: [job({ processed_files: 1, total_files: 4, copied_files: 1, eta_seconds: 2.1 })],
});

// Opens the monitor the way a person does: a saved address with a configured installation on this computer
// shows `connected`, whose "View import monitor" opens it. Answers override the defaults given here.
async function openMonitor(answers = {}, options = {}) {
  const opened = await h.openPage({
    ...options,
    answers: {
      target_url: { ok: portal },
      discover_local_instances: { ok: [installation] },
      sink_status: { ok: empty },
      ...answers,
    },
  });
  await waitForScreen(opened.page, 'connected');
  await opened.page.click('#connected-imports');
  await waitForScreen(opened.page, 'first-import');
  return opened;
}

const commandCalls = async (page, command) => (await bridgeCalls(page)).filter((call) => call.command === command);

async function waitForCommandCalls(page, command, count) {
  await page.waitForFunction(
    ({ name, n }) => window.__test.calls.filter((call) => call.command === name).length >= n,
    { name: command, n: count },
  );
  return commandCalls(page, command);
}

// Everything the monitor draws, as text and state.
async function drawing(page) {
  return page.evaluate(() => {
    const steps = [...document.querySelectorAll('#sink-pipeline li')].map((step) => {
      if (step.classList.contains('done')) return 'done';
      return step.classList.contains('active') ? 'active' : '';
    });
    const rows = [...document.querySelectorAll('#sink-queue > li')].map((row) => ({
      name: row.querySelector('.job-name').textContent,
      label: row.querySelector('.job-label').textContent,
      detail: row.querySelector('.job-detail').textContent,
      bar: row.querySelector('.job-bar > span')?.style.width ?? null,
    }));
    return {
      path: document.querySelector('#sink-path').textContent,
      summary: document.querySelector('#sink-summary').textContent,
      steps,
      rows,
      error: document.querySelector('#sink-error').textContent,
    };
  });
}

// Lets the page's fake clock run, then lets the answers that the ticks asked for arrive: scripted answers
// settle within the page's next tasks, and each evaluation is one.
async function tick(page, milliseconds = 1000) {
  await page.clock.runFor(milliseconds);
  for (let i = 0; i < 3; i++) await page.evaluate(() => null);
}

describe('drawing a snapshot', () => {
  const rows = [
    {
      name: 'no summary and no jobs: ready for a first import, nothing highlighted',
      snapshot: { sink_path: sinkPath, worker_running: false },
      summary: 'Your Sink is ready for its first import.',
      steps: ['', '', '', ''],
      rows: [],
    },
    {
      name: 'one batch waiting, nothing ingested, time unknown: no closing sentence',
      snapshot: snapshot({
        summary: { batches: 1, ingested_files: 0, remaining_files: 4, eta_seconds: null, queued: 1, running: 0 },
        jobs: [job({ phase: 'received', status: 'queued', processed_files: 0, total_files: 4, copied_files: 0 })],
      }),
      summary: '1 batch · 0 ingested · 4 remaining · Estimating time remaining',
      steps: ['active', '', '', ''],
      rows: [
        {
          name: 'IMG_0001.jpg and 9 more files',
          label: 'Waiting in Sink',
          detail: '0 of 4 files · 0 ingested · 0 already indexed',
          bar: null,
        },
      ],
    },
    {
      name: 'two batches, files ingested, 125 s left; a running photo job at 3 of 10',
      snapshot: snapshot({
        summary: { batches: 2, ingested_files: 5, remaining_files: 7, eta_seconds: 125, queued: 0, running: 1 },
        jobs: [job()],
      }),
      summary: `2 batches · 5 ingested · 7 remaining · About 3 min remaining${closing}`,
      steps: ['done', 'active', '', ''],
      rows: [
        {
          name: 'IMG_0001.jpg and 9 more files',
          label: 'Copying to archive',
          detail: '3 of 10 files · 3 ingested · 0 already indexed · About 3 min remaining',
          bar: '30%',
        },
      ],
    },
    {
      name: 'a running job whose total is not known yet: "?" and a bar at 8 %',
      snapshot: snapshot({
        summary: { batches: 1, ingested_files: 0, remaining_files: 3, eta_seconds: null, queued: 0, running: 1 },
        jobs: [
          job({ total_files: 0, eta_seconds: null }),
          job({ name: 'Scans', total_files: undefined, processed_files: 0, copied_files: 0, eta_seconds: 59 }),
        ],
      }),
      summary: '1 batch · 0 ingested · 3 remaining · Estimating time remaining',
      steps: ['done', 'active', '', ''],
      rows: [
        {
          name: 'IMG_0001.jpg and 9 more files',
          label: 'Copying to archive',
          detail: '3 of ? files · 3 ingested · 0 already indexed · Estimating time remaining',
          bar: '8%',
        },
        {
          name: 'Scans',
          label: 'Copying to archive',
          detail: '0 of ? files · 0 ingested · 0 already indexed · About 1 min remaining',
          bar: '8%',
        },
      ],
    },
    {
      name: 'an export with one source waits behind a photo job that is indexing',
      snapshot: snapshot({
        summary: { batches: 2, ingested_files: 10, remaining_files: 1, eta_seconds: 61, queued: 1, running: 1 },
        jobs: [
          job({ phase: 'indexing', processed_files: 10, copied_files: 9, skipped_files: 1, eta_seconds: 0 }),
          job({
            name: 'WhatsApp Chat - Alex.zip',
            phase: 'received',
            status: 'queued',
            kind: 'whatsapp',
            processed_files: 0,
            total_files: 1,
            copied_files: 0,
            eta_seconds: 0.7,
          }),
        ],
      }),
      summary: `2 batches · 10 ingested · 1 remaining · About 2 min remaining${closing}`,
      steps: ['done', 'done', 'active', ''],
      rows: [
        {
          name: 'IMG_0001.jpg and 9 more files',
          label: 'Indexing',
          detail: '10 of 10 files · 9 ingested · 1 already indexed · About 1 min remaining',
          bar: '100%',
        },
        {
          name: 'WhatsApp Chat - Alex.zip',
          label: 'Waiting in Sink',
          detail: '0 of 1 source · 0 ingested · 0 already indexed',
          bar: null,
        },
      ],
    },
    {
      name: 'an export being ingested: Received and Copied done, Classified active',
      snapshot: snapshot({
        summary: { batches: 1, ingested_files: 3, remaining_files: 1, eta_seconds: 30, queued: 0, running: 1 },
        jobs: [
          job({ name: 'takeout-2024.tgz', kind: 'takeout', phase: 'ingesting', processed_files: 2, total_files: 3, copied_files: 2, eta_seconds: 30 }),
        ],
      }),
      summary: `1 batch · 3 ingested · 1 remaining · About 1 min remaining${closing}`,
      steps: ['done', 'done', 'active', ''],
      rows: [
        {
          name: 'takeout-2024.tgz',
          label: 'Ingesting export',
          detail: '2 of 3 sources · 2 ingested · 0 already indexed · About 1 min remaining',
          bar: '66.6667%',
        },
      ],
    },
    {
      name: 'a failed job beside a complete one: its error, "Needs attention", no bar, nothing highlighted',
      snapshot: snapshot({
        worker_running: false,
        summary: { batches: 2, ingested_files: 4, remaining_files: 0, eta_seconds: 0, queued: 0, running: 0 },
        jobs: [
          job({ phase: 'complete', status: 'complete', processed_files: 4, total_files: 4, copied_files: 4, eta_seconds: 0 }),
          job({
            name: 'broken.zip',
            kind: 'export',
            phase: 'failed',
            status: 'failed',
            processed_files: 1,
            total_files: 1,
            copied_files: 0,
            eta_seconds: null,
            error: 'broken.zip could not be unpacked: File is not a zip file',
          }),
        ],
      }),
      summary: `2 batches · 4 ingested · 0 remaining · Nothing left to import${closing}`,
      steps: ['', '', '', ''],
      rows: [
        {
          name: 'IMG_0001.jpg and 9 more files',
          label: 'Ready in archive',
          detail: '4 of 4 files · 4 ingested · 0 already indexed',
          bar: null,
        },
        {
          name: 'broken.zip',
          label: 'Needs attention',
          detail: 'broken.zip could not be unpacked: File is not a zip file',
          bar: null,
        },
      ],
    },
    {
      name: 'every job complete: all four steps done, none active, and no time left over',
      snapshot: snapshot({
        worker_running: false,
        summary: { batches: 1, ingested_files: 5, remaining_files: 0, eta_seconds: 0, queued: 0, running: 0 },
        jobs: [
          job({ phase: 'complete', status: 'complete', processed_files: 4, total_files: 4, copied_files: 3, skipped_files: 1, eta_seconds: 0 }),
          job({ name: 'notes.txt', phase: 'complete', status: 'complete', processed_files: 1, total_files: 1, copied_files: 1, eta_seconds: 0 }),
        ],
      }),
      summary: `1 batch · 5 ingested · 0 remaining · Nothing left to import${closing}`,
      steps: ['done', 'done', 'done', 'done'],
      rows: [
        {
          name: 'IMG_0001.jpg and 9 more files',
          label: 'Ready in archive',
          detail: '4 of 4 files · 3 ingested · 1 already indexed',
          bar: null,
        },
        { name: 'notes.txt', label: 'Ready in archive', detail: '1 of 1 file · 1 ingested · 0 already indexed', bar: null },
      ],
    },
    {
      name: 'an estimate of 0 while files remain still reads one minute',
      snapshot: snapshot({
        summary: { batches: 1, ingested_files: 0, remaining_files: 2, eta_seconds: 0, queued: 0, running: 1 },
        jobs: [job({ processed_files: 8, copied_files: 8, eta_seconds: 0 })],
      }),
      summary: '1 batch · 0 ingested · 2 remaining · About 1 min remaining',
      steps: ['done', 'active', '', ''],
      rows: [
        {
          name: 'IMG_0001.jpg and 9 more files',
          label: 'Copying to archive',
          detail: '8 of 10 files · 8 ingested · 0 already indexed · About 1 min remaining',
          bar: '80%',
        },
      ],
    },
    {
      name: 'an unknown phase is shown as it is; counts missing from the script read 0; booleans count',
      snapshot: snapshot({
        summary: { batches: 3, queued: true },
        jobs: [
          { name: 'scan.pdf', phase: 'verifying', status: 'queued', kind: 'photos', total_files: 1 },
          job({ name: 'Too many', processed_files: 12, total_files: 10 }),
        ],
      }),
      summary: '3 batches · 0 ingested · 0 remaining · Estimating time remaining',
      steps: ['done', 'active', '', ''],
      rows: [
        { name: 'scan.pdf', label: 'verifying', detail: '0 of 1 file · 0 ingested · 0 already indexed', bar: null },
        {
          name: 'Too many',
          label: 'Copying to archive',
          detail: '12 of 10 files · 3 ingested · 0 already indexed · About 3 min remaining',
          bar: '100%',
        },
      ],
    },
  ];

  for (const row of rows) {
    test(row.name, async () => {
      const { page, errors } = await openMonitor({ sink_status: { ok: row.snapshot }, process_sink: { ok: null } });
      await page.locator('#sink-summary:not(:empty)').waitFor();
      const drawn = await drawing(page);
      assert.equal(drawn.path, sinkPath);
      assert.equal(drawn.summary, row.summary);
      assert.deepEqual(drawn.steps, row.steps);
      assert.deepEqual(drawn.rows, row.rows);
      assert.deepEqual(errors, []);
    });
  }

  test('formatEta: unknown, then whole minutes rounded up, at least one', async () => {
    const { page } = await openMonitor();
    const texts = await page.evaluate(() => [null, undefined, 0, 0.4, 59, 60, 61, 125, 3600].map(formatEta));
    assert.deepEqual(texts, [
      'Estimating time remaining',
      'Estimating time remaining',
      'About 1 min remaining',
      'About 1 min remaining',
      'About 1 min remaining',
      'About 1 min remaining',
      'About 2 min remaining',
      'About 3 min remaining',
      'About 60 min remaining',
    ]);
  });

  test('"Nothing left to import" only when the snapshot says so: each count present and zero', async () => {
    const { page } = await openMonitor();
    const counts = await page.evaluate(() =>
      [
        { batches: 2, eta_seconds: 125 },
        { batches: 2, eta_seconds: null },
        { batches: 2, remaining_files: 0, queued: 0, eta_seconds: 125 },
        { batches: 2, remaining_files: 0, queued: 0, running: null, eta_seconds: 125 },
        { batches: 2, remaining_files: '0', queued: 0, running: 0, eta_seconds: 125 },
        { batches: 2, remaining_files: 0, queued: 0, running: 0, eta_seconds: 125 },
        { batches: 2, remaining_files: 0, queued: 0, running: 0 },
      ].map((summary) => summaryParts(summary)[0]),
    );
    assert.deepEqual(counts, [
      '2 batches · 0 ingested · 0 remaining · About 3 min remaining',
      '2 batches · 0 ingested · 0 remaining · Estimating time remaining',
      '2 batches · 0 ingested · 0 remaining · About 3 min remaining',
      '2 batches · 0 ingested · 0 remaining · About 3 min remaining',
      '2 batches · 0 ingested · 0 remaining · About 3 min remaining',
      '2 batches · 0 ingested · 0 remaining · Nothing left to import',
      '2 batches · 0 ingested · 0 remaining · Nothing left to import',
    ]);
  });

  test('a row is updated in place from one answer to the next, so its bar moves instead of being redrawn', async () => {
    const later = snapshot({ ...working, jobs: [job({ processed_files: 3, total_files: 4, copied_files: 3, eta_seconds: 1 })] });
    const { page } = await openMonitor({ sink_status: [{ ok: working }, { ok: later }, { ok: empty }] }, { clock: true });
    await page.locator('#sink-queue > li').waitFor();
    await page.evaluate(() => {
      window.firstRow = document.querySelector('#sink-queue > li');
    });
    assert.equal((await drawing(page)).rows[0].bar, '25%');
    await tick(page);
    assert.equal((await drawing(page)).rows[0].bar, '75%');
    assert.ok(await page.evaluate(() => document.querySelector('#sink-queue > li') === window.firstRow));
    await tick(page);
    assert.deepEqual((await drawing(page)).rows, [], 'an emptied queue has no rows left');
  });
});

describe('refresh', () => {
  test('the first answer is awaited, then one refresh a second, never a second one while the last is unanswered', async () => {
    const { page } = await openMonitor({ sink_status: { hold: true } }, { clock: true });
    const calls = await waitForCommandCalls(page, 'sink_status', 1);
    assert.deepEqual(calls[0].args, { instancePath: installation.path });
    await tick(page, 3000);
    assert.equal((await commandCalls(page, 'sink_status')).length, 1, 'no timer before the first answer');

    await answerHeld(page, 'sink_status', { ok: working });
    await page.locator('#sink-summary:not(:empty)').waitFor();
    await tick(page, 999);
    assert.equal((await commandCalls(page, 'sink_status')).length, 1);
    await tick(page, 1);
    assert.equal((await commandCalls(page, 'sink_status')).length, 2);
    // A Sink script slower than the timer: its calls would otherwise pile up on the back end's queue.
    await tick(page, 3000);
    assert.equal((await commandCalls(page, 'sink_status')).length, 2, 'a refresh was asked for while the last was unanswered');

    await answerHeld(page, 'sink_status', { ok: queuedIdle });
    await page.locator('#sink-summary', { hasText: '1 batch · 0 ingested · 4 remaining' }).waitFor();
    await tick(page, 1000);
    assert.equal((await commandCalls(page, 'sink_status')).length, 3, 'the timer asks again once the answer is in');
  });

  test('a failed refresh shows its message and keeps the last drawing; the next one clears it', async () => {
    const readFailure = 'Could not read the Sink: Permission denied';
    const { page } = await openMonitor(
      { sink_status: [{ ok: working }, { fail: readFailure }, { broken: 'bridge gone' }, { ok: working }] },
      { clock: true },
    );
    await page.locator('#sink-summary:not(:empty)').waitFor();
    const before = await drawing(page);
    await tick(page);
    assert.deepEqual(await drawing(page), { ...before, error: readFailure });
    await tick(page);
    assert.deepEqual(await drawing(page), { ...before, error: 'Could not read the import queue.' });
    await tick(page);
    assert.deepEqual(await drawing(page), before);
  });

  test('a worker error is shown on every refresh until the snapshot stops reporting it', async () => {
    const reason = 'Import stopped while copying IMG_0002.jpg: simulated failure (worker-fail switch).';
    const stopped = snapshot({ ...working, worker_running: false, worker_error: reason });
    const { page } = await openMonitor({ sink_status: [{ ok: stopped }, { ok: stopped }, { ok: working }] }, { clock: true });
    const message = `The import worker stopped: ${reason} Try Process now.`;
    await page.locator('#sink-error', { hasText: message }).waitFor();
    await page.evaluate(() => {
      document.querySelector('#sink-error').textContent = 'something else';
    });
    await tick(page);
    assert.equal(await text(page, '#sink-error'), message);
    await tick(page);
    assert.equal(await text(page, '#sink-error'), '');
  });

  test('leaving the monitor stops its refresh; opening it again starts one timer only', async () => {
    const answers = [{ ok: empty }, { ok: empty }, { ok: empty }, { hold: true }, { hold: true }, { ok: empty }];
    const { page } = await openMonitor({ sink_status: answers }, { clock: true });
    await waitForCommandCalls(page, 'sink_status', 1);
    await tick(page, 2000);
    assert.equal((await commandCalls(page, 'sink_status')).length, 3);
    await page.evaluate(() => show('connected'));
    await tick(page, 3000);
    assert.equal((await commandCalls(page, 'sink_status')).length, 3);
    // Opened again, and once more while that opening still waits for its first answer.
    await page.click('#connected-imports');
    await page.evaluate(() => {
      importMonitor.open(connection.instancePath, connection.portalUrl);
    });
    await tick(page, 0);
    // The second opening's refresh waits for the first one's answer: never two in flight.
    assert.equal((await commandCalls(page, 'sink_status')).length, 4);
    await answerHeld(page, 'sink_status', { ok: empty });
    await waitForCommandCalls(page, 'sink_status', 5);
    await answerHeld(page, 'sink_status', { ok: empty });
    await tick(page, 3000);
    assert.equal((await commandCalls(page, 'sink_status')).length, 8, 'one refresh a second, not two');
  });
});

describe('starting the worker', () => {
  test('one automatic start per busy period', async () => {
    const running = snapshot({ ...working, summary: { ...working.summary, queued: 1 } });
    const { page } = await openMonitor(
      {
        sink_status: [
          { ok: queuedIdle }, // queued, no worker: start
          { ok: queuedIdle }, // the same answer again: already asked in this busy period
          { ok: queuedIdle },
          { ok: running }, // a worker runs
          { ok: working }, // running, nothing queued: still busy
          { ok: empty }, // the busy period is over
          { ok: queuedIdle }, // new work: start again
          { ok: queuedIdle },
        ],
        process_sink: { ok: null },
      },
      { clock: true },
    );
    const starts = async () => (await commandCalls(page, 'process_sink')).length;
    const started = await waitForCommandCalls(page, 'process_sink', 1);
    assert.deepEqual(started[0].args, { instancePath: installation.path });
    await page.locator('#sink-error', { hasText: 'Import worker started. Watching progress…' }).waitFor();
    for (const expected of [1, 1, 1, 1, 1, 2, 2]) {
      await tick(page);
      assert.equal(await starts(), expected);
    }
  });

  test('a queue with a worker already running asks for none', async () => {
    const running = snapshot({ ...queuedIdle, worker_running: true });
    const { page } = await openMonitor({ sink_status: { ok: running } }, { clock: true });
    await tick(page, 3000);
    assert.deepEqual(await commandCalls(page, 'process_sink'), []);
  });

  test('a start that failed is asked for again at the next refresh', async () => {
    const failure = 'Could not start the import: Permission denied';
    const { page } = await openMonitor(
      { sink_status: { ok: queuedIdle }, process_sink: [{ fail: failure }, { broken: 'gone' }, { ok: null }] },
      { clock: true },
    );
    await page.locator('#sink-error', { hasText: failure }).waitFor();
    await tick(page);
    assert.equal(await text(page, '#sink-error'), 'Could not start the import.');
    await tick(page);
    assert.equal(await text(page, '#sink-error'), 'Import worker started. Watching progress…');
    await tick(page, 3000);
    assert.equal((await commandCalls(page, 'process_sink')).length, 3);
  });

  test('a worker that stopped with work left is not restarted until "Process now"', async () => {
    const reason = 'Import stopped while copying IMG_0002.jpg: simulated failure (worker-fail switch).';
    const stopped = snapshot({ ...queuedIdle, worker_error: reason });
    const { page } = await openMonitor(
      { sink_status: [{ ok: queuedIdle }, { ok: stopped }], process_sink: [{ ok: null }, { hold: true }] },
      { clock: true },
    );
    await waitForCommandCalls(page, 'process_sink', 1);
    await tick(page, 3000);
    assert.equal((await commandCalls(page, 'process_sink')).length, 1);
    assert.equal(await text(page, '#sink-error'), `The import worker stopped: ${reason} Try Process now.`);

    await page.click('#process-sink');
    await waitForCommandCalls(page, 'process_sink', 2);
    const button = page.locator('#process-sink');
    assert.equal(await button.innerText(), 'Processing…');
    assert.ok(await button.isDisabled());
    const statusBefore = (await commandCalls(page, 'sink_status')).length;
    await answerHeld(page, 'process_sink', { ok: null });
    await page.locator('#process-sink', { hasText: 'Process now' }).waitFor();
    assert.ok(await button.isEnabled());
    await waitForCommandCalls(page, 'sink_status', statusBefore + 1);
    assert.equal(await text(page, '#sink-error'), `The import worker stopped: ${reason} Try Process now.`);
  });

  test('"Process now" asks even while a worker runs; its message stands until the refresh after it answers', async () => {
    const { page } = await openMonitor(
      {
        sink_status: [{ ok: working }, { hold: true }],
        process_sink: [{ ok: null }, { fail: 'This Hollowmere installation is not ready yet.' }, { broken: 'gone' }],
      },
      { clock: true },
    );
    await page.locator('#sink-summary:not(:empty)').waitFor();
    const rows = [
      { message: 'Import worker started. Watching progress…', refreshes: 2 },
      { message: 'This Hollowmere installation is not ready yet.', refreshes: 3 },
      { message: 'Could not start the import.', refreshes: 4 },
    ];
    for (const row of rows) {
      await page.click('#process-sink');
      await waitForCommandCalls(page, 'sink_status', row.refreshes);
      assert.equal(await text(page, '#sink-error'), row.message);
      await answerHeld(page, 'sink_status', { ok: working });
      await page.locator('#sink-error:empty').waitFor({ state: 'attached' });
    }
    assert.equal((await commandCalls(page, 'process_sink')).length, 3);
  });
});

describe('dropped files', () => {
  const dropped = ['/home/ada/Desktop/beach.jpg', '/home/ada/Desktop/empty.txt', '/home/ada/Desktop/notes.pdf'];
  const afterStaging = snapshot({
    ...queuedIdle,
    staged_files: ['beach.jpg', 'notes-2.pdf'],
    stage_errors: ['/home/ada/Desktop/empty.txt is empty.', '/home/ada/Desktop/gone.txt: No such file or directory'],
  });

  test('three files, one refused: busy while copying, "2 files received", refusals listed, worker started, idle texts after 2600 ms', async () => {
    const { page, errors } = await openMonitor(
      { sink_status: { ok: empty }, stage_sink_files: { hold: true }, process_sink: { hold: true } },
      { clock: true },
    );
    await waitForCommandCalls(page, 'sink_status', 1);
    const zone = page.locator('#sink-drop');
    const classes = async () => (await zone.getAttribute('class')).split(' ').sort().join(' ');

    await dragDrop(page, { type: 'enter', paths: dropped });
    assert.equal(await classes(), 'dragging drop-zone');
    await dragDrop(page, { type: 'over' });
    assert.equal(await classes(), 'dragging drop-zone');
    await dragDrop(page, { type: 'leave' });
    assert.equal(await classes(), 'drop-zone');
    await dragDrop(page, { type: 'over' });
    await page.evaluate(() => {
      document.querySelector('#sink-error').textContent = 'an older message';
    });

    await dragDrop(page, { type: 'drop', paths: dropped });
    const staging = await waitForCommandCalls(page, 'stage_sink_files', 1);
    assert.deepEqual(staging[0].args, { instancePath: installation.path, paths: dropped });
    assert.equal(await classes(), 'busy drop-zone');
    assert.equal(await text(page, '#sink-drop-title'), '3 files entering the pipeline…');
    assert.equal(await text(page, '#sink-drop-detail'), 'Copying locally. Nothing is being uploaded.');
    assert.equal(await text(page, '#sink-error'), '');

    await answerHeld(page, 'stage_sink_files', { ok: afterStaging });
    await waitForCommandCalls(page, 'process_sink', 1);
    assert.equal(await text(page, '#sink-drop-title'), '2 files received');
    assert.equal(await text(page, '#sink-drop-detail'), 'Watching them move through classification and indexing…');
    assert.equal(
      await page.locator('#sink-error').textContent(),
      '/home/ada/Desktop/empty.txt is empty.\n/home/ada/Desktop/gone.txt: No such file or directory',
    );
    assert.equal((await drawing(page)).summary, '1 batch · 0 ingested · 4 remaining · Estimating time remaining');
    assert.equal(await classes(), 'busy drop-zone', 'busy until the worker start has answered');

    await answerHeld(page, 'process_sink', { ok: null });
    await page.locator('#sink-error', { hasText: 'Import worker started. Watching progress…' }).waitFor();
    assert.equal(await classes(), 'drop-zone');
    await page.clock.runFor(2599);
    assert.equal(await text(page, '#sink-drop-title'), '2 files received');
    await page.clock.runFor(1);
    assert.equal(await text(page, '#sink-drop-title'), idleTitle);
    assert.equal(await text(page, '#sink-drop-detail'), idleDetail);
    assert.deepEqual(errors, []);
  });

  const outcomes = [
    {
      name: 'one file staged',
      paths: ['/home/ada/photo.jpg'],
      answer: { ok: snapshot({ ...queuedIdle, staged_files: ['photo-3.jpg'], stage_errors: [] }) },
      busy: '1 file entering the pipeline…',
      title: '1 file received',
      error: 'Import worker started. Watching progress…',
      starts: 1,
    },
    {
      name: 'an answer without the staging lists',
      paths: ['/home/ada/a.jpg', '/home/ada/b.jpg'],
      answer: { ok: snapshot({ ...queuedIdle }) },
      busy: '2 files entering the pipeline…',
      title: '0 files received',
      error: 'Import worker started. Watching progress…',
      starts: 1,
    },
    {
      name: 'a drop that stages nothing',
      paths: ['/home/ada/empty.txt'],
      answer: { fail: '/home/ada/empty.txt is empty.' },
      busy: '1 file entering the pipeline…',
      title: idleTitle,
      error: '/home/ada/empty.txt is empty.',
      starts: 0,
    },
    {
      name: 'a bridge failure',
      paths: ['/home/ada/a.jpg'],
      answer: { broken: 'gone' },
      busy: '1 file entering the pipeline…',
      title: idleTitle,
      error: 'Could not add these files.',
      starts: 0,
    },
  ];
  for (const row of outcomes) {
    test(`${row.name}: "${row.error}", idle texts 2600 ms later`, async () => {
      const { page } = await openMonitor(
        { sink_status: { ok: working }, stage_sink_files: { hold: true }, process_sink: { ok: null } },
        { clock: true },
      );
      await waitForCommandCalls(page, 'sink_status', 1);
      await dragDrop(page, { type: 'drop', paths: row.paths });
      await waitForCommandCalls(page, 'stage_sink_files', 1);
      assert.equal(await text(page, '#sink-drop-title'), row.busy);
      await answerHeld(page, 'stage_sink_files', row.answer);
      await page.locator('#sink-error', { hasText: row.error }).waitFor();
      await page.waitForFunction(() => !document.querySelector('#sink-drop').classList.contains('busy'));
      if (row.title !== idleTitle) assert.equal(await text(page, '#sink-drop-title'), row.title);
      else assert.notEqual(await text(page, '#sink-drop-title'), idleTitle, 'the busy title stays until the time is up');
      assert.equal((await commandCalls(page, 'process_sink')).length, row.starts);
      await page.clock.runFor(2600);
      assert.equal(await text(page, '#sink-drop-title'), idleTitle);
      assert.equal(await text(page, '#sink-drop-detail'), idleDetail);
    });
  }

  test('a second drop while the first one is returning to idle keeps its own texts', async () => {
    const { page } = await openMonitor(
      {
        sink_status: { ok: working },
        stage_sink_files: [{ ok: snapshot({ ...working, staged_files: ['a.jpg'], stage_errors: [] }) }, { hold: true }],
        process_sink: { ok: null },
      },
      { clock: true },
    );
    await waitForCommandCalls(page, 'sink_status', 1);
    await dragDrop(page, { type: 'drop', paths: ['/home/ada/a.jpg'] });
    await page.locator('#sink-drop-title', { hasText: '1 file received' }).waitFor();
    await page.clock.runFor(2000);
    await dragDrop(page, { type: 'drop', paths: ['/home/ada/b.jpg', '/home/ada/c.jpg'] });
    await waitForCommandCalls(page, 'stage_sink_files', 2);
    await page.clock.runFor(1000);
    assert.equal(await text(page, '#sink-drop-title'), '2 files entering the pipeline…');
  });

  test('a drop while no installation is active does nothing', async () => {
    const { page } = await h.openPage({ clock: true });
    await waitForScreen(page, 'welcome');
    await dragDrop(page, { type: 'enter', paths: ['/home/ada/a.jpg'] });
    await dragDrop(page, { type: 'drop', paths: ['/home/ada/a.jpg'] });
    await page.clock.runFor(3000);
    assert.deepEqual((await bridgeCalls(page)).map((call) => call.command), ['target_url', 'discover_local_instances']);
    assert.equal(await page.locator('#sink-drop').getAttribute('class'), 'drop-zone');
    assert.equal(await page.locator('#sink-drop-title').textContent(), idleTitle);
  });

  test('a drop on another screen is staged for the active installation; an empty drop is not', async () => {
    const { page } = await h.openPage({
      answers: {
        target_url: { ok: portal },
        discover_local_instances: { ok: [installation] },
        stage_sink_files: { ok: snapshot({ ...queuedIdle, staged_files: ['a.jpg'], stage_errors: [] }) },
        process_sink: { ok: null },
      },
    });
    await waitForScreen(page, 'connected');
    await dragDrop(page, { type: 'drop' });
    await dragDrop(page, { type: 'drop', paths: [] });
    await dragDrop(page, { type: 'drop', paths: ['/home/ada/a.jpg'] });
    await waitForCommandCalls(page, 'process_sink', 1);
    assert.deepEqual((await bridgeCalls(page)).slice(2), [
      { command: 'stage_sink_files', args: { instancePath: installation.path, paths: ['/home/ada/a.jpg'] } },
      { command: 'process_sink', args: { instancePath: installation.path } },
    ]);
    assert.equal(await text(page, '#connected-title'), 'Your Hollowmere is ready');
  });
});

describe('drops seen away from the monitor', () => {
  // What the banner shows, as text: its title, the refused files and its buttons; null when it is empty.
  const banner = (page) => page.evaluate(() => {
    const region = document.querySelector('#drop-banner');
    if (!region.firstElementChild) return null;
    return {
      role: region.getAttribute('role'),
      title: region.querySelector('.drop-banner-title').textContent,
      detail: region.querySelector('.drop-banner-detail')?.textContent ?? null,
      refused: [...region.querySelectorAll('.refused-list li')].map((item) => item.textContent),
      buttons: [...region.querySelectorAll('button')].map((button) => button.textContent),
    };
  });
  const refusedOnMonitor = (page) => page.evaluate(() => {
    const box = document.querySelector('#sink-refused');
    return box.hidden ? null : [...box.querySelectorAll('li')].map((item) => item.textContent);
  });

  const rows = [
    {
      name: 'one file staged',
      paths: ['/home/ada/photo.jpg'],
      answer: { ok: snapshot({ ...queuedIdle, staged_files: ['photo.jpg'], stage_errors: [] }) },
      title: '1 file received',
      refused: [],
    },
    {
      name: 'two staged, a folder and an empty file refused',
      paths: ['/home/ada/a.jpg', '/home/ada/Trips', '/home/ada/b.jpg', '/home/ada/empty.txt'],
      answer: {
        ok: snapshot({
          ...queuedIdle,
          staged_files: ['a.jpg', 'b-2.jpg'],
          stage_errors: ['/home/ada/Trips is not a file.', '/home/ada/empty.txt is empty.'],
        }),
      },
      title: '2 files received',
      refused: ['/home/ada/Trips is not a file.', '/home/ada/empty.txt is empty.'],
    },
    {
      name: 'nothing staged, the command refuses with its first reason',
      paths: ['/home/ada/empty.txt'],
      answer: { fail: '/home/ada/empty.txt is empty.' },
      title: '0 files received',
      refused: ['/home/ada/empty.txt is empty.'],
    },
  ];
  for (const row of rows) {
    test(`on "connected", ${row.name}: "${row.title}", the monitor one button away, refusals listed there too`, async () => {
      const { page, errors } = await h.openPage({
        answers: {
          target_url: { ok: portal },
          discover_local_instances: { ok: [installation] },
          stage_sink_files: [{ hold: true }],
          process_sink: { ok: null },
          sink_status: { ok: empty },
        },
      });
      await waitForScreen(page, 'connected');
      assert.equal(await banner(page), null);
      await dragDrop(page, { type: 'drop', paths: row.paths });
      await waitForCommandCalls(page, 'stage_sink_files', 1);
      const count = row.paths.length;
      assert.equal((await banner(page)).title, `${count} ${count === 1 ? 'file' : 'files'} entering the pipeline…`);
      await answerHeld(page, 'stage_sink_files', row.answer);
      await page.locator('#drop-banner .drop-banner-title', { hasText: row.title }).waitFor();
      assert.deepEqual(await banner(page), {
        role: 'status',
        title: row.title,
        detail: null,
        refused: row.refused,
        buttons: ['View import monitor', 'Dismiss'],
      });
      assert.equal(await activeScreen(page), 'connected', 'the drop leaves the screen where it is');
      if (row.refused.length > 0) await screenshot(page, `drop-banner-${count}`);

      // By keyboard: the banner's buttons are real buttons.
      await page.focus('#drop-banner [data-banner="monitor"]');
      await page.keyboard.press('Enter');
      await waitForScreen(page, 'first-import');
      assert.equal(await banner(page), null, 'the monitor shows all the banner did');
      assert.deepEqual(await refusedOnMonitor(page), row.refused.length > 0 ? row.refused : null);
      assert.deepEqual(errors, []);
    });
  }

  test('refused files stay listed on the monitor through its refreshes until dismissed', async () => {
    const { page } = await openMonitor(
      {
        sink_status: { ok: working },
        stage_sink_files: {
          ok: snapshot({ ...working, staged_files: ['a.jpg'], stage_errors: ['/home/ada/Trips is not a file.'] }),
        },
        process_sink: { ok: null },
      },
      { clock: true },
    );
    await waitForCommandCalls(page, 'sink_status', 1);
    await dragDrop(page, { type: 'drop', paths: ['/home/ada/a.jpg', '/home/ada/Trips'] });
    await page.locator('#sink-drop-title', { hasText: '1 file received' }).waitFor();
    assert.equal(await page.evaluate(() => document.querySelector('#drop-banner').childElementCount), 0,
                 'no banner on the monitor itself');
    // The error line keeps its own ways: the worker start's message, then each refresh rewrites it.
    await page.locator('#sink-error', { hasText: 'Import worker started. Watching progress…' }).waitFor();
    const refreshes = (await commandCalls(page, 'sink_status')).length;
    await tick(page, 5000);
    assert.ok((await commandCalls(page, 'sink_status')).length >= refreshes + 3, 'the monitor went on refreshing');
    assert.equal(await text(page, '#sink-error'), '');
    assert.deepEqual(await refusedOnMonitor(page), ['/home/ada/Trips is not a file.']);
    await screenshot(page, 'first-import-refused');

    // A second drop adds its refusals to those not yet dismissed.
    await dragDrop(page, { type: 'drop', paths: ['/home/ada/Other'] });
    await page.waitForFunction(() => document.querySelectorAll('#sink-refused li').length === 2);
    await page.focus('#sink-refused-dismiss');
    await page.keyboard.press('Enter');
    assert.equal(await refusedOnMonitor(page), null);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'sink-drop');
    await tick(page, 2000);
    assert.equal(await refusedOnMonitor(page), null);
  });

  test('Dismiss on the banner clears it and its refusals; a drop with no installation says nothing arrived', async () => {
    const { page } = await h.openPage({
      answers: {
        target_url: { ok: portal },
        discover_local_instances: { ok: [installation] },
        stage_sink_files: { fail: '/home/ada/empty.txt is empty.' },
      },
    });
    await waitForScreen(page, 'connected');
    await dragDrop(page, { type: 'drop', paths: ['/home/ada/empty.txt'] });
    await page.locator('#drop-banner .drop-banner-title', { hasText: '0 files received' }).waitFor();
    await page.focus('#drop-banner [data-banner="dismiss"]');
    await page.keyboard.press('Enter');
    assert.equal(await banner(page), null);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'connected-title');
    assert.equal(await refusedOnMonitor(page), null);

    const fresh = await h.openPage({});
    await waitForScreen(fresh.page, 'welcome');
    await dragDrop(fresh.page, { type: 'drop', paths: ['/home/ada/a.jpg'] });
    assert.deepEqual(await banner(fresh.page), {
      role: 'status',
      title: 'No files received',
      detail: 'Dropped files go into the Sink of a Hollowmere installation on this computer. Set one up or open ' +
              'one, then drop them again.',
      refused: [],
      buttons: ['Dismiss'],
    });
    await screenshot(fresh.page, 'drop-banner-no-installation');
    assert.deepEqual((await bridgeCalls(fresh.page)).map((call) => call.command), ['target_url', 'discover_local_instances']);
  });
});

describe('Back', () => {
  test('returns to the screen the monitor was opened from, by click and by keyboard', async () => {
    const { page } = await openMonitor({});
    assert.equal(await text(page, '#sink-back'), 'Back');
    await screenshot(page, 'first-import-back');
    await page.click('#sink-back');
    await waitForScreen(page, 'connected');
    const refreshes = (await commandCalls(page, 'sink_status')).length;

    // From the setup's done screen, by keyboard; the monitor's refresh stops once it is left.
    await page.evaluate(() => show('done'));
    await page.evaluate(() => importMonitor.open('/home/ada/Hollowmere', 'https://portal.example.com/family/'));
    await waitForScreen(page, 'first-import');
    await page.focus('#sink-back');
    await page.keyboard.press('Enter');
    await waitForScreen(page, 'done');
    const afterLeaving = (await commandCalls(page, 'sink_status')).length;
    assert.ok(afterLeaving > refreshes, 'the second opening refreshed');
    // The cards are still asked for on the done screen, once a second: three more of their asks span two
    // seconds, twice the monitor's interval, and no refresh came meanwhile.
    const cardAsks = await page.evaluate(() => window.__test.cardCalls.length);
    await page.waitForFunction((n) => window.__test.cardCalls.length >= n + 3, cardAsks);
    assert.equal((await commandCalls(page, 'sink_status')).length, afterLeaving, 'the monitor refreshed after it was left');
  });
});

describe('shortcuts', () => {
  test('the drop zone opens the Sink by click, Enter and Space; "Open Sink" does too and reports failures', async () => {
    // The fake clock holds the refresh timer: each refresh clears the error line, as it should, and on a busy
    // machine one could do so before the check below has seen the message.
    const { page } = await openMonitor(
      {
        open_sink: [{ ok: null }, { ok: null }, { ok: null }, { ok: null }, { fail: 'The Sink path is unavailable.' }, { broken: 'gone' }],
      },
      { clock: true },
    );
    const zone = page.locator('#sink-drop');
    assert.equal(await zone.getAttribute('role'), 'button');
    await zone.click();
    await zone.focus();
    await page.keyboard.press('Enter');
    const scrollBefore = await page.evaluate(() => window.scrollY);
    await page.keyboard.press('Space');
    assert.equal(await page.evaluate(() => window.scrollY), scrollBefore, 'Space does not scroll the page');
    await page.click('#open-sink');
    await waitForCommandCalls(page, 'open_sink', 4);
    await page.keyboard.press('Tab');
    await page.click('#open-sink');
    await page.locator('#sink-error', { hasText: 'The Sink path is unavailable.' }).waitFor();
    await zone.focus();
    await page.keyboard.press('Enter');
    await page.locator('#sink-error', { hasText: 'Could not open the Sink.' }).waitFor();
    const calls = await commandCalls(page, 'open_sink');
    assert.equal(calls.length, 6);
    for (const call of calls) assert.deepEqual(call.args, { instancePath: installation.path });
  });

  test('"Open my portal" and the context cards open the portal and its store inside the portal folder', async () => {
    const { page } = await openMonitor();
    await page.click('#open-portal');
    for (const label of ['Explore Inbox', 'Explore WhatsApp', 'Explore Apple Export']) {
      await page.getByRole('button', { name: label }).click();
    }
    await waitForCommandCalls(page, 'open_portal', 4);
    assert.deepEqual((await commandCalls(page, 'open_portal')).map((call) => call.args.url), [
      portal,
      'https://portal.example.com/family/store/?app=webmail',
      'https://portal.example.com/family/store/?app=whatsapp',
      'https://portal.example.com/family/store/?app=aplexp',
    ]);
  });

  test('a local-only installation: the first card starts its portal, later ones reuse it; failures are shown', async () => {
    const laptop = { path: '/home/ada/Laptop', name: 'Laptop', siteUrl: null, configured: true, localOnly: true };
    // The fake clock holds the refresh timer, which would clear the error line before a busy machine lets the
    // checks see it.
    const { page } = await h.openPage({
      clock: true,
      answers: {
        discover_local_instances: { ok: [laptop] },
        sink_status: { ok: empty },
        start_local_portal: [{ fail: 'Could not build the portal pages: build exited with status 2.' }, { ok: 'http://127.0.0.1:41001/' }],
        open_portal: [{ ok: null }, { fail: 'Could not open the portal window.' }],
      },
    });
    await waitForScreen(page, 'instances');
    await page.click('#instance-list .card');
    await page.click('#connected-imports');
    await waitForScreen(page, 'first-import');
    await page.getByRole('button', { name: 'Explore WhatsApp' }).click();
    await page.locator('#sink-error', { hasText: 'Could not build the portal pages: build exited with status 2.' }).waitFor();
    assert.deepEqual(await commandCalls(page, 'open_portal'), []);
    await page.getByRole('button', { name: 'Explore WhatsApp' }).click();
    await waitForCommandCalls(page, 'open_portal', 1);
    await page.getByRole('button', { name: 'Explore Inbox' }).click();
    await page.locator('#sink-error', { hasText: 'Could not open the portal window.' }).waitFor();
    assert.deepEqual((await commandCalls(page, 'open_portal')).map((call) => call.args.url), [
      'http://127.0.0.1:41001/store/?app=whatsapp',
      'http://127.0.0.1:41001/store/?app=webmail',
    ]);
    assert.equal((await commandCalls(page, 'start_local_portal')).length, 2);
  });

  test('without a portal address the cards do nothing', async () => {
    const { page } = await openMonitor();
    await page.evaluate(() => importMonitor.open('/home/ada/Hollowmere', ''));
    const refreshes = (await commandCalls(page, 'sink_status')).length;
    await page.getByRole('button', { name: 'Explore Inbox' }).click();
    await page.click('#open-portal');
    // The monitor's next refresh, a second later, comes after anything the presses led to.
    await waitForCommandCalls(page, 'sink_status', refreshes + 1);
    assert.deepEqual(await commandCalls(page, 'open_portal'), []);
    assert.equal(await text(page, '#sink-error'), '');
  });

  test('"View import monitor" on the done screen opens the monitor for the active connection, once', async () => {
    const { page } = await h.openPage({ answers: { sink_status: { ok: working } }, clock: true });
    await waitForScreen(page, 'welcome');
    await page.evaluate(({ path, url }) => {
      connection.set({ instancePath: path, portalUrl: url });
      show('done');
    }, { path: installation.path, url: portal });
    await page.evaluate(() => document.querySelector('#done-imports').click());
    await waitForScreen(page, 'first-import');
    const opened = (await waitForCommandCalls(page, 'sink_status', 1)).length;
    assert.deepEqual((await commandCalls(page, 'sink_status'))[0].args, { instancePath: installation.path });
    await tick(page, 3000);
    assert.equal((await commandCalls(page, 'sink_status')).length, opened + 3);
  });
});

describe('appearance', () => {
  const appearances = [];
  for (const colorScheme of ['light', 'dark']) {
    for (const width of [1180, 480]) appearances.push({ colorScheme, width });
  }
  const states = [
    { name: 'idle', snapshot: empty },
    {
      name: 'busy',
      snapshot: snapshot({
        summary: { batches: 2, ingested_files: 12, remaining_files: 9, eta_seconds: 125, queued: 1, running: 1 },
        jobs: [
          job({ phase: 'complete', status: 'complete', processed_files: 12, total_files: 12, copied_files: 11, skipped_files: 1, eta_seconds: 0, name: 'IMG_0001.jpg and 11 more files' }),
          job({ name: 'DSC_4410.jpg and 9 more files' }),
          job({ name: 'WhatsApp Chat - Alex.zip', kind: 'whatsapp', phase: 'received', status: 'queued', processed_files: 0, total_files: 1, copied_files: 0, eta_seconds: null }),
        ],
      }),
    },
    {
      name: 'finished',
      snapshot: snapshot({
        worker_running: false,
        summary: { batches: 2, ingested_files: 22, remaining_files: 0, eta_seconds: 0, queued: 0, running: 0 },
        jobs: [
          job({ phase: 'complete', status: 'complete', processed_files: 12, total_files: 12, copied_files: 11, skipped_files: 1, eta_seconds: 0, name: 'IMG_0001.jpg and 11 more files' }),
          job({ phase: 'complete', status: 'complete', processed_files: 10, total_files: 10, copied_files: 10, eta_seconds: 0, name: 'DSC_4410.jpg and 9 more files' }),
        ],
      }),
    },
  ];

  for (const { colorScheme, width } of appearances) {
    test(`${colorScheme}, ${width} px: column, no overflow, contrast, and screenshots idle, busy and finished`, async (t) => {
      t.diagnostic(`screenshots in ${screenshotDir}`);
      for (const state of states) {
        const { page, errors } = await openMonitor(
          { sink_status: { ok: state.snapshot }, process_sink: { ok: null } },
          { colorScheme, width, height: 820 },
        );
        await page.locator('#sink-summary:not(:empty)').waitFor();
        await page.evaluate(() => document.fonts.ready);
        // Colours ease in; the checks want them where they settle.
        await page.evaluate(() => {
          for (const animation of document.getAnimations()) {
            if (animation instanceof CSSTransition) animation.finish();
          }
        });
        const where = `${state.name}, ${colorScheme}, ${width} px`;
        const look = await page.evaluate(() => ({
          column: document.querySelector('main').getBoundingClientRect().width,
          overflow: document.documentElement.scrollWidth - document.documentElement.clientWidth,
          cardColumns: getComputedStyle(document.querySelector('.context-cards')).gridTemplateColumns.split(' ').length,
          zone: getComputedStyle(document.querySelector('#sink-drop')).borderStyle,
          done: [...document.querySelectorAll('#sink-pipeline li.done')].map((step) => getComputedStyle(step).borderBottomColor),
        }));
        assert.equal(look.column, width === 480 ? 480 : 980, where);
        assert.equal(look.overflow, 0, `${where}: nothing wider than the window`);
        assert.equal(look.cardColumns, width === 480 ? 1 : 2, where);
        assert.equal(look.zone, 'dashed', where);
        for (const colour of look.done) assert.equal(colour, 'rgb(34, 197, 94)', where);
        assert.deepEqual(await page.evaluate(lowContrastTexts), [], `${where}: text contrast below 4.5:1`);
        assert.deepEqual(errors, []);
        await screenshot(page, `first-import-${state.name}-${colorScheme}-${width}`);
      }
    });
  }

  test('while files are dragged over the window the zone lifts and turns brand-coloured', async () => {
    const { page } = await openMonitor({}, { colorScheme: 'light' });
    // With less motion asked for, the page turns its transitions off, so the lifted state is there at once
    // instead of somewhere along a transition.
    await page.emulateMedia({ reducedMotion: 'reduce' });
    await dragDrop(page, { type: 'enter', paths: ['/home/ada/a.jpg'] });
    await page.waitForFunction(() => getComputedStyle(document.querySelector('#sink-drop')).transform !== 'none');
    const look = await page.evaluate(() => {
      const style = getComputedStyle(document.querySelector('#sink-drop'));
      return { border: style.borderTopColor, transform: style.transform };
    });
    assert.deepEqual(look, { border: 'rgb(79, 70, 229)', transform: 'matrix(1, 0, 0, 1, 0, -2)' });
    await screenshot(page, 'first-import-dragging-light-1180');
  });
});

describe('a word from the desktop when an import ends', () => {
  const idleWith = (ingested, fields = {}) => snapshot({
    worker_running: false,
    summary: { batches: 1, ingested_files: ingested, remaining_files: 0, eta_seconds: 0, queued: 0, running: 0 },
    jobs: [job({ phase: 'complete', status: 'complete', processed_files: 4, total_files: 4, copied_files: 4 })],
    ...fields,
  });
  const runningWith = (ingested) => snapshot({
    summary: { batches: 1, ingested_files: ingested, remaining_files: 3, eta_seconds: 2.1, queued: 0, running: 1 },
    jobs: [job({ processed_files: 1, total_files: 4, copied_files: 1 })],
  });
  const stoppedWith = (ingested, error) => snapshot({
    worker_running: false,
    worker_error: error,
    summary: { batches: 2, ingested_files: ingested, remaining_files: 3, eta_seconds: null, queued: 1, running: 0 },
    jobs: [job({ phase: 'received', status: 'queued', processed_files: 0, copied_files: 0, eta_seconds: null })],
  });
  const notices = async (page) => (await commandCalls(page, 'notify_imports_finished')).map((call) => call.args.message);

  const rows = [
    {
      name: 'an import seen running that empties the queue: the files it brought in, once',
      answers: [idleWith(2), runningWith(2), runningWith(3), idleWith(5), idleWith(5), idleWith(5)],
      notices: ['3 files are ready in your archive'],
      said: '3 files are ready in your archive',
    },
    {
      name: 'an import begun and ended between two looks: said in the status, no desktop word',
      answers: [idleWith(2), idleWith(5), idleWith(5)],
      notices: [],
      said: '3 files are ready in your archive',
    },
    {
      name: 'a single file',
      answers: [idleWith(7), runningWith(7), idleWith(8), idleWith(8)],
      notices: ['1 file is ready in your archive'],
    },
    {
      name: 'a worker that stopped with work left: its error, once, also while the queue waits on',
      answers: [idleWith(0), runningWith(0), stoppedWith(1, 'disk full.'), stoppedWith(1, 'disk full.'), idleWith(1, { worker_error: 'disk full.' })],
      notices: ['Import stopped: disk full.'],
    },
    {
      name: 'nothing seen running: no desktop word, also when an old error is still reported; the status says what came in',
      answers: [queuedIdle, idleWith(4, { worker_error: 'old trouble.' }), idleWith(4)],
      notices: [],
      said: '4 files are ready in your archive',
    },
    {
      name: 'an archive that stays as it is: nothing said',
      answers: [idleWith(4), idleWith(4), idleWith(4)],
      notices: [],
      said: '',
    },
    {
      name: 'two imports one after the other: one word each',
      answers: [idleWith(0), runningWith(0), idleWith(2), runningWith(2), runningWith(3), idleWith(6)],
      notices: ['2 files are ready in your archive', '4 files are ready in your archive'],
    },
  ];
  for (const row of rows) {
    test(row.name, async () => {
      const { page, errors } = await openMonitor(
        { sink_status: row.answers.map((answer) => ({ ok: answer })), process_sink: { ok: null }, notify_imports_finished: { ok: false } },
        { clock: true },
      );
      await waitForCommandCalls(page, 'sink_status', 1);
      for (let i = 1; i < row.answers.length + 2; i++) await tick(page);
      assert.deepEqual(await notices(page), row.notices);
      if (row.said !== undefined)
        assert.equal(await page.evaluate(() => document.querySelector('#sink-status').textContent.trim()), row.said);
      assert.deepEqual(errors, []);
    });
  }

  test('activating the notification from another screen opens the monitor again', async () => {
    const { page } = await openMonitor(
      {
        sink_status: [{ ok: idleWith(0) }, { ok: runningWith(0) }, { ok: idleWith(3) }],
        notify_imports_finished: { hold: true },
      },
      { clock: true },
    );
    await waitForCommandCalls(page, 'sink_status', 1);
    await tick(page);
    await tick(page);
    await waitForCommandCalls(page, 'notify_imports_finished', 1);
    await page.evaluate(() => show('connected'));
    await answerHeld(page, 'notify_imports_finished', { ok: true });
    await waitForScreen(page, 'first-import');
  });
});
