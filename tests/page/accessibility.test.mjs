// What a screen-reader or keyboard-only user meets on the page: axe-core over every screen in both
// appearances; messages that reach assistive technology (each one a new element inside its live region);
// focus that never falls to the document; required fields that are not invalid before the page says so;
// step states in words; Escape; and the contrast of field edges, focus rings and placeholders.

import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { after, before, describe, test } from 'node:test';
import { answerHeld, dragDrop, startHarness, waitForScreen } from './harness.mjs';

const axeSource = createRequire(import.meta.url).resolve('axe-core/axe.min.js');

let h;
// The appearance the next page opens in: the axe runs open every state in each.
let colorScheme = 'light';
const openPage = (options) => h.openPage({ colorScheme, ...options });
before(async () => {
  h = await startHarness();
});
after(() => h?.close());

const portal = 'https://portal.example.com/family/';
const installation = { path: '/home/ada/Hollowmere', name: 'Hollowmere', siteUrl: portal, configured: true, localOnly: false };
const sinkPath = '/home/ada/Hollowmere/local/sink/inbox';
const sink = (fields = {}) => ({ sink_path: sinkPath, worker_running: false, worker_error: '', jobs: [], summary: {}, ...fields });
const busySink = sink({
  worker_running: true,
  summary: { batches: 1, ingested_files: 2, remaining_files: 8, queued: 0, running: 1, eta_seconds: 90 },
  jobs: [{ name: 'IMG_0001.jpg and 9 more files', phase: 'copying', status: 'running', kind: 'photos', processed_files: 2,
           total_files: 10, copied_files: 2, skipped_files: 0, eta_seconds: 90, error: '' }],
});

const stepLabels = ['Downloading Hollowmere', 'Creating the Python environment', 'Installing Python packages',
                    'Preparing private folders'];
const progress = (states, extra = {}) => ({
  running: true,
  steps: states.map((state, index) => ({ label: stepLabels[index], state })),
  stepElapsedMs: 12_400,
  totalElapsedMs: 30_000,
  output: ['Collecting requests==2.31.0'],
  ...extra,
});

async function openWizard(answers = {}) {
  const opened = await openPage({ answers: { host_os: { ok: 'linux' }, ...answers } });
  await waitForScreen(opened.page, 'welcome');
  await opened.page.click('#welcome-setup');
  await waitForScreen(opened.page, 'wizard');
  return opened;
}

async function openMonitor(answers = {}) {
  const opened = await openPage({
    answers: { target_url: { ok: portal }, discover_local_instances: { ok: [installation] }, sink_status: { ok: sink() },
               ...answers },
  });
  await waitForScreen(opened.page, 'connected');
  await opened.page.click('#connected-imports');
  await waitForScreen(opened.page, 'first-import');
  return opened;
}

