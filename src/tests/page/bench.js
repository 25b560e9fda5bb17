import { call } from './util.js';

// Round trips of a no-op command and same-origin fetches of a small file, interleaved in rounds so that both see
// the same conditions. WebKit rounds performance.now() to whole milliseconds, so each round times a batch and
// divides; the report holds the median per-call time of each, in milliseconds.
const ROUNDS = 20;
const PER_ROUND = 50;

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

async function perCall(action) {
  const start = performance.now();
  for (let i = 0; i < PER_ROUND; i += 1) await action();
  return (performance.now() - start) / PER_ROUND;
}

const noop = () => call('plugin:bench|noop');
const smallFile = async () => (await fetch('/small.txt', { cache: 'no-store' })).text();

await perCall(noop); // warm-up
await perCall(smallFile);
const command = [];
const file = [];
for (let round = 0; round < ROUNDS; round += 1) {
  command.push(await perCall(noop));
  file.push(await perCall(smallFile));
}
await call('plugin:bench|report', { samples: ROUNDS * PER_ROUND, commandMs: median(command), fileMs: median(file) });
