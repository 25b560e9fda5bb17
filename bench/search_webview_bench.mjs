// The offline search in the real web view: the page's store searching an encrypted vault of the host over the
// command bridge (the browser bench application: the real shell, scheme, bridge and vault commands, with a
// throw-away keyring for the vault's key), and the same query sent straight over the bridge, against the raw
// SQLCipher engine running the same query on the same notes (build/test/bench/qm_search_bench). Prints mean / min /
// median / max of every path, the ratios of the means and the goals; never fails on a figure.
//
// Needs a display and a session bus; from the repository's root, after building:
//   dbus-run-session -- xvfb-run -a -s "-screen 0 1280x1024x24" node bench/search_webview_bench.mjs [--notes 10000,100000]
// QM_APP names the bench executable (default build/test/tests/qm_browser_bench); QM_SEARCH_BENCH the raw-engine
// program (default build/test/bench/qm_search_bench).

import { execFileSync } from 'node:child_process';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
process.env.QM_APP ??= join(root, 'build/test/tests/qm_browser_bench');
const rawProgram = process.env.QM_SEARCH_BENCH ?? join(root, 'build/test/bench/qm_search_bench');
const { openBench } = await import('../tests/browser-bench/bench-session.mjs');
const { startKeyring } = await import('../tests/e2e/harness.mjs');

const { values } = parseArgs({
  options: { notes: { type: 'string', default: '10000' }, queries: { type: 'string', default: '100' } },
});
const sizes = values.notes.split(',').map(Number);
const queries = Number(values.queries);
if (sizes.some((size) => !Number.isInteger(size) || size < 1) || !Number.isInteger(queries) || queries < 1) {
  console.error('usage: search_webview_bench.mjs [--notes 10000,100000] [--queries 100]');
  process.exit(2);
}

const stats = (times) => {
  const sorted = [...times].sort((a, b) => a - b);
  return {
    mean: times.reduce((sum, time) => sum + time, 0) / times.length,
    min: sorted[0],
    median: sorted[Math.floor(sorted.length / 2)],
    max: sorted[sorted.length - 1],
  };
};
const show = (s) => [s.mean, s.min, s.median, s.max].map((time) => time.toFixed(2).padStart(8)).join(' / ');
const goal = (notes) => (notes <= 10_000 ? '<= 10 / 50 ms' : '<= 50 / 200 ms');

// The raw engine's line of qm_search_bench: "raw engine, same query  mean / min / median / max".
function rawEngine(notes) {
  const output = execFileSync(rawProgram, [String(notes)], { encoding: 'utf8', maxBuffer: 1 << 20 });
  const line = output.split('\n').find((text) => text.includes('raw engine, same query'));
  const figures = line?.split(/\s{2,}/).pop()?.split('/').map(Number);
  if (figures === undefined || figures.length !== 4 || figures.some(Number.isNaN)) {
    throw new Error(`qm_search_bench answered:\n${output}`);
  }
  const [mean, min, median, max] = figures;
  return { mean, min, median, max };
}

const keyring = await startKeyring();
try {
  const bench = await openBench({ env: keyring.env });
  try {
    await bench.session.setTimeouts({ script: 60 * 60 * 1000 });
    await bench.show('media');
    for (const notes of sizes) {
      const result = await bench.run('benchmark-offline-search', { notes, queries });
      if (result.rows === 0) throw new Error('no search found anything');
      const page = stats(result.storeMs);
      const bridge = stats(result.bridgeMs);
      const raw = rawEngine(notes);
      console.log(`${notes} notes (filled through the bridge in ${(result.fillMs / 1000).toFixed(1)} s), ` +
        `${queries} searches of at most 50 rows, ms, mean / min / median / max:`);
      console.log(`  page's store over the bridge     ${show(page)}`);
      console.log(`  same query straight over bridge  ${show(bridge)}`);
      console.log(`  raw engine, same query           ${show(raw)}`);
      console.log(`  page / raw engine ${(page.mean / raw.mean).toFixed(2)}x, bridge / raw engine ` +
        `${(bridge.mean / raw.mean).toFixed(2)}x; goal for the page ${goal(notes)} (mean / worst)`);
    }
  } finally {
    await bench.close();
  }
} finally {
  await keyring.stop();
}
