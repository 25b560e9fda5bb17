/// <reference types="node" />
// Reading a captured file back: a 64 MiB file in 64 chunks of Base64, as the capture queue hands them over,
// joined into a File by readCaptureFile, and its strict Base64 decoding alone against the platform's atob on
// the same chunks. The ratios are the import's own cost over the platform's decoder. Prints figures; never
// passes or fails.
//
// Run from web/:
//   npx vite-node ../bench/capture_read_bench.ts

import { randomBytes, randomUUID } from 'node:crypto';
import { performance } from 'node:perf_hooks';

import { type CaptureManifest, decodeBase64Strict, readCaptureFile } from '../web/capture/manifest';
import { defaultRuntime } from '../web/offline/runtime';

const CHUNK = 1_048_576;
const SIZE = 64 * CHUNK;
const ROUNDS = 5;

function median(values: readonly number[]): number {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)] ?? Number.NaN;
}

function atobBytes(text: string): Uint8Array {
  const binary = atob(text);
  const out = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i += 1) out[i] = binary.charCodeAt(i);
  return out;
}

async function timed(work: () => Promise<unknown> | unknown): Promise<number> {
  const times: number[] = [];
  for (let round = 0; round < ROUNDS; round += 1) {
    const start = performance.now();
    await work();
    times.push(performance.now() - start);
  }
  return median(times);
}

async function main(): Promise<void> {
  const data = randomBytes(SIZE);
  const chunks = Array.from({ length: SIZE / CHUNK }, (_, i) => data.subarray(i * CHUNK, (i + 1) * CHUNK).toString('base64'));
  const userId = randomUUID();
  const entry = { fileId: randomUUID(), thumbnailId: randomUUID(), name: 'big.bin', mimeType: 'application/octet-stream', size: SIZE };
  const manifest = { version: 2, id: randomUUID(), userId, title: '', text: '', files: [entry] } as CaptureManifest;
  const bridge = {
    readChunk: async ({ index }: { index: number }) => ({ base64: chunks[index], final: index === chunks.length - 1 }),
  };

  const file = await readCaptureFile(bridge, manifest, entry, defaultRuntime);
  if (!Buffer.from(await file.arrayBuffer()).equals(data)) throw new Error('the file read back differs');

  const strict = await timed(() => chunks.forEach((chunk) => decodeBase64Strict(chunk)));
  const platform = await timed(() => chunks.forEach((chunk) => atobBytes(chunk)));
  const whole = await timed(() => readCaptureFile(bridge, manifest, entry, defaultRuntime));
  const mib = SIZE / CHUNK;
  console.log(`64 MiB in ${chunks.length} chunks, median of ${ROUNDS}`);
  console.log(`strict decoding      ${strict.toFixed(1)} ms  (${((mib / strict) * 1000).toFixed(0)} MiB/s)`);
  console.log(`atob on same chunks  ${platform.toFixed(1)} ms  (${((mib / platform) * 1000).toFixed(0)} MiB/s)`);
  console.log(`readCaptureFile      ${whole.toFixed(1)} ms`);
  console.log(`ratio strict / atob            ${(strict / platform).toFixed(2)}`);
  console.log(`ratio readCaptureFile / atob   ${(whole / platform).toFixed(2)}`);
}

await main();
