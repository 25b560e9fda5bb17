// Media preparation in the real web view, as ratios: the codec probe of a large MP4 whose "moov" box sits at its
// end against reading the whole file, and embedding a 4000 x 3000 picture against one decode-draw-encode at
// 1280 pixels. It starts the browser bench application (the real shell, scheme and policy showing the bench page)
// under WebKitWebDriver and hands the page a sparse MP4 through a file input, as a user picking the file would.
//
// Needs a display and a session bus; from the repository's root, after building:
//   dbus-run-session -- xvfb-run -a -s "-screen 0 1280x1024x24" node bench/media_bench.mjs \
//     [--mp4-mib 1024] [--rounds 5]
// QM_APP names the bench executable (default build/test/tests/qm_browser_bench).

import { closeSync, mkdtempSync, openSync, rmSync, writeSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
process.env.QM_APP ??= join(root, 'build/test/tests/qm_browser_bench');
const { openBench } = await import('../tests/browser-bench/bench-session.mjs');

const { values } = parseArgs({
  options: { 'mp4-mib': { type: 'string', default: '1024' }, rounds: { type: 'string', default: '5' } },
});
const mp4Bytes = Number(values['mp4-mib']) * 1024 * 1024;
const rounds = Number(values.rounds);
if (!(mp4Bytes >= 1024 * 1024) || !Number.isInteger(rounds) || rounds < 1) {
  console.error('usage: media_bench.mjs [--mp4-mib <at least 1>] [--rounds <at least 1>]');
  process.exit(2);
}

function box(type, ...payload) {
  const body = Buffer.concat(payload);
  const header = Buffer.alloc(8);
  header.writeUInt32BE(8 + body.length);
  header.write(type, 4, 'latin1');
  return Buffer.concat([header, body]);
}

// An MP4 of `size` bytes: "ftyp", a "mdat" with a 64-bit size covering almost all of it (never written, so the
// file system keeps it sparse), and the "moov" with one H.264 track at the very end.
function writeSparseMp4(path, size) {
  const ftyp = box('ftyp', Buffer.from('isom\0\0\x02\0isomavc1', 'latin1'));
  const stsd = box('stsd', Buffer.from([0, 0, 0, 0, 0, 0, 0, 1]), box('avc1', Buffer.alloc(78)));
  const moov = box('moov', box('trak', box('mdia', box('minf', box('stbl', stsd)))));
  const mdatSize = size - ftyp.length - moov.length;
  const mdatHeader = Buffer.alloc(16);
  mdatHeader.writeUInt32BE(1);
  mdatHeader.write('mdat', 4, 'latin1');
  mdatHeader.writeBigUInt64BE(BigInt(mdatSize), 8);
  const fd = openSync(path, 'w');
  try {
    writeSync(fd, ftyp, 0, ftyp.length, 0);
    writeSync(fd, mdatHeader, 0, mdatHeader.length, ftyp.length);
    writeSync(fd, moov, 0, moov.length, ftyp.length + mdatSize);
  } finally {
    closeSync(fd);
  }
}

const median = (times) => [...times].sort((a, b) => a - b)[Math.floor(times.length / 2)];
const ms = (value) => `${value.toFixed(1)} ms`;
// Every round's pair of times, so that a busy machine shows as spread.
const rows = (first, second) => first.map((time, index) => `${time.toFixed(0)}/${second[index].toFixed(0)}`).join(' ');

const work = mkdtempSync(join(tmpdir(), 'qm-media-bench-'));
const bench = await openBench();
try {
  // A round reads the whole file: far longer than a test case's limit.
  await bench.session.setTimeouts({ script: 60 * 60 * 1000 });
  const mp4 = join(work, 'moov-at-end.mp4');
  writeSparseMp4(mp4, mp4Bytes);
  await bench.show('file-input');
  await bench.chooseFile('#bench-file', mp4);
  const probe = await bench.run('benchmark-mp4-probe', { rounds });
  if (probe.codec !== 'h264' || probe.bytesRead !== mp4Bytes) {
    throw new Error(`the probe found ${probe.codec} and the read gave ${probe.bytesRead} bytes`);
  }
  const probeMs = median(probe.probeMs);
  const readMs = median(probe.readMs);
  console.log(`probeMp4Codec on a ${values['mp4-mib']} MiB sparse MP4 (moov at the end), median of ${rounds}:`);
  console.log(`  probe ${ms(probeMs)}, whole-file read ${ms(readMs)} (rounds: ${rows(probe.probeMs, probe.readMs)})`);
  console.log(`  ratio whole-file read / probe = ${(readMs / probeMs).toFixed(1)}`);

  await bench.show('media');
  const image = await bench.run('benchmark-image-embed', { rounds });
  if (image.embedDataUrlLength === 0 || image.onceDataUrlLength === 0) throw new Error('a picture gave no result');
  const embedMs = median(image.embedMs);
  const onceMs = median(image.onceMs);
  console.log(`prepareImageForEmbed of a 4000 x 3000 picture (${image.pngBytes} bytes of PNG), median of ${rounds}:`);
  console.log(`  embed ${ms(embedMs)}, one decode-draw-encode at 1280 ${ms(onceMs)}`);
  console.log(`  (rounds: ${rows(image.embedMs, image.onceMs)})`);
  console.log(`  ratio embed / one decode-draw-encode = ${(embedMs / onceMs).toFixed(2)}`);
} finally {
  await bench.close();
  rmSync(work, { recursive: true, force: true });
}
