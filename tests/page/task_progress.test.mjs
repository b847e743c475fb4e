// The wizard while a setup runs, in a real browser against a scripted window-shell bridge: the step list,
// the elapsed time and the output tail polled twice a second, the failed state that keeps the tool's last
// words in view, Cancel, and the total time on the done screen. Screenshots of the running and failed states.

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { answerHeld, bridgeCalls, lowContrastTexts, screenshot, startHarness, text, waitForScreen } from './harness.mjs';

let h;
before(async () => {
  h = await startHarness();
});
after(() => h?.close());

const CANCELLED = 'Setup was cancelled. What was already done stays; setting up again continues from there.';

const labels = [
  'Downloading Hollowmere',
  'Creating the Python environment',
  'Installing Python packages',
  'Preparing private folders',
  'Creating the database',
  'Writing the site configuration',
  'Building your portal pages',
  'Installing recommended apps',
  'Starting the background jobs',
];

function snapshot(states, extra = {}) {
  return {
    running: true,
    steps: states.split(' ').map((state, index) => ({ label: labels[index], state })),
    stepElapsedMs: 0,
    totalElapsedMs: 0,
    output: [],
    ...extra,
  };
}

const pipLines = [
  'Collecting requests==2.31.0 (from -r requirements.txt (line 1))',
  '  Downloading requests-2.31.0-py3-none-any.whl (62 kB)',
  'Collecting charset-normalizer<4,>=2',
  'Installing collected packages: urllib3, idna, charset-normalizer, certifi, requests',
];
const running = snapshot('done done running waiting waiting waiting waiting waiting waiting', {
  stepElapsedMs: 42_400,
  totalElapsedMs: 61_000,
  output: pipLines,
});
const later = snapshot('done done running waiting waiting waiting waiting waiting waiting', {
  stepElapsedMs: 65_900,
  output: [...pipLines, 'Successfully installed certifi-2023.7.22 requests-2.31.0'],
});
const failedMessage = 'ERROR: Could not find a version that satisfies the requirement requests==2.31.0';
const failed = snapshot('done done failed waiting waiting waiting waiting waiting waiting', {
  running: false,
  stepElapsedMs: 70_000,
  output: [...pipLines.slice(0, 2), 'WARNING: Retrying (Retry(total=4, connect=None)) after connection broken', failedMessage],
});

// Opens the wizard and presses Finish in the local flow.
async function finishLocal(answers, options = {}) {
  const opened = await h.openPage({ ...options, answers: { host_os: { ok: 'linux' }, ...answers } });
  const { page } = opened;
  await waitForScreen(page, 'welcome');
  await page.click('#welcome-setup');
  await waitForScreen(page, 'wizard');
  await page.click('#wizard-next');
  await page.click('#wizard-next');
  await page.click('#local-only-choice');
  await page.click('#wizard-next');
  return opened;
}

async function tick(page, milliseconds = 500) {
  await page.clock.runFor(milliseconds);
  for (let i = 0; i < 3; i++) await page.evaluate(() => null);
}

// The step list as drawn: one "state label note" line per step, and the output tail.
async function progressDrawing(page) {
  return page.evaluate(() => ({
    shown: !document.getElementById('setup-progress').hidden,
    steps: [...document.querySelectorAll('#setup-steps > li')].map((row) =>
      [row.dataset.state, ...[...row.children].slice(1, 3).map((part) => part.textContent)].filter(Boolean).join(' | ')),
    output: document.getElementById('setup-output').hidden ? null : document.getElementById('setup-output').textContent,
    cancel: document.getElementById('setup-cancel-row').hidden ? null : document.getElementById('setup-cancel').textContent,
  }));
}

const polls = (page) => page.evaluate(() => window.__test.progressCalls);

