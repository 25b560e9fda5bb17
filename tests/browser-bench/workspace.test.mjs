// The workspace's sidebar in the real web view over an in-memory tree: the outline and browse views, name
// search, the empty and error states, keys pressed as the user presses them (arrows, Ctrl+F, Ctrl+Up), a long list
// drawn in part, a sidebar width that survives a reload of the page, and a PNG of each state. Run as
// foundations.test.mjs is.

import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { eventually } from '../e2e/harness.mjs';
import { KEY, openBench } from './bench-session.mjs';

// WebDriver's arrow keys.
const ARROW = Object.freeze({ left: '\uE012', up: '\uE013', right: '\uE014', down: '\uE015' });

let bench;
const directory = process.env.QM_SCREENSHOT_DIR ?? join(process.cwd(), 'build', 'screenshots', 'browser-bench');

before(async () => {
  mkdirSync(directory, { recursive: true });
  bench = await openBench();
});

after(async () => {
  await bench?.close();
});

const session = () => bench.session;
const js = (script, args = []) => session().run(script, args);
// Rows fade in one after another and a browse list slides in. The bench's view renders a frame only when one is
// asked for (a screenshot shows the last frame drawn, and animations stand still in between), so a picture asks for
// frames until every finite animation has finished.
const settled = () =>
  session().runAsync(
    `const done = arguments[0];
     requestAnimationFrame(() => requestAnimationFrame(() =>
       done(document.getAnimations().every((a) => a.playState !== 'running' || a.effect?.getTiming().iterations === Infinity))));`,
  );
const shot = async (name) => {
  await eventually('the animations to finish', async () => ((await settled()) ? true : undefined));
  writeFileSync(join(directory, `workspace-${name}.png`), await session().screenshot());
};
const rowNames = () => js('return [...document.querySelectorAll(".tree-row .tree-row-name")].map((n) => n.textContent);');
const focusedRow = () => js('return document.activeElement?.dataset?.nodeId ?? null;');
const show = async (state = 'tree', theme = 'light') => {
  await bench.show('workspace', theme, `state=${state}`);
  await eventually('the tree list settles', async () =>
    (await js('return document.querySelector(".tree-list .tree-row, .tree-list .tree-state, .tree-list .progress-indicator") !== null;'))
      ? true
      : undefined,
  );
};
const click = async (selector) => {
  const rect = await js('const r = document.querySelector(arguments[0]).getBoundingClientRect(); return { x: r.left + r.width / 2, y: r.top + r.height / 2 };', [selector]);
  await session().mouse([{ type: 'pointerMove', ...rect }, { type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 }]);
};

