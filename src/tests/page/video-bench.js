import { call } from './util.js';

// Reads a whole video session through the media path as a player does: each ranged fetch starts where the last
// answer's Content-Range ended. Reports the bytes read and the time taken, in milliseconds.
const token = new URLSearchParams(location.search).get('token');
const address = `/__media/play/${token}/video.webm`;

async function readWhole() {
  let next = 0;
  let total = Infinity;
  let bytes = 0;
  let requests = 0;
  while (next < total) {
    const answer = await fetch(address, { headers: { Range: `bytes=${next}-` } });
    const body = await answer.arrayBuffer();
    const range = /^bytes (\d+)-(\d+)\/(\d+)$/.exec(answer.headers.get('content-range') ?? '');
    if (answer.status !== 206 || !range) throw new Error(`status ${answer.status} at ${next}`);
    bytes += body.byteLength;
    requests += 1;
    next = Number(range[2]) + 1;
    total = Number(range[3]);
  }
  return { bytes, requests };
}

// The same number of answers of the same size from the app scheme without any decryption: a command's raw reply.
async function readRaw(requests) {
  let bytes = 0;
  for (let i = 0; i < requests; i += 1) bytes += (await call('plugin:bench|bytes', {})).body.length;
  return bytes;
}

try {
  await readWhole(); // warm-up: the first pass also fills WebKit's own pools
  const start = performance.now();
  const { bytes, requests } = await readWhole();
  const ms = performance.now() - start;
  const rawStart = performance.now();
  const rawBytes = await readRaw(requests);
  await call('plugin:bench|report', { bytes, requests, ms, rawBytes, rawMs: performance.now() - rawStart });
} catch (error) {
  await call('plugin:bench|report', { error: String(error) });
}
