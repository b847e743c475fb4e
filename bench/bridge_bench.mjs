// The bridge's round trip: 1,000 sequential `invoke('host_os')` calls from the page, in the application and in
// the floor (floor/floor_window), whose stand-in bridge is a bare WebKit message with reply answered at once
// on the main thread. Both windows run side by side, each on its own virtual display driven through
// WebKitWebDriver (as the window tests drive the application); the same script runs in each page and times
// itself with performance.now() after a warm-up. Rounds alternate which goes first. Samples go out as lines
// "sample<TAB>figure<TAB>subject<TAB>unit<TAB>value" for bench/report.py.
//
//   HOLLOWMERE_DESKTOP=build/bench/hollowmere-desktop HOLLOWMERE_FLOOR=build/bench/bench/floor_window \
//       node bench/bridge_bench.mjs [--rounds 5] [--calls 1000]
import { parseArgs } from 'node:util';
import { startDesktop } from '../tests/window/harness.mjs';

const { values } = parseArgs({ options: { rounds: { type: 'string', default: '5' }, calls: { type: 'string', default: '1000' } } });
const rounds = Number(values.rounds);
const calls = Number(values.calls);
const programs = { ours: process.env.HOLLOWMERE_DESKTOP, floor: process.env.HOLLOWMERE_FLOOR };
if (!programs.ours || !programs.floor) {
  console.error('Set HOLLOWMERE_DESKTOP and HOLLOWMERE_FLOOR to the application and the floor program.');
  process.exit(2);
}

// Milliseconds per call, measured in the page.
const roundTrip = `
  const [calls, done] = arguments;
  (async () => {
    const bridge = window.__HOLLOWMERE__;
    for (let call = 0; call < 50; call++) await bridge.invoke('host_os');
    const started = performance.now();
    for (let call = 0; call < calls; call++) await bridge.invoke('host_os');
    done((performance.now() - started) / calls);
  })().catch((error) => done('failed: ' + String(error && error.message || error)));`;

const windows = {};
try {
  for (const [subject, program] of Object.entries(programs)) {
    // The harness starts whatever HOLLOWMERE_DESKTOP names.
    process.env.HOLLOWMERE_DESKTOP = program;
    windows[subject] = await startDesktop();
  }
  for (let round = 0; round < rounds; round++) {
    const order = round % 2 === 0 ? ['ours', 'floor'] : ['floor', 'ours'];
    const line = [];
    for (const subject of order) {
      const perCall = await windows[subject].driver.executeAsyncScript(roundTrip, calls);
      if (typeof perCall !== 'number') throw new Error(`${subject}: ${perCall}`);
      console.log(`sample\tbridge\t${subject}\tms\t${perCall.toFixed(4)}`);
      line.push(`${subject} ${perCall.toFixed(3)} ms`);
    }
    console.log(`round ${round + 1}  ${line.join('  ')} per call`);
  }
} finally {
  process.env.HOLLOWMERE_DESKTOP = programs.ours;
  for (const desktop of Object.values(windows)) await desktop.close();
}