// Every screen in the states a person meets it in. Each reaches its state from a fresh page.
const states = [
  { name: 'welcome', open: async () => (await openPage({})).page, screen: 'welcome' },
  {
    name: 'installation cards',
    open: async () => (await openPage({ answers: { discover_local_instances: { ok: [installation, { ...installation,
      path: '/home/ada/Laptop', name: 'Laptop', configured: false }] } } })).page,
    screen: 'instances',
  },
  {
    name: 'address form with a refused address',
    open: async () => {
      const { page } = await openPage({ answers: { save_target_url: { fail: 'Enter a complete http:// or https:// address.' } } });
      await waitForScreen(page, 'welcome');
      await page.click('#welcome-manual');
      await page.fill('#manual-url', 'ftp://portal.example.com');
      await page.click('#manual-connect');
      await page.locator('#manual-error', { hasText: 'Enter a complete' }).waitFor();
      return page;
    },
    screen: 'manual',
  },
  { name: 'connected', open: async () => (await openPage({ answers: { target_url: { ok: h.probe.statusUrl(200) } } })).page,
    screen: 'connected' },
  { name: 'unreachable', open: async () => (await openPage({ answers: { target_url: { ok: h.probe.closedUrl } } })).page,
    screen: 'unreachable' },
  { name: 'platform note', open: async () => {
    const { page } = await openPage({ answers: { host_os: { ok: 'windows' } } });
    await waitForScreen(page, 'welcome');
    await page.click('#welcome-setup');
    return page;
  }, screen: 'platform-note' },
  ...[0, 1, 2, 3, 4, 5, 6].map((step) => ({
    name: `wizard step ${step + 1}`,
    open: async () => {
      const { page } = await openWizard();
      for (let i = 0; i < step; i++) {
        if (i === 2) {
          await page.fill('#server-host', 'nas.lan');
          await page.fill('#server-user', 'ada');
        }
        await page.click('#wizard-next');
      }
      if (step === 6) await page.check('#admin-login-enable');
      return page;
    },
    screen: 'wizard',
  })),
  {
    name: 'wizard with a missing field',
    open: async () => {
      const { page } = await openWizard();
      await page.fill('#instance-path', '');
      await page.click('#wizard-next');
      await page.locator('#setup-error', { hasText: 'Complete this field' }).waitFor();
      return page;
    },
    screen: 'wizard',
  },
  {
    name: 'setup running',
    open: async () => {
      const { page } = await openWizard({ complete_setup: { hold: true },
                                          task_progress: { ok: progress(['done', 'done', 'running', 'waiting']) } });
      await page.click('#wizard-next');
      await page.click('#wizard-next');
      await page.click('#local-only-choice');
      await page.click('#wizard-next');
      await page.locator('#setup-steps > li[data-state="running"]').waitFor();
      return page;
    },
    screen: 'wizard',
  },
  {
    name: 'done with a login and warnings',
    open: async () => {
      const { page } = await openWizard({
        complete_setup: { ok: { url: 'http://nas.lan', instancePath: '/home/ada/Hollowmere', warnings: ['The home server did not answer.'],
                                adminCredentials: { username: 'admin', password: 'generated-Pass1' } } },
      });
      await page.click('#wizard-next');
      await page.click('#wizard-next');
      await page.click('#local-only-choice');
      await page.click('#wizard-next');
      return page;
    },
    screen: 'done',
  },
  {
    name: 'import monitor importing, with a refused file',
    open: async () => {
      const { page } = await openMonitor({
        sink_status: { ok: busySink },
        stage_sink_files: { ok: { ...busySink, staged_files: ['IMG_0001.jpg'], stage_errors: ['/home/ada/Trips is not a file.'] } },
        process_sink: { ok: null },
      });
      await dragDrop(page, { type: 'drop', paths: ['/home/ada/IMG_0001.jpg', '/home/ada/Trips'] });
      await page.locator('#sink-refused-list li').first().waitFor();
      return page;
    },
    screen: 'first-import',
  },
];

describe('axe-core', () => {
  for (const scheme of ['light', 'dark']) {
    test(`${scheme}: no violation on any screen`, async (t) => {
      colorScheme = scheme;
      t.after(() => {
        colorScheme = 'light';
      });
      for (const state of states) {
        const page = await state.open();
        await waitForScreen(page, state.screen);
        await page.evaluate(() => document.fonts.ready);
        await page.addScriptTag({ path: axeSource });
        const violations = await page.evaluate(async () => {
          const { violations } = await window.axe.run(document);
          return violations.map((violation) =>
            `${violation.id}: ${violation.nodes.map((node) => node.target.join(' ')).join(', ')}`);
        });
        assert.deepEqual(violations, [], `${state.name}, ${scheme}`);
      }
    });
  }
});

// Records every element put into a live region, with its text, from the moment it is installed.
function recordLiveElements() {
  window.__liveElements = [];
  new MutationObserver((records) => {
    for (const record of records) {
      for (const node of record.addedNodes) {
        if (node.nodeType !== Node.ELEMENT_NODE) continue;
        const region = node.parentElement?.closest('[aria-live], [role="alert"], [role="status"], [role="log"]');
        if (region) window.__liveElements.push({ region: region.id, text: node.textContent });
      }
    }
  }).observe(document.body, { childList: true, subtree: true });
}

async function waitForLiveElement(page, region, text) {
  await page.waitForFunction(({ id, words }) => window.__liveElements.some((each) => each.region === id && each.text === words),
                             { id: region, words: text });
}

