import { call } from './util.js';

// A large reply read by the page through the host's command bridge against the same bytes fetched by this same
// web view from a loopback HTTP server (WebKit's own network path), rounds interleaved so that both see the same
// conditions; then 100 command calls in flight against 100 fetches in flight from that server. The host gives the
// reply's size, the server's address and the number of rounds in the query; the report holds the times in ms.
const params = new URLSearchParams(location.search);
const size = Number(params.get('mib')) * 1024 * 1024;
const server = params.get('server');
const rounds = Number(params.get('rounds'));
const IN_FLIGHT = 100;

// The host's bytes and the server's are the same pattern: byte i is (i * 7 + (i >> 16)) & 0xff.
function matchesPattern(bytes) {
  if (bytes.length !== size) return false;
  for (let i = 0; i < bytes.length; i += 4093) if (bytes[i] !== ((i * 7 + (i >> 16)) & 0xff)) return false;
  return bytes[bytes.length - 1] === (((bytes.length - 1) * 7 + ((bytes.length - 1) >> 16)) & 0xff);
}

async function timed(read) {
  const start = performance.now();
  const bytes = await read();
  const ms = performance.now() - start;
  if (!matchesPattern(bytes)) throw new Error(`a reply of ${bytes.length} bytes does not hold the expected bytes`);
  return ms;
}

const viaBridge = async () => (await call('plugin:bench|reply')).body;
// The same call, its body taken from the web process's extension as memory.
const viaMemory = async () => {
  const response = await fetch('/__ipc/plugin%3Abench%7Creply', {
    method: 'POST',
    body: '{}',
    headers: { 'Content-Type': 'application/json', 'X-Quillmark-Body': 'memory' },
  });
  const token = response.headers.get('x-quillmark-body');
  if (token === null) throw new Error('the body did not come as memory');
  const buffer = globalThis.__quillmarkReplies.take(token);
  if (!(buffer instanceof ArrayBuffer)) throw new Error('the extension did not hand over the body');
  return new Uint8Array(buffer);
};
const viaHttp = async () => new Uint8Array(await (await fetch(`${server}/reply`, { cache: 'no-store' })).arrayBuffer());

async function allAnswered(one) {
  const start = performance.now();
  await Promise.all(Array.from({ length: IN_FLIGHT }, one));
  return performance.now() - start;
}

const noop = () => call('plugin:bench|noop');
const small = async () => (await fetch(`${server}/small`, { cache: 'no-store' })).text();

try {
  await timed(viaBridge); // warm-up: the first pass also fills WebKit's own pools
  await timed(viaHttp);
  const memory = globalThis.__quillmarkReplies !== undefined;
  if (memory) await timed(viaMemory);
  const bridgeMs = [];
  const httpMs = [];
  const memoryMs = [];
  for (let round = 0; round < rounds; round += 1) {
    bridgeMs.push(await timed(viaBridge));
    httpMs.push(await timed(viaHttp));
    if (memory) memoryMs.push(await timed(viaMemory));
  }
  await allAnswered(noop);
  await allAnswered(small);
  const callsMs = [];
  const fetchesMs = [];
  for (let round = 0; round < rounds * 3; round += 1) {
    callsMs.push(await allAnswered(noop));
    fetchesMs.push(await allAnswered(small));
  }
  await call('plugin:bench|report', { bytes: size, bridgeMs, httpMs, memoryMs, inFlight: IN_FLIGHT, callsMs, fetchesMs });
} catch (error) {
  await call('plugin:bench|report', { error: String(error) });
}