describe('while setup runs', () => {
  test('the steps with their states, the running step’s time and the output tail, redrawn every 500 ms', async () => {
    const { page, errors } = await finishLocal(
      { complete_setup: { hold: true }, task_progress: [{ ok: running }, { ok: later }] },
      { clock: true },
    );
    await page.locator('#setup-steps > li').first().waitFor();
    assert.equal(await text(page, '#wizard-next'), 'Preparing Hollowmere...');
    assert.ok(await page.locator('#wizard-back').isDisabled());
    assert.deepEqual(await progressDrawing(page), {
      shown: true,
      steps: [
        'done | Downloading Hollowmere',
        'done | Creating the Python environment',
        'running | Installing Python packages | 42 s',
        'waiting | Preparing private folders',
        'waiting | Creating the database',
        'waiting | Writing the site configuration',
        'waiting | Building your portal pages',
        'waiting | Installing recommended apps',
        'waiting | Starting the background jobs',
      ],
      output: pipLines.join('\n'),
      cancel: 'Cancel setup',
    });
    assert.equal(await page.locator('#setup-output').evaluate((node) => getComputedStyle(node).fontFamily.includes('monospace')), true);
    await page.evaluate(() => {
      window.runningRow = document.querySelectorAll('#setup-steps > li')[2];
    });
    await screenshot(page, 'setup-progress-running');

    const before = await polls(page);
    await tick(page, 499);
    assert.equal(await polls(page), before, 'no poll before 500 ms');
    await tick(page, 1);
    assert.equal(await polls(page), before + 1);
    const drawn = await progressDrawing(page);
    assert.equal(drawn.steps[2], 'running | Installing Python packages | 1 min 05 s');
    assert.equal(drawn.output, [...pipLines, 'Successfully installed certifi-2023.7.22 requests-2.31.0'].join('\n'));
    assert.ok(await page.evaluate(() => document.querySelectorAll('#setup-steps > li')[2] === window.runningRow),
      'the rows are kept, so the ring turns on');
    assert.deepEqual(await page.evaluate(lowContrastTexts), []);

    await page.emulateMedia({ colorScheme: 'dark' });
    await screenshot(page, 'setup-progress-running-dark');
    assert.deepEqual(await page.evaluate(lowContrastTexts), []);
    assert.deepEqual(errors, []);
  });

  test('a snapshot of an earlier setup, before this one has begun, is not drawn', async () => {
    const finished = snapshot('done done done done done done done done done', { running: false, output: ['old'] });
    const { page } = await finishLocal(
      { complete_setup: { hold: true }, task_progress: [{ ok: finished }, { ok: null }, { ok: running }] },
      { clock: true },
    );
    await page.waitForFunction(() => window.__test.progressCalls >= 1);
    await tick(page);
    assert.equal((await progressDrawing(page)).shown, false);
    await tick(page);
    await page.locator('#setup-steps > li').first().waitFor();
    assert.equal((await progressDrawing(page)).output, pipLines.join('\n'));
  });

  test('a failed step stays marked with its tool’s last lines under the message; Back and Finish work again', async () => {
    const { page, errors } = await finishLocal(
      { complete_setup: { hold: true }, task_progress: [{ ok: running }, { ok: failed }] },
      { clock: true },
    );
    await page.locator('#setup-steps > li').first().waitFor();
    await answerHeld(page, 'complete_setup', { fail: failedMessage });
    await page.locator('#setup-error', { hasText: failedMessage }).waitFor();
    await page.locator('#setup-steps > li[data-state="failed"]').waitFor();
    assert.deepEqual(await progressDrawing(page), {
      shown: true,
      steps: [
        'done | Downloading Hollowmere',
        'done | Creating the Python environment',
        'failed | Installing Python packages | failed',
        'waiting | Preparing private folders',
        'waiting | Creating the database',
        'waiting | Writing the site configuration',
        'waiting | Building your portal pages',
        'waiting | Installing recommended apps',
        'waiting | Starting the background jobs',
      ],
      output: failed.output.join('\n'),
      cancel: null,
    });
    assert.equal(await text(page, '#wizard-next'), 'Finish setup');
    assert.ok(await page.locator('#wizard-next').isEnabled());
    // Polling ended with the answer.
    const after = await polls(page);
    await tick(page, 2000);
    assert.equal(await polls(page), after);
    assert.deepEqual(await page.evaluate(lowContrastTexts), []);
    await screenshot(page, 'setup-progress-failed');

    await page.click('#wizard-back');
    assert.equal((await progressDrawing(page)).shown, false, 'going back leaves the finished run behind');
    assert.deepEqual(errors, []);
  });

  test('Cancel setup asks once and the cancelled setup’s message is shown', async () => {
    const cancelled = snapshot('done done done cancelled waiting waiting waiting waiting waiting', { running: false });
    const { page } = await finishLocal(
      { complete_setup: { hold: true }, cancel_task: { hold: true }, task_progress: [{ ok: running }, { ok: cancelled }] },
      { clock: true },
    );
    await page.locator('#setup-cancel').waitFor();
    await page.click('#setup-cancel');
    assert.equal(await text(page, '#setup-cancel'), 'Cancelling…');
    assert.ok(await page.locator('#setup-cancel').isDisabled());
    await answerHeld(page, 'cancel_task', { ok: true });
    assert.equal(await text(page, '#setup-cancel'), 'Cancelling…', 'the setup is ending');
    await answerHeld(page, 'complete_setup', { fail: CANCELLED });
    await page.locator('#setup-error', { hasText: CANCELLED }).waitFor();
    await page.locator('#setup-steps > li[data-state="cancelled"]').waitFor();
    assert.equal((await progressDrawing(page)).steps[3], 'cancelled | Preparing private folders | stopped');
    assert.deepEqual((await bridgeCalls(page)).filter((call) => call.command === 'cancel_task'), [
      { command: 'cancel_task', args: {} },
    ]);
  });

  test('a cancel that found no setup to end gives the button back', async () => {
    const { page } = await finishLocal(
      { complete_setup: { hold: true }, cancel_task: { hold: true }, task_progress: { ok: running } },
      { clock: true },
    );
    await page.locator('#setup-cancel').waitFor();
    await page.click('#setup-cancel');
    assert.equal(await text(page, '#setup-cancel'), 'Cancelling…');
    await answerHeld(page, 'cancel_task', { ok: false });
    await page.locator('#setup-cancel', { hasText: 'Cancel setup' }).waitFor();
    assert.ok(await page.locator('#setup-cancel').isEnabled());
  });

  test('the done screen tells the total time', async () => {
    const { page } = await finishLocal(
      { complete_setup: { hold: true }, task_progress: { ok: running } },
      { clock: true },
    );
    await page.locator('#setup-steps > li').first().waitFor();
    await tick(page, 125_000);
    await answerHeld(page, 'complete_setup', { ok: { url: '', instancePath: '/home/ada/Hollowmere', warnings: [], adminCredentials: null } });
    await waitForScreen(page, 'done');
    assert.equal(await text(page, '#done-time'), 'Finished in 2 min 05 s.');
    assert.ok(await page.locator('#setup-progress').isHidden());
  });
});