describe('messages reach assistive technology', () => {
  test('every message arrives as a new element of its live region; an empty one leaves the region empty', async () => {
    const cases = [
      {
        name: 'a refused address',
        open: () => openPage({ answers: { save_target_url: { fail: 'Enter a complete http:// or https:// address.' } } }),
        act: async (page) => {
          await page.click('#welcome-manual');
          await page.fill('#manual-url', 'ftp://x');
          await page.click('#manual-connect');
        },
        region: 'manual-error',
        text: 'Enter a complete http:// or https:// address.',
      },
      {
        name: 'a missing wizard field',
        open: () => openPage({ answers: { host_os: { ok: 'linux' } } }),
        act: async (page) => {
          await page.click('#welcome-setup');
          await page.fill('#instance-path', ' ');
          await page.click('#wizard-next');
        },
        region: 'setup-error',
        text: 'Complete this field to continue.',
      },
      {
        name: 'the wizard step counter',
        open: () => openPage({ answers: { host_os: { ok: 'linux' } } }),
        act: async (page) => {
          await page.click('#welcome-setup');
          await page.click('#wizard-next');
        },
        region: 'step-count',
        text: 'Step 2 of 7',
      },
      {
        name: 'a drop on the monitor',
        open: () => openMonitor({ stage_sink_files: { ok: { ...sink(), staged_files: ['a.jpg', 'b.jpg'] } }, process_sink: { ok: null } }),
        act: (page) => dragDrop(page, { type: 'drop', paths: ['/home/ada/a.jpg', '/home/ada/b.jpg'] }),
        region: 'sink-status',
        text: '2 files received',
      },
      {
        name: 'a worker that could not start',
        open: () => openMonitor({ process_sink: { fail: 'The Sink script is missing.' } }),
        act: (page) => page.click('#process-sink'),
        region: 'sink-error',
        text: 'The Sink script is missing.',
      },
    ];
    for (const each of cases) {
      const { page, errors } = await each.open();
      await page.evaluate(recordLiveElements);
      await each.act(page);
      await waitForLiveElement(page, each.region, each.text);
      assert.deepEqual(errors, [], each.name);
    }
    // Cleared, the line holds no element that a screen reader could find stale words in.
    const { page } = await openPage({ answers: { host_os: { ok: 'linux' } } });
    await page.click('#welcome-setup');
    await page.fill('#instance-path', '');
    await page.click('#wizard-next');
    await page.locator('#setup-error', { hasText: 'Complete this field' }).waitFor();
    await page.fill('#instance-path', '~/Hollowmere');
    await page.click('#wizard-next');
    assert.equal(await page.evaluate(() => document.getElementById('setup-error').childNodes.length), 0);
  });

  test('setup steps and pipeline steps say their state in words', async () => {
    const { page } = await openWizard({ complete_setup: { hold: true },
                                        task_progress: { ok: progress(['done', 'skipped', 'running', 'waiting']) } });
    await page.click('#wizard-next');
    await page.click('#wizard-next');
    await page.click('#local-only-choice');
    await page.click('#wizard-next');
    await page.locator('#setup-steps > li[data-state="running"]').waitFor();
    const rows = await page.evaluate(() => [...document.querySelectorAll('#setup-steps > li')].map((row) => row.innerText.replace(/\s+/g, ' ').trim()));
    // innerText leaves out what is only drawn; the words a screen reader gets are the row's accessible text.
    const spoken = await page.evaluate(() => [...document.querySelectorAll('#setup-steps > li')].map((row) =>
      [...row.children].filter((part) => part.getAttribute('aria-hidden') !== 'true').map((part) => part.textContent).join('')));
    assert.deepEqual(spoken, [
      'Downloading Hollowmere, done',
      'Creating the Python environment, already done',
      'Installing Python packages, running, 12 seconds',
      'Preparing private folders, waiting',
    ]);
    assert.equal(rows.length, 4);
    assert.equal(await page.getAttribute('#setup-steps', 'role'), 'list');

    const monitor = await openMonitor({ sink_status: { ok: busySink }, process_sink: { ok: null } });
    await monitor.page.locator('#sink-pipeline li.active').waitFor();
    assert.deepEqual(await monitor.page.$$eval('#sink-pipeline li', (steps) => steps.map((step) => step.textContent)),
                     ['Received, done', 'Copied, running', 'Classified, waiting', 'Filed, waiting']);
  });
});

