// The workspace's note tree at 10,000 nodes in the real web view, as ratios: the forest built and its outline
// rendered with the real modules (every folder open) against the same rows made with plain DOM calls, a folder of
// 100 notes moved into another against the same rows moved directly, and the signature check of an unchanged
// reload against rebuilding the forest. Then the whole workspace with every folder open: a press on a note until
// its row shows selected, against plain DOM rows moving the mark and against the same in a 12-node tree, beside the
// goal of 16 ms. It starts the browser bench application (the
// real shell, scheme and policy showing the bench page) under WebKitWebDriver.
//
// Needs a display and a session bus; from the repository's root, after building:
//   dbus-run-session -- xvfb-run -a -s "-screen 0 1280x1024x24" node bench/workspace_bench.mjs [--rounds 5]
// QM_APP names the bench executable (default build/test/tests/qm_browser_bench).

import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
process.env.QM_APP ??= join(root, 'build/test/tests/qm_browser_bench');
const { openBench } = await import('../tests/browser-bench/bench-session.mjs');

const { values } = parseArgs({ options: { rounds: { type: 'string', default: '5' } } });
const rounds = Number(values.rounds);
if (!Number.isInteger(rounds) || rounds < 1) {
  console.error('usage: workspace_bench.mjs [--rounds <at least 1>]');
  process.exit(2);
}

const sorted = (times) => [...times].sort((a, b) => a - b);
const median = (times) => sorted(times)[Math.floor(times.length / 2)];
const spread = (times) => {
  const order = sorted(times);
  return `min ${order[0].toFixed(1)} / median ${median(times).toFixed(1)} / max ${order.at(-1).toFixed(1)} ms`;
};
const pair = (title, realName, real, baseName, base, goal) => {
  console.log(`${title}, ${real.length} runs:`);
  console.log(`  ${realName}: ${spread(real)}`);
  console.log(`  ${baseName}: ${spread(base)}`);
  const ratio = median(real) / Math.max(median(base), 0.01);
  console.log(`  ratio of medians ${realName} / ${baseName} = ${ratio.toFixed(2)}${goal === undefined ? '' : `; goal ${goal}`}`);
};

const bench = await openBench();
try {
  await bench.session.setTimeouts({ script: 10 * 60 * 1000 });
  await bench.show('media');
  const result = await bench.run('benchmark-workspace-tree', { rounds });
  if (result.nodes !== 10_000 || result.drawnRows < 1 || result.drawnRows > result.nodes) {
    throw new Error(`the outline drew ${result.drawnRows} of ${result.nodes} rows`);
  }
  if (result.movedUnder !== 'moved-folder') throw new Error(`after the move the target's first row is ${result.movedUnder}`);
  console.log(`Workspace tree of ${result.nodes} nodes, folders four levels deep, every folder open (the outline draws ${result.drawnRows} rows; plain DOM draws all):`);
  pair('build and render the outline', 'real modules', result.buildRenderMs, 'plain DOM', result.plainBuildMs,
    'below 1.00 (faster than plain DOM)');
  pair('move a folder of 100 notes into another', 'real modules', result.moveMs, 'plain DOM', result.plainMoveMs);
  pair('unchanged reload of 10,000 rows', 'signature check', result.signatureMs, 'rebuild of the forest', result.buildMs);

  const open = await bench.run('benchmark-workspace-open', { rounds });
  if (open.nodes !== 10_000 || open.drawnRows < 1 || open.selectMs.length !== rounds * 2) {
    throw new Error(`the workspace drew ${open.drawnRows} rows of ${open.nodes} and pressed ${open.selectMs.length} notes`);
  }
  const worst = (times) => Math.max(...times);
  console.log(`The workspace over the same ${open.nodes} nodes, every folder open (${open.drawnRows} rows in the page):`);
  pair('press a note until its row shows selected', 'workspace', open.selectMs, 'plain DOM rows', open.plainSelectMs,
    `at most 16 ms (slowest ${worst(open.selectMs).toFixed(1)} ms)`);
  pair('press a note until its row shows selected', `${open.nodes} nodes`, open.selectMs, `${open.smallNodes} nodes`, open.smallSelectMs);
} finally {
  await bench.close();
}
