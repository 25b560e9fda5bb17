// Typing at the end of a long note, in a note of many paragraphs (default 3,000, about 245 KB of HTML) and in a short
// one, against the web view's own editing: a plain contenteditable element holding the same HTML. Two times per side:
// from a key press to the next painted frame (what a person waits for: the character on the screen; the next
// animation frame after the key, then the first task after that frame's paint), and until the stored HTML is handed
// on (the editor hands it on once typing pauses for STORED_HTML_PAUSE_MS, timed from the last key of a run and
// including that pause; the plain element's is its input event and the read of its HTML, per key). Runs the browser
// bench application (the real web view) through WebKitWebDriver; keys are pressed through WebDriver as a keyboard's.
// The sides take turns, 40 keys each per round. Prints min / median / max of the rounds' medians and the ratios of the
// medians; never fails on a figure.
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
    // The typing case empties the key, paint and update records; the load then holds the note.
    await bench.run('editor-bench-load', { pictures: 0, bytes: 1 });
    await bench.run('editor-load', { html });
    await typeKeys();
    const { painted, handedOn } = await bench.run('editor-bench-latencies');
    if (painted.length < KEYS) throw new Error(`the editor saw ${painted.length} keys`);
    return { painted: median(painted), stored: handedOn };
  };
  const inPlainElement = async (html) => {
    await bench.session.run(
      `const plain = document.createElement('div');
       plain.id = 'bench-plain-editable';
       plain.contentEditable = 'true';
       plain.style.cssText = 'position:fixed;inset:0;z-index:99999;overflow:auto;background:#fff;color:#000;padding:16px';
       plain.innerHTML = arguments[0];
       document.body.append(plain);
       const record = { keys: [], inputs: [], paints: [] };
       window.__benchPlain = record;
       const painted = new MessageChannel();
       painted.port1.onmessage = () => record.paints.push(performance.now());
       plain.addEventListener('keydown', () => {
         record.keys.push(performance.now());
         requestAnimationFrame(() => painted.port2.postMessage(null));
       }, true);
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
    const record = await bench.session.runAsync(
      `const done = arguments[arguments.length - 1];
       const record = window.__benchPlain;
       const finish = () => {
         if (record.paints.length < record.keys.length) return void setTimeout(finish, 20);
         document.getElementById('bench-plain-editable').remove();
         done({ keys: record.keys, inputs: record.inputs.map((input) => input.at), paints: record.paints });
       };
       finish();`,
    );
    const count = Math.min(record.keys.length, record.inputs.length);
    if (count < KEYS) throw new Error(`the plain element saw ${record.keys.length} keys and ${record.inputs.length} inputs`);
    const after = (times) => median(Array.from({ length: count }, (_, index) => times[index] - record.keys[index]));
    return { painted: after(record.paints), stored: after(record.inputs) };
  };

  const longNote = noteOf(PARAGRAPHS);
  const shortNote = noteOf(20);
  // One round of each warms up; it is not counted.
  await inEditor(longNote);
  await inPlainElement(longNote);
  const sides = {
    'editor, long note': { run: () => inEditor(longNote), rounds: [] },
    'plain element, long note': { run: () => inPlainElement(longNote), rounds: [] },
    'editor, 20 paragraphs': { run: () => inEditor(shortNote), rounds: [] },
    'plain element, 20 paragraphs': { run: () => inPlainElement(shortNote), rounds: [] },
  };
  const entries = Object.values(sides);
  for (let round = 0; round < ROUNDS; round += 1) {
    const order = round % 2 === 0 ? entries : [...entries].reverse();
    for (const side of order) side.rounds.push(await side.run());
  }
  console.log(`editor_long_note_bench: ${PARAGRAPHS} paragraphs (${fixed(longNote.length / 1000, 0)} KB of HTML), ` +
    `${ROUNDS} rounds of ${KEYS} keys; ${machineLoad()}`);
  const table = (title, field) => {
    console.log(title);
    for (const [name, side] of Object.entries(sides)) {
      const s = spread(side.rounds.map((round) => round[field]));
      console.log(`  ${name.padEnd(30)} ${fixed(s.min, 2)} / ${fixed(s.median, 2)} / ${fixed(s.max, 2)}`);
    }
  };
  const m = (name, field) => spread(sides[name].rounds.map((round) => round[field])).median;
  const ratio = (a, b, field) => fixed(m(a, field) / m(b, field), 2);
  table('key press to the next painted frame, ms (min / median / max of the rounds\' medians)', 'painted');
  console.log(`  editor / plain element, long note:     ${ratio('editor, long note', 'plain element, long note', 'painted')}`);
  console.log(`  editor / plain element, 20 paragraphs: ${ratio('editor, 20 paragraphs', 'plain element, 20 paragraphs', 'painted')}`);
  console.log(`  editor, long note / 20 paragraphs:     ${ratio('editor, long note', 'editor, 20 paragraphs', 'painted')}`);
  table('stored HTML handed on, ms (editor: from the last key of a round, its pause included; plain element: per key)', 'stored');
} finally {
  await bench.close();
}