describe('focus', () => {
  const focused = (page) => page.evaluate(() => document.activeElement?.id || document.activeElement?.tagName);

  test('a button that waits for its answer hands the focus to its heading and gets it back when it is free again', async () => {
    const cases = [
      {
        name: 'Connect, refused',
        open: () => openPage({ answers: { save_target_url: { hold: true } } }),
        press: async (page) => {
          await page.click('#welcome-manual');
          await page.fill('#manual-url', 'ftp://x');
          await page.focus('#manual-connect');
          await page.keyboard.press('Enter');
        },
        button: 'manual-connect',
        heading: 'manual-title',
        answer: { fail: 'Enter a complete http:// or https:// address.' },
        // The refused address is what needs correcting.
        after: 'manual-url',
      },
      {
        name: 'Process now',
        open: () => openMonitor({ process_sink: { hold: true } }),
        press: async (page) => {
          await page.focus('#process-sink');
          await page.keyboard.press('Enter');
        },
        button: 'process-sink',
        heading: 'first-import-title',
        answer: { ok: null },
        after: 'process-sink',
      },
      {
        name: 'Explore the demo, failing',
        open: () => openPage({ answers: { start_demo: { hold: true } } }),
        press: async (page) => {
          await page.focus('#welcome [data-open-demo]');
          await page.keyboard.press('Enter');
        },
        button: null,
        heading: 'welcome-title',
        answer: { fail: 'The demo could not start.' },
        after: null,
      },
    ];
    for (const each of cases) {
      const { page, errors } = await each.open();
      await waitForScreen(page, (await page.evaluate(() => document.body.dataset.screen)));
      await each.press(page);
      await page.waitForFunction((id) => document.activeElement?.id === id, each.heading);
      const command = { 'manual-connect': 'save_target_url', 'process-sink': 'process_sink' }[each.button] ?? 'start_demo';
      await answerHeld(page, command, each.answer);
      if (each.after) await page.waitForFunction((id) => document.activeElement?.id === id, each.after);
      else await page.waitForFunction(() => document.activeElement?.matches('#welcome [data-open-demo]'));
      assert.notEqual(await focused(page), 'BODY', each.name);
      assert.deepEqual(errors, [], each.name);
    }
  });

  test('a focused button that changes its words is focused again, so its new name is what is heard', async () => {
    const { page } = await openWizard();
    await page.click('#wizard-next');
    await page.focus('#wizard-back');
    const events = await page.evaluate(() => {
      window.__focusTrail = [];
      document.addEventListener('focusin', (event) => window.__focusTrail.push(`${event.target.id}:${event.target.textContent.trim()}`));
    });
    assert.equal(events, undefined);
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.getElementById('step-count').textContent === 'Step 1 of 7');
    const trail = await page.evaluate(() => window.__focusTrail);
    assert.equal(trail.at(-1), 'wizard-back:Cancel');
  });
});

