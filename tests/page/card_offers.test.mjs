// Camera cards, phones and drives on the import monitor, in a real browser against a scripted window-shell
// bridge: each state's sentence and buttons, what the buttons ask, what is said to screen readers, and the
// one notification that opens the monitor on the card.

import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { bridgeCalls, screenshot, startHarness, waitForScreen } from './harness.mjs';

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
const volumePath = '/media/ada/EOS_DIGITAL';
const emptySink = {
  sink_path: '/home/ada/Hollowmere/local/sink/inbox',
  worker_running: false,
  summary: { batches: 0, queued: 0, running: 0 },
  jobs: [],
};

function card(fields = {}) {
  return {
    volumePath,
    volumeName: 'EOS_DIGITAL',
    state: 'offered',
    requested: false,
    ejectable: true,
    files: 7,
    newFiles: 4,
    progress: { filesDone: 0, filesTotal: 0, bytesDone: 0, bytesTotal: 0, secondsLeft: null },
    copied: 0,
    alreadyInArchive: 0,
    failures: [],
    skipped: [],
    error: '',
    ...fields,
  };
}

async function openWithCards(cards, answers = {}) {
  const opened = await h.openPage({
    answers: {
      target_url: { ok: installation.siteUrl },
      discover_local_instances: { ok: [installation] },
      sink_status: { ok: emptySink },
      card_offers: Array.isArray(cards) ? cards.map((list) => ({ ok: list })) : cards,
      notify_imports_finished: { ok: false },
      ...answers,
    },
  });
  await waitForScreen(opened.page, 'connected');
  await opened.page.click('#connected-imports');
  await waitForScreen(opened.page, 'first-import');
  return opened;
}

// The card as drawn: its sentence, progress line, failures and buttons.
async function drawnCard(page) {
  await page.waitForSelector('#card-offers > li');
  return page.evaluate(() => {
    const item = document.querySelector('#card-offers > li');
    const progress = item.querySelector('.card-offer-progress');
    return {
      text: item.querySelector('.card-offer-text').textContent,
      progress: progress.hidden ? null : progress.textContent,
      failures: [...item.querySelectorAll('.card-offer-failures li')].map((li) => li.textContent),
      buttons: [...item.querySelectorAll('.actions button')].map((button) => button.textContent),
    };
  });
}

async function waitForCardText(page, text) {
  await page.waitForFunction((t) => document.querySelector('#card-offers .card-offer-text')?.textContent === t, text,
    { timeout: 10000 });
}

describe('a card in each state', () => {
  const rows = [
    {
      name: 'offered with new files',
      card: card(),
      text: 'EOS_DIGITAL: 7 photos and videos, 4 new',
      progress: null,
      failures: [],
      buttons: ['Import 4 new', 'Not now'],
    },
    {
      name: 'offered again with nothing new',
      card: card({ newFiles: 0 }),
      text: 'EOS_DIGITAL: 7 photos and videos, 0 new',
      progress: null,
      failures: [],
      buttons: ['Not now'],
    },
    {
      name: 'importing, with one progress line',
      card: card({
        state: 'importing',
        progress: { filesDone: 2, filesTotal: 4, bytesDone: 12e6, bytesTotal: 30e6, secondsLeft: 75 },
      }),
      text: 'EOS_DIGITAL: 7 photos and videos, 4 new',
      progress: '2 of 4 files · 12 of 30 MB · About 2 min remaining',
      failures: [],
      buttons: ['Cancel'],
    },
    {
      name: 'every new file copied: safe to remove',
      card: card({ state: 'copied', copied: 4, progress: { filesDone: 4, filesTotal: 4, bytesDone: 1, bytesTotal: 1, secondsLeft: 0 } }),
      text: 'All 4 are copied. You can remove EOS_DIGITAL.',
      progress: null,
      failures: [],
      buttons: ['Eject'],
    },
    {
      name: 'a picked folder on the computer\'s own disk, copied: nothing to eject',
      card: card({ state: 'copied', copied: 4, ejectable: false }),
      text: 'All 4 are copied. You can remove EOS_DIGITAL.',
      progress: null,
      failures: [],
      buttons: ['Not now'],
    },
    {
      name: 'removed mid-import',
      card: card({ state: 'removed', copied: 2 }),
      text: 'EOS_DIGITAL was removed before the import finished: 2 of 4 copied. Connect it again to continue.',
      progress: null,
      failures: [],
      buttons: ['Not now'],
    },
    {
      name: 'offered with a folder the scan could not look into, and why',
      card: card({ skipped: [{ name: 'DCIM/100CANON/again', reason: 'It leads back to a folder that holds it.' }] }),
      text: 'EOS_DIGITAL: 7 photos and videos, 4 new',
      progress: null,
      failures: ['DCIM/100CANON/again: It leads back to a folder that holds it.'],
      buttons: ['Import 4 new', 'Not now'],
    },
    {
      name: 'a drive that went away while it was looked through',
      card: card({ state: 'failed', error: 'This drive is no longer connected.' }),
      text: 'This drive is no longer connected.',
      progress: null,
      failures: [],
      buttons: ['Not now'],
    },
    {
      name: 'finished with a file that failed, and why',
      card: card({ state: 'incomplete', copied: 3, failures: [{ name: 'DCIM/100CANON/IMG_0003.CR3', reason: 'Input/output error' }] }),
      text: '3 of 4 are copied. 1 could not be copied from EOS_DIGITAL:',
      progress: null,
      failures: ['DCIM/100CANON/IMG_0003.CR3: Input/output error'],
      buttons: ['Eject', 'Not now'],
    },
  ];
  for (const row of rows) {
    test(row.name, async () => {
      const { page, errors } = await openWithCards([[row.card]]);
      await waitForCardText(page, row.text);
      const drawn = await drawnCard(page);
      assert.deepEqual(drawn, { text: row.text, progress: row.progress, failures: row.failures, buttons: row.buttons });
      // Said once through the monitor's polite status, except while it copies.
      if (row.card.state !== 'importing') {
        await page.waitForFunction((t) => document.querySelector('#sink-status').textContent === t, row.text);
      }
      // Each button reaches the keyboard and names the card it acts on.
      const described = await page.evaluate(() => [...document.querySelectorAll('#card-offers button')].map((b) =>
        document.getElementById(b.getAttribute('aria-describedby'))?.textContent));
      assert.ok(described.every((text) => text === row.text));
      assert.deepEqual(errors, []);
      if (row.card.state === 'offered' || row.card.state === 'copied') await screenshot(page, `card-${row.card.state}-${row.card.newFiles}`);
    });
  }
});