describe('a page that starts again during or after a setup', () => {
  const credentials = { username: 'admin', password: 'generated-Pass1' };
  const result = { url: 'http://nas.lan', instancePath: '/home/me/Hollowmere', warnings: [], adminCredentials: credentials };
  const ended = (extra) => snapshot('done done done done done done done done done', { running: false, totalElapsedMs: 61_000, ...extra });
  const failedEnd = { ...failed, result: null, error: failedMessage, resultShown: false };

  test('goes back to the running setup, the done screen or the failure, once; the usual start-up otherwise', async () => {
    const cases = [
      { name: 'no setup ran', startup: null, screen: 'welcome', shownCalls: 0 },
      { name: 'its end was shown', startup: ended({ result: { ...result, adminCredentials: null }, error: null, resultShown: true }),
        screen: 'welcome', shownCalls: 0 },
      { name: 'it ended and was not shown', startup: ended({ result, error: null, resultShown: false }), screen: 'done',
        shownCalls: 1, credentials: true, time: 'Finished in 1 min 01 s.' },
      { name: 'it failed and was not shown', startup: failedEnd, screen: 'wizard', shownCalls: 1,
        error: failedMessage },
      // The end is held back until the running state has been seen, however slowly the page is polled.
      { name: 'it runs, then ends', startup: running, polls: [{ ok: running }, { hold: true }],
        end: ended({ result, error: null }), screen: 'done', shownCalls: 1, credentials: true },
      { name: 'it runs, then fails', startup: running, polls: [{ ok: running }, { hold: true }], end: failedEnd,
        screen: 'wizard', shownCalls: 1, error: failedMessage },
    ];
    for (const each of cases) {
      const { page, errors } = await h.openPage({
        answers: { host_os: { ok: 'linux' }, task_progress: each.polls ?? { ok: null } },
        startupProgress: each.startup,
      });
      if (each.polls) {
        // While it runs: the progress under the wizard's busy buttons, the form put away.
        await waitForScreen(page, 'wizard');
        await page.locator('#setup-steps > li').first().waitFor();
        assert.equal(await text(page, '#wizard-next'), 'Preparing Hollowmere...', each.name);
        assert.equal(await page.locator('#setup-form .step:not([hidden])').count(), 0, each.name);
        await answerHeld(page, 'task_progress', { ok: each.end });
      }
      await waitForScreen(page, each.screen);
      await page.waitForFunction((count) => window.__test.resultShownCalls === count, each.shownCalls);
      if (each.screen === 'done') {
        assert.equal(await page.locator('#done-credentials').isVisible(), true, each.name);
        assert.match(await text(page, '#done-credentials'), /generated-Pass1/, each.name);
        if (each.time) assert.equal(await text(page, '#done-time'), each.time, each.name);
      }
      if (each.error) {
        await page.locator('#setup-error', { hasText: each.error }).waitFor();
        await page.locator('#setup-steps > li[data-state="failed"]').waitFor();
        assert.equal(await text(page, '#wizard-next'), 'Continue', each.name);
        await page.click('#wizard-back');
        await waitForScreen(page, 'welcome');
      }
      assert.deepEqual(errors, [], each.name);
    }
  });
});