describe('forms', () => {
  test('required fields are not invalid until the page finds them empty; typing clears the mark', async () => {
    const { page } = await openWizard();
    const required = await page.$$eval('input[required]', (fields) => fields.map((field) => [field.id, field.getAttribute('aria-invalid')]));
    assert.deepEqual(required, [['manual-url', 'false'], ['instance-path', 'false'], ['archive-root', 'false'],
                                ['server-host', 'false'], ['server-user', 'false']]);
    await page.fill('#instance-path', '');
    await page.click('#wizard-next');
    await page.locator('#setup-error', { hasText: 'Complete this field' }).waitFor();
    const marked = await page.evaluate(() => {
      const field = document.getElementById('instance-path');
      return { invalid: field.getAttribute('aria-invalid'), described: field.getAttribute('aria-describedby'),
               focused: document.activeElement === field };
    });
    assert.deepEqual(marked, { invalid: 'true', described: 'instance-path-hint setup-error', focused: true });
    await page.keyboard.type('~/Hollowmere');
    const cleared = await page.evaluate(() => {
      const field = document.getElementById('instance-path');
      return [field.getAttribute('aria-invalid'), field.getAttribute('aria-describedby')];
    });
    assert.deepEqual(cleared, ['false', 'instance-path-hint']);
  });

  test('hints describe their fields; a checkbox is named by its title and described by its detail', async () => {
    const { page } = await openWizard();
    const described = await page.$$eval('[aria-describedby]', (fields) => fields.map((field) =>
      [field.id, field.getAttribute('aria-describedby').split(' ').map((id) => document.getElementById(id)?.textContent.trim().slice(0, 24))]));
    for (const [id, texts] of described) for (const text of texts) assert.ok(text, `${id} is described by a text`);
    const box = await page.evaluate(() => {
      const input = document.getElementById('app-whatsapp');
      return [document.getElementById(input.getAttribute('aria-labelledby')).textContent,
              document.getElementById(input.getAttribute('aria-describedby')).textContent];
    });
    assert.deepEqual(box, ['WhatsApp archive', 'Chats, attachments and monthly stats']);
  });
});

describe('Escape', () => {
  test('leaves what is open for the step before it', async () => {
    const cases = [
      { name: 'address form', open: async () => {
        const { page } = await openPage({});
        await waitForScreen(page, 'welcome');
        await page.click('#welcome-manual');
        return page;
      }, from: 'manual', to: 'welcome' },
      { name: 'wizard at its second step', open: async () => {
        const { page } = await openWizard();
        await page.click('#wizard-next');
        return page;
      }, from: 'wizard', to: 'wizard', count: 'Step 1 of 7' },
      { name: 'wizard at its first step', open: async () => (await openWizard()).page, from: 'wizard', to: 'welcome' },
      { name: 'import monitor', open: async () => (await openMonitor()).page, from: 'first-import', to: 'connected' },
      { name: 'platform note', open: async () => {
        const { page } = await openPage({ answers: { host_os: { ok: 'windows' } } });
        await waitForScreen(page, 'welcome');
        await page.click('#welcome-setup');
        return page;
      }, from: 'platform-note', to: 'welcome' },
      { name: 'welcome, nothing to leave', open: async () => (await openPage({})).page, from: 'welcome', to: 'welcome' },
    ];
    for (const each of cases) {
      const page = await each.open();
      await waitForScreen(page, each.from);
      await page.keyboard.press('Escape');
      await waitForScreen(page, each.to);
      if (each.count) await page.waitForFunction((count) => document.getElementById('step-count').textContent === count, each.count);
    }
  });

  test('does nothing while a setup runs', async () => {
    const { page } = await openWizard({ complete_setup: { hold: true }, task_progress: { ok: progress(['running']) } });
    await page.click('#wizard-next');
    await page.click('#wizard-next');
    await page.click('#local-only-choice');
    await page.click('#wizard-next');
    await page.locator('#setup-steps > li[data-state="running"]').waitFor();
    await page.keyboard.press('Escape');
    assert.equal(await page.evaluate(() => document.body.dataset.screen), 'wizard');
    assert.equal(await page.evaluate(() => document.getElementById('wizard-back').disabled), true);
  });
});

