// Argon2id at the account defaults (16384 KiB, 2 passes, 1 lane, 32-byte tag, label as associated data): the
// front end's own derivation against libargon2 on the same input, printed as a ratio. Run by hand:
//   cd web && npx vite-node ../bench/argon2_bench.ts [runs]
// Needs a C compiler and libargon2-dev. It prints figures and never fails on speed; it fails only when the
// two implementations disagree on the tag.

import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { bytesToHex } from '../web/client/transport/bytes';
import { DEFAULT_ARGON2 } from '../web/client/config';
import { argon2idWithLabel, AUTH_KEY_LABEL } from '../web/client/crypto/client-crypto';

const PASSWORD = 'correct horse battery staple';
const SALT = Uint8Array.from({ length: 16 }, (_, i) => i);
const WARM_UP_RUNS = 2;

function median(values: number[]): number {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)] ?? Number.NaN;
}

interface NativeResult {
  readonly median_ms: number;
  readonly fastest_ms: number;
  readonly tag: string;
}

function runNative(runs: number): NativeResult {
  const scratch = mkdtempSync(join(tmpdir(), 'qm-argon2-bench-'));
  try {
    const program = join(scratch, 'argon2_native');
    const source = join(dirname(fileURLToPath(import.meta.url)), 'argon2_native.c');
    execFileSync('cc', ['-O2', '-o', program, source, '-largon2'], { stdio: 'inherit' });
    const { memory, iterations, parallelism } = DEFAULT_ARGON2;
    const output = execFileSync(program, [
      String(memory),
      String(iterations),
      String(parallelism),
      String(runs + WARM_UP_RUNS),
      PASSWORD,
      bytesToHex(SALT),
      AUTH_KEY_LABEL,
    ]);
    return JSON.parse(output.toString()) as NativeResult;
  } finally {
    rmSync(scratch, { recursive: true, force: true });
  }
}

async function runFrontEnd(runs: number): Promise<{ medianMs: number; tag: string }> {
  let tag = '';
  const times: number[] = [];
  for (let run = 0; run < runs + WARM_UP_RUNS; run += 1) {
    const start = performance.now();
    tag = bytesToHex(await argon2idWithLabel(PASSWORD, SALT, AUTH_KEY_LABEL, DEFAULT_ARGON2));
    if (run >= WARM_UP_RUNS) times.push(performance.now() - start);
  }
  return { medianMs: median(times), tag };
}

const runs = Math.max(1, Number(process.argv[2] ?? 5));
const native = runNative(runs);
const frontEnd = await runFrontEnd(runs);
console.log(`Argon2id m=${DEFAULT_ARGON2.memory} KiB t=${DEFAULT_ARGON2.iterations} p=${DEFAULT_ARGON2.parallelism}, ${runs} runs`);
console.log(`  libargon2 (native):        median ${native.median_ms.toFixed(1)} ms (fastest ${native.fastest_ms.toFixed(1)} ms)`);
console.log(`  front end (${process.release.name} ${process.version}): median ${frontEnd.medianMs.toFixed(1)} ms`);
console.log(`  ratio front end / native:  ${(frontEnd.medianMs / native.median_ms).toFixed(2)}`);
if (frontEnd.tag !== native.tag) {
  console.error(`tags differ: front end ${frontEnd.tag}, libargon2 ${native.tag}`);
  process.exit(1);
}
console.log(`  same tag: ${native.tag}`);
