// Typing in a note full of pictures: the time from a key press to the next painted frame, and from the last key to the
// stored HTML handed to the host once typing pauses (that pause included), in a note holding 20 pictures of about
// 300 KB against the same text without pictures, printed as ratios. Runs the browser
// bench application (the real web view) through WebKitWebDriver; prints figures, never passes or fails.
//
//   dbus-run-session -- xvfb-run -a -s "-screen 0 1280x1024x24" node bench/editor_typing_bench.mjs
// QM_APP names the bench executable (default build/test/tests/qm_browser_bench).

import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
process.env.QM_APP ??= join(root, 'build/test/tests/qm_browser_bench');
const { openBench } = await import('../tests/browser-bench/bench-session.mjs');

const KEYS = 40;
const PICTURE_BYTES = 300_000;

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
};

const bench = await openBench();
try {
  await bench.show('editor', 'light', 'note=empty');
  const measure = async (pictures) => {
    const loaded = await bench.run('editor-bench-load', { pictures, bytes: PICTURE_BYTES });
    for (let index = 0; index < KEYS; index += 1) await bench.session.press('x');
    const { painted, handedOn } = await bench.run('editor-bench-latencies');
    return { ...loaded, keys: painted.length, painted: median(painted), handedOn };
  };
  // One round each to warm up, then the measured ones.
  await measure(0);
  const plain = await measure(0);
  const pictured = await measure(20);
  const line = (name, result) =>
    `${name.padEnd(22)} html ${(result.htmlBytes / 1e6).toFixed(2).padStart(6)} MB  ` +
    `key to paint, median ${result.painted.toFixed(2)} ms (${result.keys} keys)  ` +
    `last key to stored HTML ${result.handedOn.toFixed(2)} ms`;
  console.log(line('text only', plain));
  console.log(line('20 pictures of 300 KB', pictured));
  console.log(`key press to paint, pictures / text only: ${(pictured.painted / plain.painted).toFixed(2)}`);
  console.log(`last key to stored HTML, pictures / text only: ${(pictured.handedOn / plain.handedOn).toFixed(2)}`);
} finally {
  await bench.close();
}
