// The editor taking pictures from other programs, in the real web view: a file dragged from another program's
// window (through the host's drop path) and a picture copied in another program. These move the X pointer and use
// the X clipboard, which every window on the display shares, so they run apart from the other bench tests (CTest
// browser_bench_desktop, never beside another test's windows).
//
//   QM_APP=<bench executable> QM_DRAG_FILE=<qm_bench_drag_file> QM_COPY_PICTURE=<qm_bench_copy_picture> \
//     node --test tests/browser-bench/editor-desktop.gui.mjs          (under Xvfb with a D-Bus session)

import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { once } from 'node:events';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';

import { eventually } from '../e2e/harness.mjs';
import { KEY, openBench } from './bench-session.mjs';

// A 1 x 1 PNG: the editor makes it a JPEG like any picture it takes in.
const TINY_PNG =
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==';

let bench;

before(async () => {
  bench = await openBench();
  await bench.show('editor');
});

after(async () => {
  await bench?.close();
});

const session = () => bench.session;
const run = (name, args) => bench.run(name, args);
const html = () => run('editor-html');
const load = (note) => run('editor-load', { html: note });

// A file manager's drag: the page gets no bytes, the host gets the path and the page reads the picture through it.
test(
  'a picture dragged from another program lands at the drop point, through the host',
  { skip: process.env.QM_DRAG_FILE ? false : 'QM_DRAG_FILE names the drag helper' },
  async () => {
    await load('<p>one</p><p>two</p><p>three</p>');
    const folder = mkdtempSync(join(tmpdir(), 'qm-drop-'));
    const file = join(folder, 'dropped picture.png');
    writeFileSync(file, Buffer.from(TINY_PNG, 'base64'));
    try {
      const point = await run('editor-screen-point', { index: 1 });
      const dragged = spawnSync(process.env.QM_DRAG_FILE, [file, String(point.x), String(point.y)], {
        encoding: 'utf8',
        timeout: 20_000,
      });
      assert.equal(dragged.status, 0, `${dragged.stdout}${dragged.stderr}`);
      const stored = await eventually('the dropped picture', async () => {
        const now = await html();
        return now.includes('<img') ? now : undefined;
      }).catch(async (error) => {
        const drops = await run('editor-host-drops');
        throw new Error(`${error.message}; aimed at ${JSON.stringify(point)}; the host reported ${JSON.stringify(drops)}; ${dragged.stdout}`);
      });
      assert.match(stored, /<img[^>]+src="data:image\/jpeg;base64,/);
      assert.ok(stored.indexOf('one') < stored.indexOf('<img') && stored.indexOf('<img') < stored.indexOf('three'), stored);
      assert.equal((stored.match(/<img/g) ?? []).length, 1, 'inserted once, by the host path only');
    } finally {
      rmSync(folder, { recursive: true, force: true });
    }
  },
);

// Measured on WebKitGTK 2.50: the paste event of a picture copied in another program carries no item and no
// file at all; the web view pastes the picture itself under a blob: address of its own, which the editor turns
// into a picture kept in the note.
test(
  'a picture copied in another program is pasted and kept in the note',
  { skip: process.env.QM_COPY_PICTURE ? false : 'QM_COPY_PICTURE names the clipboard helper' },
  async () => {
    await load('<p>paste here</p>');
    const helper = spawn(process.env.QM_COPY_PICTURE, [], { stdio: ['ignore', 'pipe', 'inherit'] });
    try {
      await once(helper.stdout, 'data');
      await run('editor-watch-paste');
      await session().press([KEY.control, 'v']);
      const stored = await eventually('the pasted picture', async () => {
        const now = await html();
        return /<img[^>]+src="data:image\/jpeg;base64,/.test(now) ? now : undefined;
      });
      assert.equal((stored.match(/<img/g) ?? []).length, 1);
      assert.doesNotMatch(stored, /blob:/);
      console.log(`the paste event of a picture copied in another program: ${JSON.stringify(await run('editor-pasted'))}`);
    } finally {
      helper.kill();
    }
  },
);
