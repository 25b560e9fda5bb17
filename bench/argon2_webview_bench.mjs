// Argon2id in the real web view against libargon2: the page's own derivation of the authentication key (the client's
// crypto, reached through the automation object the application gives a WebDriver session) at the account defaults
// (16384 KiB, 2 passes, 1 lane, 32-byte tag, the label as associated data), against libargon2's argon2_ctx on the same
// input (bench/argon2_native.c, compiled here with cc -O2 -largon2). The two take turns, one derivation each per
// round. Prints min / median / max of both and the ratio of the medians; fails only when the tags differ.
//
// Needs a display, a session bus, a C compiler and libargon2-dev; from the repository's root after building the
// application and the stand-in:
//   dbus-run-session -- xvfb-run -a -s "-screen 0 1280x1024x24" node bench/argon2_webview_bench.mjs [--rounds 9]
// QM_APP names the executable (default build/test/src/quillmark).

import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { parseArgs } from 'node:util';

import { fixed, machineLoad, ROOT, spread } from './bench_common.mjs';

process.env.QM_APP ??= join(ROOT, 'build/test/src/quillmark');
process.env.QM_STANDIN ??= join(ROOT, 'test-service/dist/src/main.js');
const { openApp } = await import('../tests/e2e/harness.mjs');

const { values } = parseArgs({ options: { rounds: { type: 'string', default: '9' } } });
const ROUNDS = Number(values.rounds);
if (!Number.isInteger(ROUNDS) || ROUNDS < 1) {
  console.error('usage: argon2_webview_bench.mjs [--rounds <at least 1>]');
  process.exit(2);
}
// The account defaults and the authentication key's label, as the client holds them.
const PARAMS = { memory: 16384, iterations: 2, parallelism: 1 };
const LABEL = 'Quillmark-Auth-Key';
const PASSWORD = 'correct horse battery staple';
const SALT_HEX = Array.from({ length: 16 }, (_, i) => i.toString(16).padStart(2, '0')).join('');
const WARM_UP = 2;

const scratch = mkdtempSync(join(tmpdir(), 'qm-argon2-webview-'));
const app = await openApp({ test: 'argon2-webview-bench' });
try {
  const native = join(scratch, 'argon2_native');
  execFileSync('cc', ['-O2', '-o', native, join(ROOT, 'bench/argon2_native.c'), '-largon2'], { stdio: 'inherit' });
  const nativeOnce = () =>
    JSON.parse(
      execFileSync(native, [String(PARAMS.memory), String(PARAMS.iterations), String(PARAMS.parallelism), '1', PASSWORD, SALT_HEX, LABEL], {
        encoding: 'utf8',
      }),
    );
  const pageOnce = () =>
    app.runAsync(
      `const crypto = window.__quillmarkAutomation.getQuillmarkClient().crypto;
       const salt = new Uint8Array(args[1].match(/../g).map((pair) => parseInt(pair, 16)));
       const begin = performance.now();
       const tag = await crypto.deriveAuthKeyWithParams(args[0], salt, args[2]);
       const ms = performance.now() - begin;
       return { ms, tag: Array.from(tag, (byte) => byte.toString(16).padStart(2, '0')).join('') };`,
      [PASSWORD, SALT_HEX, PARAMS],
    );

  for (let run = 0; run < WARM_UP; run += 1) {
    await pageOnce();
    nativeOnce();
  }
  const pageTimes = [];
  const nativeTimes = [];
  const tags = new Set();
  for (let round = 0; round < ROUNDS; round += 1) {
    const sides = [
      async () => {
        const { ms, tag } = await pageOnce();
        pageTimes.push(ms);
        tags.add(`page ${tag}`);
      },
      async () => {
        const { median_ms: ms, tag } = nativeOnce();
        nativeTimes.push(ms);
        tags.add(`libargon2 ${tag}`);
      },
    ];
    if (round % 2 === 1) sides.reverse();
    for (const side of sides) await side();
  }
  const page = spread(pageTimes);
  const lib = spread(nativeTimes);
  console.log(`Argon2id m=${PARAMS.memory} KiB t=${PARAMS.iterations} p=${PARAMS.parallelism}, ${ROUNDS} rounds; ${machineLoad()}`);
  console.log(`  web view (the page's own), ms min / median / max: ${fixed(page.min)} / ${fixed(page.median)} / ${fixed(page.max)}`);
  console.log(`  libargon2 (argon2_ctx),    ms min / median / max: ${fixed(lib.min)} / ${fixed(lib.median)} / ${fixed(lib.max)}`);
  console.log(`  web view / libargon2: median ${fixed(page.median / lib.median, 2)}, min ${fixed(page.min / lib.min, 2)}, max ${fixed(page.max / lib.max, 2)}`);
  const distinct = new Set([...tags].map((entry) => entry.split(' ')[1]));
  if (distinct.size !== 1) {
    console.error(`the tags differ: ${[...tags].join(', ')}`);
    process.exitCode = 1;
  } else {
    console.log(`  same tag: ${[...distinct][0]}`);
  }
} finally {
  await app.close();
  rmSync(scratch, { recursive: true, force: true });
}
