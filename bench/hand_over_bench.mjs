// A launch handed to the running instance: the time from starting the second process to the running instance
// having acted on a `quillmark://quick-note` link and a note link (the D-Bus call returns once the instance's handler
// has run), through the small launcher the desktop entry names and through the full program, against `dbus-send`
// (the bus's own command-line tool making one call on the same bus) as the baseline outside the project. Prints
// min / median / max per path and the ratios; the goal (at most 200 ms) is printed, never asserted.
//
// Needs a display and a session bus of its own (the application is single-instance on the bus); from the
// repository's root, after building:
//   dbus-run-session -- xvfb-run -a -s "-screen 0 1280x1024x24" node bench/hand_over_bench.mjs [--rounds 9]
// QM_APP names the application (default build/test/src/quillmark); the launcher sits beside it.

import { execFileSync, spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { performance } from 'node:perf_hooks';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';

import { removeHome } from '../tests/e2e/harness.mjs';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const APP = process.env.QM_APP ?? join(root, 'build/test/src/quillmark');
const LAUNCHER = join(dirname(APP), 'quillmark-launch');
const IDENTIFIER = 'app.quillmark.desktop';
const GOAL_MS = 200;

const { values } = parseArgs({ options: { rounds: { type: 'string', default: '9' } } });
const rounds = Number(values.rounds);
if (!Number.isInteger(rounds) || rounds < 1) {
  console.error('usage: hand_over_bench.mjs [--rounds <at least 1>]');
  process.exit(2);
}

const home = mkdtempSync(join(tmpdir(), 'qm-hand-over-bench-'));
const env = { ...process.env };
for (const name of ['data', 'config', 'cache', 'state']) {
  mkdirSync(join(home, name));
  env[`XDG_${name.toUpperCase()}_HOME`] = join(home, name);
}

// One call on the bus by the desktop's own tool: whether the instance holds its name.
const OWNER_QUERY = ['--session', '--print-reply', '--dest=org.freedesktop.DBus', '/org/freedesktop/DBus',
  'org.freedesktop.DBus.NameHasOwner', `string:${IDENTIFIER}`];
const nameOwned = () => execFileSync('dbus-send', OWNER_QUERY, { encoding: 'utf8' }).includes('boolean true');

// Milliseconds from the start of a program to its end; it must succeed.
function timed(program, args) {
  const start = performance.now();
  execFileSync(program, args, { env, stdio: ['ignore', 'ignore', 'pipe'] });
  return performance.now() - start;
}

const figures = (times) => {
  const sorted = [...times].sort((a, b) => a - b);
  return { min: sorted[0], median: sorted[Math.floor(sorted.length / 2)], max: sorted[sorted.length - 1] };
};
const row = (name, times) => {
  const { min, median, max } = figures(times);
  return `  ${name.padEnd(34)} ${min.toFixed(0).padStart(6)} ${median.toFixed(0).padStart(7)} ${max.toFixed(0).padStart(6)}`;
};

const instance = spawn(APP, [], { env, stdio: 'ignore' });
try {
  const deadline = Date.now() + 60_000;
  while (!nameOwned()) {
    if (Date.now() > deadline || instance.exitCode !== null) throw new Error('the instance never took its name');
    await new Promise((done) => setTimeout(done, 100));
  }
  const link = 'quillmark://note/0f8fad5b-d9cb-469f-a165-70867728950e';
  const paths = {
    'launcher, quick-note link': [LAUNCHER, ['quillmark://quick-note']],
    'launcher, note link': [LAUNCHER, [link]],
    'full program, quick-note link': [APP, ['quillmark://quick-note']],
    'full program, note link': [APP, [link]],
    'baseline: dbus-send, one call': ['dbus-send', OWNER_QUERY],
    'baseline: true': ['true', []],
  };
  const times = Object.fromEntries(Object.keys(paths).map((name) => [name, []]));
  // One untimed pass warms the page cache; then the paths take turns within each round.
  for (const [program, args] of Object.values(paths)) timed(program, args);
  for (let round = 0; round < rounds; round += 1) {
    for (const [name, [program, args]] of Object.entries(paths)) times[name].push(timed(program, args));
  }
  console.log(`Hand-over to the running instance, ${rounds} rounds, milliseconds from start to the instance acting:`);
  console.log(`  ${''.padEnd(34)} ${'min'.padStart(6)} ${'median'.padStart(7)} ${'max'.padStart(6)}`);
  for (const [name, list] of Object.entries(times)) console.log(row(name, list));
  const median = (name) => figures(times[name]).median;
  const launcher = median('launcher, note link');
  console.log(`  launcher / dbus-send (medians, note link): ${(launcher / median('baseline: dbus-send, one call')).toFixed(2)}`);
  console.log(`  full program / launcher (medians, note link): ${(median('full program, note link') / launcher).toFixed(2)}`);
  console.log(`  goal: launcher at most ${GOAL_MS} ms; median ${launcher.toFixed(0)} ms`);
} finally {
  instance.kill('SIGTERM');
  await new Promise((done) => (instance.exitCode !== null ? done() : instance.once('exit', done)));
  await removeHome(home);
}
