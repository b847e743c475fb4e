// Cold load of the demo archive's home page in headless Chromium (Debian's, through Playwright, as the page
// tests run it), from the demo server, from nginx and from `python3 -m http.server` serving the same folder.
// Each load gets a new browser context, so nothing is cached; the figure is the browser's own navigation
// timing, from the start of navigation to the end of the load event. The servers take turns in every round.
// Samples go out as lines "sample<TAB>figure<TAB>subject<TAB>unit<TAB>value" for bench/report.py.
//
//   node bench/page_load_bench.mjs --ours URL --nginx URL --python URL [--rounds 9]
// (bench/server_bench starts the three servers and, given --page-load, runs this with their addresses).
import { parseArgs } from 'node:util';
import { chromium } from 'playwright-core';

const { values } = parseArgs({
  options: {
    ours: { type: 'string' },
    nginx: { type: 'string' },
    python: { type: 'string' },
    rounds: { type: 'string', default: '9' },
  },
});
const servers = Object.entries({ ours: values.ours, nginx: values.nginx, python: values.python }).filter(([, url]) => url);
if (!values.ours) {
  console.error('usage: page_load_bench.mjs --ours URL [--nginx URL] [--python URL] [--rounds N]');
  process.exit(2);
}

const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  headless: true,
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
         '--disable-sync', '--no-first-run', '--disable-quic'],
});
try {
  // One load of each first, not counted: the browser's own first-use costs fall on nobody.
  for (const [, url] of servers) await load(url);
  for (let round = 0; round < Number(values.rounds); round++) {
    const turn = round % servers.length;
    const order = [...servers.slice(turn), ...servers.slice(0, turn)];
    const line = [];
    for (const [subject, url] of order) {
      const milliseconds = await load(url);
      console.log(`sample\tpage_load\t${subject}\tms\t${milliseconds.toFixed(2)}`);
      line.push(`${subject} ${milliseconds.toFixed(1)} ms`);
    }
    console.log(`round ${round + 1}  ${line.join('  ')}`);
  }
} finally {
  await browser.close();
}

async function load(url) {
  const context = await browser.newContext({ viewport: { width: 1180, height: 820 } });
  try {
    const page = await context.newPage();
    const response = await page.goto(url, { waitUntil: 'load' });
    if (!response || !response.ok()) throw new Error(`${url} answered ${response && response.status()}`);
    return await page.evaluate(() => {
      const [navigation] = performance.getEntriesByType('navigation');
      return navigation.loadEventEnd - navigation.startTime;
    });
  } finally {
    await context.close();
  }
}