describe('workspace', () => {
  test('the outline opens every top-level folder, in light and dark', async () => {
    await js('localStorage.clear();');
    await show('tree');
    await eventually('rows drawn', async () => ((await rowNames()).includes('Garden plan') ? true : undefined));
    assert.deepEqual((await rowNames()).slice(0, 4), ['Projects', 'Garden plan', 'Kitchen renovation', 'Trips']);
    await shot('outline');
    await show('tree', 'dark');
    await eventually('rows drawn', async () => ((await rowNames()).length > 0 ? true : undefined));
    await shot('outline-dark');
  });

  test('arrow keys walk the rows; Left on a note goes to its folder', async () => {
    await show('tree');
    await eventually('rows drawn', async () => ((await rowNames()).length > 0 ? true : undefined));
    await click('.tree-row[data-node-id="garden"]');
    await session().press(ARROW.down);
    assert.equal(await focusedRow(), 'kitchen');
    await session().press(ARROW.left);
    assert.equal(await focusedRow(), 'projects');
  });

  test('Ctrl+F focuses the search; "an" finds Plan and ANNUAL with their paths', async () => {
    await show('tree');
    await eventually('rows drawn', async () => ((await rowNames()).length > 0 ? true : undefined));
    await session().press([KEY.control, 'f']);
    assert.equal(await js('return document.activeElement?.getAttribute("aria-label");'), 'Search all notes by name');
    await session().press(...'an');
    await eventually('results', async () =>
      (await js('return document.querySelector(".search-scope")?.textContent;'))?.includes('results') ? true : undefined,
    );
    const names = await rowNames();
    assert.ok(names.includes('Garden plan') && names.includes('ANNUAL review'), names.join(', '));
    await shot('search');
    await session().press(...'zzz');
    await eventually('no match', async () => ((await js('return document.body.textContent;')).includes('No notes match') ? true : undefined));
    await shot('search-no-match');
  });

  test('browse view: into a folder with Right, back out with Ctrl+Up', async () => {
    await show('tree');
    await eventually('rows drawn', async () => ((await rowNames()).length > 0 ? true : undefined));
    await click('.view-toggle [role="radio"]:nth-child(2)');
    await eventually('browse rows', async () => ((await rowNames())[0] === 'Projects' && (await rowNames()).length === 5 ? true : undefined));
    await click('.tree-row[data-node-id="projects"]');
    await eventually('inside Projects', async () => ((await rowNames())[0] === 'Garden plan' ? true : undefined));
    await new Promise((resolve) => setTimeout(resolve, 400));
    await shot('browse-folder');
    await session().press([KEY.control, ARROW.up]);
    await eventually('back at the top', async () => ((await rowNames())[0] === 'Projects' ? true : undefined));
    await click('.view-toggle [role="radio"]:nth-child(1)');
  });

  test('a long list draws the rows in view; arrows walk on past them, scrolling draws the rest, Left reveals the folder', async () => {
    await show('long');
    await eventually('rows drawn', async () => ((await rowNames()).includes('Archived 0') ? true : undefined));
    const drawn = async () => (await rowNames()).length;
    assert.ok((await drawn()) < 200, `the list drew ${await drawn()} of 412 rows`);
    // The scroll bar spans every row: the list is as tall as 412 rows.
    const rowHeight = await js('return document.querySelector(".tree-row").getBoundingClientRect().height;');
    assert.ok((await js('return document.querySelector(".tree-list").scrollHeight;')) >= 412 * rowHeight);

    await click('.tree-row[data-node-id="archived-0"]');
    for (let i = 0; i < 90; i++) await session().press(ARROW.down);
    assert.equal(await focusedRow(), 'archived-90');
    assert.ok(await js('const r = document.activeElement.getBoundingClientRect(), l = document.querySelector(".tree-list").getBoundingClientRect(); return r.top >= l.top && r.bottom <= l.bottom;'),
      'the focused row is in view');

    await js('const list = document.querySelector(".tree-list"); list.scrollTop = list.scrollHeight;');
    await eventually('the last rows drawn', async () => ((await rowNames()).includes('Archived 399') ? true : undefined));
    assert.ok((await drawn()) < 200, `the list drew ${await drawn()} rows at the bottom`);
    await click('.tree-row[data-node-id="archived-399"]');
    await session().press(ARROW.left);
    await eventually('the folder focused', async () => ((await focusedRow()) === 'archive' ? true : undefined));
    assert.ok(await js('const r = document.activeElement.getBoundingClientRect(), l = document.querySelector(".tree-list").getBoundingClientRect(); return r.top >= l.top && r.bottom <= l.bottom;'),
      'the folder is scrolled into view');
    await shot('long-list');
  });

  test('the empty, signed-out and error states', async () => {
    // The list shows its loading indicator first; each state is taken once the list has settled on it.
    const showState = async (state) => {
      await show(state);
      await eventually(`the ${state} state`, async () =>
        (await js('return document.querySelector(".tree-list .tree-state") !== null;')) ? true : undefined,
      );
    };
    for (const state of ['empty', 'signed-out', 'error']) {
      await showState(state);
      await shot(state);
    }
    await showState('error');
    assert.match(await js('return document.querySelector(".tree-state").textContent;'), /Couldn’t load your tree/);
  });

  test('a resized sidebar keeps its width after the page is loaded again', async () => {
    await show('tree');
    const handle = await js('const r = document.querySelector(".workspace-handle").getBoundingClientRect(); return { x: r.left + r.width / 2, y: r.top + 200 };');
    await session().mouse([
      { type: 'pointerMove', ...handle },
      { type: 'pointerDown', button: 0 },
      { type: 'pointerMove', x: handle.x + 30, y: handle.y },
      { type: 'pointerMove', x: handle.x + 60, y: handle.y },
      { type: 'pointerUp', button: 0 },
    ]);
    const width = await js('return document.querySelector(".workspace-sidebar").getBoundingClientRect().width;');
    assert.ok(width > 300, `the sidebar grew to ${width}`);
    await show('tree');
    assert.equal(await js('return document.querySelector(".workspace-sidebar").getBoundingClientRect().width;'), width);
  });
});
