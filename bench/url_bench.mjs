// Node's side of url_bench: the same work as valid_url (trim, parse, http or https only, serialise) with the
// WHATWG URL parser built into node, timed inside node after a warm-up, so node's start is not counted.
//   node bench/url_bench.mjs INPUTS-FILE ITERATIONS    prints nanoseconds per parse
import { readFileSync } from 'node:fs';

const [inputsFile, iterationsText] = process.argv.slice(2);
const inputs = readFileSync(inputsFile, 'utf8').split('\n').filter((line) => line !== '');
const iterations = Number(iterationsText);

function validUrl(text) {
  try {
    const url = new URL(text.trim());
    return url.protocol === 'http:' || url.protocol === 'https:' ? url.href : null;
  } catch {
    return null;
  }
}

function run(count) {
  let accepted = 0;
  for (let round = 0; round < count; round++) {
    for (const input of inputs) {
      if (validUrl(input) !== null) accepted++;
    }
  }
  return accepted;
}

run(Math.max(1, Math.floor(iterations / 4)));
const started = process.hrtime.bigint();
const accepted = run(iterations);
const elapsed = Number(process.hrtime.bigint() - started);
if (accepted === 0) process.exit(1);
console.log((elapsed / (iterations * inputs.length)).toFixed(1));