// WCAG's contrast ratio of two CSS colours as the browser computes them (rgb or rgba over an opaque base).
function contrastOf() {
  const parse = (text) => text.match(/[\d.]+/g).map(Number);
  const over = (top, base) => {
    const [r, g, b, a = 1] = parse(top);
    const [br, bg, bb] = parse(base);
    return [r * a + br * (1 - a), g * a + bg * (1 - a), b * a + bb * (1 - a)];
  };
  const luminance = (rgb) => {
    const [r, g, b] = rgb.map((value) => {
      const c = value / 255;
      return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
  };
  const ratio = (one, two) => {
    const [light, dark] = [luminance(one), luminance(two)].sort((a, b) => b - a);
    return (light + 0.05) / (dark + 0.05);
  };
  const field = document.getElementById('manual-url');
  const surface = getComputedStyle(field).backgroundColor;
  const page = getComputedStyle(document.body).backgroundColor;
  const style = getComputedStyle(field);
  const border = over(style.borderTopColor, surface);
  const placeholder = over(getComputedStyle(field, '::placeholder').color, surface);
  field.focus();
  const ring = over(getComputedStyle(field).outlineColor, page);
  const solid = (text) => parse(text).slice(0, 3);
  return {
    border: Math.min(ratio(border, solid(surface)), ratio(border, solid(page))),
    placeholder: ratio(placeholder, solid(surface)),
    ring: ratio(ring, solid(page)),
  };
}

test('field edges, focus rings and placeholders stand out at 3:1 or more in both appearances', async () => {
  for (const scheme of ['light', 'dark']) {
    const { page } = await h.openPage({ colorScheme: scheme });
    await waitForScreen(page, 'welcome');
    await page.click('#welcome-manual');
    const contrast = await page.evaluate(contrastOf);
    for (const [part, value] of Object.entries(contrast)) assert.ok(value >= 3, `${scheme} ${part}: ${value.toFixed(2)}:1`);
  }
});

describe('Add files…', () => {
  test('stages the chosen files as a drop does; a cancelled choice stages nothing; a failure is said', async () => {
    const staged = { ...sink(), staged_files: ['a.jpg', 'b.pdf'] };
    const cases = [
      { name: 'two files chosen', choice: { ok: ['/home/ada/a.jpg', '/home/ada/b.pdf'] },
        staged: [['/home/ada/a.jpg', '/home/ada/b.pdf']], said: '2 files received' },
      { name: 'cancelled', choice: { ok: [] }, staged: [], said: null },
      { name: 'no chooser', choice: { fail: 'Choosing files needs the application window.' }, staged: [],
        error: 'Choosing files needs the application window.' },
    ];
    for (const each of cases) {
      const { page, errors } = await openMonitor({ choose_sink_files: each.choice, stage_sink_files: { ok: staged },
                                                   process_sink: { ok: null } });
      await page.evaluate(recordLiveElements);
      await page.focus('#add-sink-files');
      await page.keyboard.press('Enter');
      if (each.said) await waitForLiveElement(page, 'sink-status', each.said);
      if (each.error) await waitForLiveElement(page, 'sink-error', each.error);
      await page.waitForFunction(() => window.__test.calls.some((call) => call.command === 'choose_sink_files'));
      if (!each.said && !each.error) await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 0)));
      const stagedPaths = await page.evaluate(() =>
        window.__test.calls.filter((call) => call.command === 'stage_sink_files').map((call) => call.args.paths));
      assert.deepEqual(stagedPaths, each.staged, each.name);
      assert.deepEqual(errors, [], each.name);
    }
  });
});

test('the setup progress says each step as it starts, and the step that failed', async () => {
  const failedEnd = progress(['done', 'done', 'failed', 'waiting'], { running: false });
  const { page, errors } = await openWizard({
    complete_setup: { hold: true },
    task_progress: [{ ok: progress(['done', 'running', 'waiting', 'waiting']) },
                     { ok: progress(['done', 'done', 'running', 'waiting']) }, { ok: failedEnd }],
  });
  await page.evaluate(recordLiveElements);
  await page.click('#wizard-next');
  await page.click('#wizard-next');
  await page.click('#local-only-choice');
  await page.click('#wizard-next');
  await waitForLiveElement(page, 'setup-step-status', 'Creating the Python environment');
  await waitForLiveElement(page, 'setup-step-status', 'Installing Python packages');
  await answerHeld(page, 'complete_setup', { fail: 'pip could not install the packages.' });
  await waitForLiveElement(page, 'setup-step-status', 'Installing Python packages: failed');
  const said = await page.evaluate(() => window.__liveElements.filter((each) => each.region === 'setup-step-status').map((each) => each.text));
  assert.deepEqual(said, ['Creating the Python environment', 'Installing Python packages', 'Installing Python packages: failed']);
  assert.deepEqual(errors, []);
});
