// The workspace's note tree at 10,000 nodes in the real web view, as ratios: the forest built and its outline
// rendered with the real modules (every folder open) against the same rows made with plain DOM calls, a folder of
// 100 notes moved into another against the same rows moved directly, and the signature check of an unchanged
// reload against rebuilding the forest. It starts the browser bench application (the real shell, scheme and policy
// showing the bench page) under WebKitWebDriver.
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

const median = (times) => [...times].sort((a, b) => a - b)[Math.floor(times.length / 2)];
const ms = (value) => `${value.toFixed(1)} ms`;
const rows = (first, second) => first.map((time, index) => `${time.toFixed(0)}/${second[index].toFixed(0)}`).join(' ');
const pair = (title, realName, real, plainName, plain) => {
  const [a, b] = [median(real), median(plain)];
  console.log(`${title}, median of ${rounds}:`);
  console.log(`  ${realName} ${ms(a)}, ${plainName} ${ms(b)} (rounds: ${rows(real, plain)})`);
  console.log(`  ratio ${realName} / ${plainName} = ${(a / b).toFixed(2)}`);
};

const bench = await openBench();
try {
  await bench.session.setTimeouts({ script: 10 * 60 * 1000 });
  await bench.show('media');
  const result = await bench.run('benchmark-workspace-tree', { rounds });
  if (result.nodes !== 10_000 || result.drawnRows !== result.nodes) {
    throw new Error(`the outline drew ${result.drawnRows} of ${result.nodes} rows`);
  }
  if (result.movedUnder !== 'moved-folder') throw new Error(`after the move the target's first row is ${result.movedUnder}`);
  console.log(`Workspace tree of ${result.nodes} nodes, folders four levels deep, every folder open:`);
  pair('build and render the outline', 'real modules', result.buildRenderMs, 'plain DOM', result.plainBuildMs);
  pair('move a folder of 100 notes into another', 'real modules', result.moveMs, 'plain DOM', result.plainMoveMs);
  pair('unchanged reload of 10,000 rows', 'signature check', result.signatureMs, 'rebuild of the forest', result.buildMs);
} finally {
  await bench.close();
}
