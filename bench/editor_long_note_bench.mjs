// Typing at the end of a long note: the time from a key press to the stored HTML the rich-text editor hands on, in a
// note of many paragraphs (default 3,000, about 270 KB of HTML) and in a short one, against the web view's own
// editing: a plain contenteditable element holding the same HTML, timed from the key press to its input event and the
// read of its HTML (the same work, without the editor). Runs the browser bench application (the real web view)
// through WebKitWebDriver; keys are pressed through WebDriver as a keyboard's. The sides take turns, 40 keys each per
// round. Prints min / median / max of the rounds' medians and the ratios of the medians; never fails on a figure.
//
//   dbus-run-session -- xvfb-run -a -s "-screen 0 1280x1024x24" node bench/editor_long_note_bench.mjs \
//     [--paragraphs 3000] [--rounds 5]
// QM_APP names the bench executable (default build/test/tests/qm_browser_bench).

import { join } from 'node:path';
import { parseArgs } from 'node:util';

import { fixed, machineLoad, ROOT, spread } from './bench_common.mjs';

process.env.QM_APP ??= join(ROOT, 'build/test/tests/qm_browser_bench');
const { openBench } = await import('../tests/browser-bench/bench-session.mjs');

const { values } = parseArgs({ options: { paragraphs: { type: 'string', default: '3000' }, rounds: { type: 'string', default: '5' } } });
const PARAGRAPHS = Number(values.paragraphs);
const ROUNDS = Number(values.rounds);
if (!Number.isInteger(PARAGRAPHS) || PARAGRAPHS < 1 || !Number.isInteger(ROUNDS) || ROUNDS < 1) {
  console.error('usage: editor_long_note_bench.mjs [--paragraphs <at least 1>] [--rounds <at least 1>]');
  process.exit(2);
}
const KEYS = 40;
const paragraph = (index) => `<p>Minutes of meeting ${index}, with the figures we looked at and what we decided.</p>`;
const noteOf = (count) => Array.from({ length: count }, (_, index) => paragraph(index + 1)).join('');
const median = (list) => spread(list).median;

const bench = await openBench();
try {
  await bench.session.setTimeouts({ script: 300_000 });
  await bench.show('editor', 'light', 'note=empty');
  const typeKeys = async () => {
    for (let index = 0; index < KEYS; index += 1) await bench.session.press('x');
  };
  const inEditor = async (html) => {
    // The typing case empties both the key and the update records; the load then holds the note.
    await bench.run('editor-bench-load', { pictures: 0, bytes: 1 });
    await bench.run('editor-load', { html });
    await typeKeys();
    return median(await bench.run('editor-bench-latencies'));
  };
  const inPlainElement = async (html) => {
    await bench.session.run(
      `const plain = document.createElement('div');
       plain.id = 'bench-plain-editable';
       plain.contentEditable = 'true';
       plain.style.cssText = 'position:fixed;inset:0;z-index:99999;overflow:auto;background:#fff;color:#000;padding:16px';
       plain.innerHTML = arguments[0];
       document.body.append(plain);
       const record = { keys: [], inputs: [] };
       window.__benchPlain = record;
       plain.addEventListener('keydown', () => record.keys.push(performance.now()), true);
       plain.addEventListener('input', () => {
         const stored = plain.innerHTML;
         record.inputs.push({ at: performance.now(), length: stored.length });
       });
       plain.focus();
       const range = document.createRange();
       range.selectNodeContents(plain.lastElementChild ?? plain);
       range.collapse(false);
       getSelection().removeAllRanges();
       getSelection().addRange(range);
       return true;`,
      [html],
    );
    await typeKeys();
    const record = await bench.session.run(
      `const record = window.__benchPlain;
       document.getElementById('bench-plain-editable').remove();
       return { keys: record.keys, inputs: record.inputs.map((input) => input.at) };`,
    );
    const count = Math.min(record.keys.length, record.inputs.length);
    if (count < KEYS) throw new Error(`the plain element saw ${record.keys.length} keys and ${record.inputs.length} inputs`);
    return median(Array.from({ length: count }, (_, index) => record.inputs[index] - record.keys[index]));
  };

  const longNote = noteOf(PARAGRAPHS);
  const shortNote = noteOf(20);
  // One round of each warms up; it is not counted.
  await inEditor(longNote);
  await inPlainElement(longNote);
  const sides = {
    'editor, long note': { run: () => inEditor(longNote), medians: [] },
    'plain element, long note': { run: () => inPlainElement(longNote), medians: [] },
    'editor, 20 paragraphs': { run: () => inEditor(shortNote), medians: [] },
    'plain element, 20 paragraphs': { run: () => inPlainElement(shortNote), medians: [] },
  };
  const entries = Object.values(sides);
  for (let round = 0; round < ROUNDS; round += 1) {
    const order = round % 2 === 0 ? entries : [...entries].reverse();
    for (const side of order) side.medians.push(await side.run());
  }
  console.log(`editor_long_note_bench: ${PARAGRAPHS} paragraphs (${fixed(longNote.length / 1000, 0)} KB of HTML), ` +
    `${ROUNDS} rounds of ${KEYS} keys; ${machineLoad()}`);
  console.log('key press to stored HTML, ms (min / median / max of the rounds\' medians)');
  for (const [name, side] of Object.entries(sides)) {
    const s = spread(side.medians);
    console.log(`  ${name.padEnd(30)} ${fixed(s.min, 2)} / ${fixed(s.median, 2)} / ${fixed(s.max, 2)}`);
  }
  const m = (name) => spread(sides[name].medians).median;
  console.log(`editor / plain element, long note:     ${fixed(m('editor, long note') / m('plain element, long note'), 2)}`);
  console.log(`editor / plain element, 20 paragraphs: ${fixed(m('editor, 20 paragraphs') / m('plain element, 20 paragraphs'), 2)}`);
  console.log(`editor, long note / 20 paragraphs:     ${fixed(m('editor, long note') / m('editor, 20 paragraphs'), 2)}`);
} finally {
  await bench.close();
}