describe('the buttons', () => {
  const rows = [
    { state: card(), button: 'Import 4 new', command: 'import_card', args: { instancePath: installation.path, volumePath } },
    { state: card(), button: 'Not now', command: 'dismiss_card', args: { volumePath } },
    { state: card({ state: 'importing' }), button: 'Cancel', command: 'cancel_card_import', args: { volumePath } },
    { state: card({ state: 'copied', copied: 4 }), button: 'Eject', command: 'eject_card', args: { volumePath } },
  ];
  for (const row of rows) {
    test(`${row.button} asks ${row.command}`, async () => {
      const { page } = await openWithCards([[row.state]], { [row.command]: { ok: null } });
      await page.waitForSelector(`#card-offers button:text-is("${row.button}")`);
      await page.focus(`#card-offers button:text-is("${row.button}")`);
      await page.keyboard.press('Enter');
      await page.waitForFunction((c) => window.__test.calls.some((call) => call.command === c), row.command);
      const call = (await bridgeCalls(page)).find((c) => c.command === row.command);
      assert.deepEqual(call.args, row.args);
    });
  }

  test('a refusal is shown on the card, and stays while the monitor refreshes', async () => {
    const { page } = await openWithCards([[card({ state: 'copied', copied: 4 })]], {
      eject_card: { fail: 'Could not eject the drive: Device or resource busy' },
    });
    await page.click('#card-offers button:text-is("Eject")');
    const message = 'Could not eject the drive: Device or resource busy';
    await page.waitForFunction((m) => document.querySelector('#card-offers .card-offer-error').textContent === m, message);
    // Still there after two more refreshes of the cards and of the Sink.
    const before = await page.evaluate(() => window.__test.cardCalls.length);
    await page.waitForFunction((n) => window.__test.cardCalls.length >= n + 2, before);
    assert.equal(await page.textContent('#card-offers .card-offer-error'), message);
  });

  test('Import from a drive… asks for a folder and then for the cards', async () => {
    const { page } = await openWithCards([[], [card({ requested: true, volumeName: 'Backup', volumePath: '/media/ada/Backup' })]], {
      choose_import_drive: { ok: '/media/ada/Backup' },
    });
    await page.click('#import-drive');
    await waitForCardText(page, 'Backup: 7 photos and videos, 4 new');
    assert.ok((await bridgeCalls(page)).some((call) => call.command === 'choose_import_drive'));
  });
});

describe('noticing a card', () => {
  test('one notification with the offer; clicking it opens the monitor on the card', async () => {
    const opened = await h.openPage({
      answers: {
        target_url: { ok: installation.siteUrl },
        discover_local_instances: { ok: [installation] },
        sink_status: { ok: emptySink },
        card_offers: { ok: [card()] },
        notify_imports_finished: { ok: true },
      },
    });
    const { page } = opened;
    // The page goes to `connected`, which has an installation, so the card is asked for on that screen too:
    // the notification comes, and its activation opens the monitor, without anyone opening it.
    await page.waitForFunction(() => window.__test.calls.some((call) => call.command === 'notify_imports_finished'));
    await waitForScreen(page, 'first-import');
    await waitForCardText(page, 'EOS_DIGITAL: 7 photos and videos, 4 new');
    await page.waitForFunction(() => document.activeElement?.textContent === 'Import 4 new');
    // Asked for every second, but the same offer is told once.
    const count = () => page.evaluate(() => window.__test.cardCalls.length);
    const before = await count();
    await page.waitForFunction((n) => window.__test.cardCalls.length >= n + 2, before);
    const commands = (await bridgeCalls(page)).map((call) => call.command);
    assert.ok(commands.indexOf('notify_imports_finished') < commands.indexOf('sink_status'), 'noticed before the monitor opened');
    const notices = (await bridgeCalls(page)).filter((call) => call.command === 'notify_imports_finished');
    assert.deepEqual(notices.map((call) => call.args), [{ message: 'EOS_DIGITAL: 7 photos and videos, 4 new' }]);
  });

  test('a card asked for by a launch with its folder opens the monitor by itself', async () => {
    const { page } = await h.openPage({
      answers: {
        target_url: { ok: installation.siteUrl },
        discover_local_instances: { ok: [installation] },
        sink_status: { ok: emptySink },
        card_offers: { ok: [card({ requested: true })] },
        notify_imports_finished: { ok: false },
      },
    });
    await waitForScreen(page, 'first-import', 10000);
    await waitForCardText(page, 'EOS_DIGITAL: 7 photos and videos, 4 new');
  });
});
