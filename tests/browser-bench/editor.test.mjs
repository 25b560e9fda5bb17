// The rich-text and plain-text editors in the real web view: typing rules and keys pressed as the user presses
// them, pictures pasted, dropped and resized, table column widths, the crop dialog, the compact toolbar, and
// screenshots of the toolbar, its menus and palettes, the bars, the dialog and the plain-text editor. Run as
// foundations.test.mjs is.

import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { eventually } from '../e2e/harness.mjs';
import { KEY, openBench, WINDOW_SIZE } from './bench-session.mjs';

let bench;
const directory = process.env.QM_SCREENSHOT_DIR ?? join(process.cwd(), 'build', 'screenshots', 'browser-bench');

before(async () => {
  mkdirSync(directory, { recursive: true });
  bench = await openBench();
  await bench.show('editor');
});

after(async () => {
  await bench?.close();
});

const session = () => bench.session;
const run = (name, args) => bench.run(name, args);
const type = (text) => session().press(...[...text]);
const html = () => run('editor-html');
const load = (note) => run('editor-load', { html: note });
const center = (rect) => ({ x: rect.left + rect.width / 2, y: rect.top + rect.height / 2 });
const rects = (selectors) => run('editor-rects', selectors);
// A page just shown may still lay its toolbar out again (undo and redo come back once it has its full width), which
// moves what is below it: a target's place is taken once it stays where it is between two looks, or a press lands
// beside it.
const settledRect = async (selector) => {
  let { target } = await rects({ target: selector });
  assert.ok(target, `${selector} is on screen`);
  for (let look = 0; look < 20; look += 1) {
    await new Promise((resolve) => setTimeout(resolve, 50));
    const again = (await rects({ target: selector })).target;
    assert.ok(again, `${selector} is on screen`);
    if (again.left === target.left && again.top === target.top) break;
    target = again;
  }
  return target;
};
const click = async (selector) => {
  const point = center(await settledRect(selector));
  await session().mouse([{ type: 'pointerMove', ...point }, { type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 }]);
};
const exists = (selector) => session().run('return document.querySelector(arguments[0]) !== null;', [selector]);
async function shot(name) {
  writeFileSync(join(directory, `${name}.png`), await session().screenshot());
}

describe('typing rules and keys', () => {
  const cases = [
    ['"## " makes a heading', async () => type('## Title'), /^<h2>Title<\/h2>/],
    ['"[ ] " makes a checklist item', async () => type('[ ] milk'), /<ul data-type="taskList"><li data-checked="false" data-type="taskItem">.*<p>milk<\/p>/],
    ['"```js " makes a code block in that language', async () => type('```js let'), /<pre><code class="language-js">let<\/code><\/pre>/],
    ['"**x**" makes bold', async () => type('a **x** b'), /<p>a <strong>x<\/strong> b<\/p>/],
    ['Ctrl+B makes bold', async () => {
      await session().press([KEY.control, 'b']);
      await type('bold');
    }, /<p><strong>bold<\/strong><\/p>/],
    ['Ctrl+Shift+8 makes a bullet list', async () => {
      await type('item');
      await session().press([KEY.control, KEY.shift, '8']);
    }, /<ul><li><p>item<\/p><\/li><\/ul>/],
    ['Ctrl+Z takes back what was typed', async () => {
      await type('gone');
      await session().press([KEY.control, 'z']);
    }, /^<p><\/p>$/],
  ];
  for (const [name, keys, expected] of cases) {
    test(name, async () => {
      await load('<p></p>');
      await keys();
      const stored = await eventually(name, async () => {
        const now = await html();
        return expected.test(now) ? now : undefined;
      }).catch(async () => assert.fail(`${name}: ${await html()}`));
      assert.match(stored, expected);
    });
  }
});

describe('pictures', () => {
  test('a paste holding both HTML and a picture inserts only the picture', async () => {
    await load('<p>before</p>');
    const pasted = await run('editor-paste-picture-with-html');
    assert.ok(pasted.types.includes('text/html') && pasted.types.includes('Files'), `clipboard types ${pasted.types}`);
    assert.ok(pasted.prevented, 'the ordinary paste did not happen');
    assert.match(pasted.html, /<img[^>]+src="data:image\/jpeg;base64,/);
    assert.doesNotMatch(pasted.html, /words from the page/);
  });

  test('a dropped picture lands at the drop point', async () => {
    await load('<p>one</p><p>two</p><p>three</p>');
    const dropped = await run('editor-drop-picture', { index: 1 });
    const picture = dropped.blocks.indexOf('div.qm-image');
    assert.ok(picture > 0, `the picture follows the first paragraph: ${dropped.blocks}`);
    const stored = await html();
    assert.ok(stored.indexOf('one') < stored.indexOf('<img') && stored.indexOf('<img') < stored.indexOf('three'), stored);
  });

  test('the resize handle stops at 80 pixels and at the column width', async () => {
    await load('<p>text</p><img src="data:image/svg+xml;base64,PHN2ZyB4bWxucz0iaHR0cDovL3d3dy53My5vcmcvMjAwMC9zdmciIHdpZHRoPSI0MDAiIGhlaWdodD0iMjAwIj48cmVjdCB3aWR0aD0iNDAwIiBoZWlnaHQ9IjIwMCIgZmlsbD0iIzI1NjNlYiIvPjwvc3ZnPg==" width="300"><p></p>');
    await click('.qm-image img');
    await eventually('the handle', async () => ((await exists('.qm-image-frame.selected')) ? true : undefined));
    // To an edge of the window: far enough either way from where the handle is.
    const dragTo = async (x) => {
      const { handle } = await rects({ handle: '.qm-image-handle' });
      const start = center(handle);
      await session().mouse([
        { type: 'pointerMove', ...start },
        { type: 'pointerDown', button: 0 },
        { type: 'pointerMove', x: (start.x + x) / 2, y: start.y },
        { type: 'pointerMove', x, y: start.y },
        { type: 'pointerUp', button: 0 },
      ]);
      return run('editor-picture-widths');
    };
    await shot('editor-picture-bar');
    await dragTo(WINDOW_SIZE.width - 5);
    const wide = await dragTo(WINDOW_SIZE.width - 5);
    assert.equal(wide.stored[0], Math.round(wide.column), `stored ${wide.stored} column ${wide.column}`);
    const narrow = await dragTo(1);
    assert.deepEqual(narrow.stored, [80]);
    assert.equal(Math.round(narrow.shown[0]), 80);
  });

  test('Apply in the crop dialog without a change leaves the note as it was', async () => {
    await load(`<p>text</p><img src="data:image/svg+xml;base64,PHN2ZyB4bWxucz0iaHR0cDovL3d3dy53My5vcmcvMjAwMC9zdmciIHdpZHRoPSI0MDAiIGhlaWdodD0iMjAwIj48cmVjdCB3aWR0aD0iNDAwIiBoZWlnaHQ9IjIwMCIgZmlsbD0iIzI1NjNlYiIvPjwvc3ZnPg==" width="300"><p></p>`);
    const before = await html();
    await run('editor-select-picture');
    await click('.qm-image-bar button[aria-label="Crop & rotate…"]');
    await eventually('the crop dialog', async () => ((await exists('.qm-image-edit .ReactCrop')) ? true : undefined));
    await new Promise((resolve) => setTimeout(resolve, 200));
    await shot('editor-crop-dialog');
    await click('.qm-image-edit .confirm-actions button.primary');
    await eventually('the dialog to close', async () => ((await exists('.qm-image-edit')) ? undefined : true));
    assert.equal(await html(), before);
  });
});

describe('tables', () => {
  test('dragging a column border first gives every column its width; "Fit to width" removes them all', async () => {
    await load('<p>Above the table</p><table><tbody><tr><th><p>Day</p></th><th><p>Task</p></th><th><p>Who</p></th></tr><tr><td><p>Mon</p></td><td><p>Groceries</p></td><td><p>Sam</p></td></tr></tbody></table><p></p>');
    await run('editor-focus-cell');
    const first = await settledRect('.qm-rich-text th');
    const border = { x: first.left + first.width - 2, y: first.top + first.height / 2 };
    // One sequence: the pointer's place does not outlive it.
    await session().mouse([
      { type: 'pointerMove', x: border.x - 20, y: border.y },
      { type: 'pointerMove', ...border },
      { type: 'pause', duration: 50 },
      { type: 'pointerDown', button: 0 },
      { type: 'pointerMove', x: border.x + 20, y: border.y },
      { type: 'pointerMove', x: border.x + 40, y: border.y },
      { type: 'pointerUp', button: 0 },
    ]);
    const filled = await run('editor-cell-widths');
    assert.ok(filled.widths.every((widths) => Array.isArray(widths) && widths.every((width) => width > 0)), JSON.stringify(filled));
    const [dragged, second, third] = filled.widths;
    assert.ok(Math.abs(dragged[0] - (Math.round(first.width) + 40)) <= 3, `first column ${dragged[0]}, was ${first.width}`);
    assert.ok(Math.abs(second[0] - third[0]) <= 1, `untouched columns kept their widths: ${second} ${third}`);
    await run('editor-focus-cell');
    await eventually('the table bar', async () => ((await exists('.qm-table-bar')) ? true : undefined));
    await shot('editor-table-bar');
    const fit = '.qm-table-bar button[aria-label="Fit to width"]';
    assert.equal(await session().run('return document.querySelector(arguments[0]).disabled;', [fit]), false);
    await click(fit);
    const fitted = await run('editor-cell-widths');
    assert.ok(fitted.widths.every((widths) => widths === null), JSON.stringify(fitted.widths));
  });
});

describe('the toolbar', () => {
  test('is compact under 900 pixels: undo and redo are gone', async () => {
    // The toolbar at the window's full width: on a loaded machine the window may still be taking its size.
    await eventually('the full toolbar', async () => ((await exists('.qm-editor-toolbar:not(.is-compact)')) ? true : undefined));
    assert.equal(await exists('.qm-editor-toolbar button[aria-label="Undo"]'), true);
    await shot('editor-toolbar-wide');
    await session().resize({ width: 820, height: WINDOW_SIZE.height });
    try {
      await eventually('the compact toolbar', async () => ((await exists('.qm-editor-toolbar.is-compact')) ? true : undefined));
      assert.equal(await exists('.qm-editor-toolbar button[aria-label="Undo"]'), false);
      assert.equal(await exists('.qm-editor-toolbar button[aria-label="Redo"]'), false);
      await shot('editor-toolbar-compact');
    } finally {
      await session().resize(WINDOW_SIZE);
      await eventually('the full toolbar again', async () => ((await exists('.qm-editor-toolbar.is-compact')) ? undefined : true));
    }
  });

  test('every menu and palette opens below its button', async () => {
    await bench.show('editor');
    await run('editor-focus-cell');
    const menus = [
      ['align', 'button[aria-haspopup="menu"][aria-label^="Alignment"]'],
      ['text-color', 'button[aria-label="Text color"]'],
      ['highlight', 'button[aria-label="Highlight"]'],
      ['table', 'button[aria-label="Table options"]'],
      ['insert', 'button[aria-label="Insert"]'],
    ];
    for (const [name, selector] of menus) {
      await click(`.qm-editor-toolbar ${selector}`);
      await eventually(`the ${name} menu`, async () => ((await exists('.qm-editor-menu')) ? true : undefined));
      const { button, menu } = await rects({ button: `.qm-editor-toolbar ${selector}`, menu: '.qm-editor-menu' });
      assert.ok(menu.top >= button.top + button.height, `${name} opens below`);
      await shot(`editor-menu-${name}`);
      await session().press(KEY.escape);
      await eventually(`the ${name} menu to close`, async () => ((await exists('.qm-editor-menu')) ? undefined : true));
    }
    await click('.qm-table-bar button[aria-label="Rows"]');
    await eventually('the rows menu', async () => ((await exists('.qm-editor-menu')) ? true : undefined));
    await shot('editor-table-bar-rows');
    await session().press(KEY.escape);
  });

  test('text-colour swatches show the coloured letter in every language', async () => {
    for (const lang of ['en', 'de', 'fr', 'es']) {
      await bench.show('editor', 'light', `lang=${lang}`);
      await click('.qm-editor-toolbar [data-group=colors] button');
      const label = await session().run('return document.querySelector(".qm-editor-menu")?.getAttribute("aria-label");');
      await eventually('the palette', async () => ((await exists('.qm-palette')) ? true : undefined));
      const swatches = await session().run(
        `return [...document.querySelectorAll('.qm-swatch')].map((s) => ({ text: s.textContent, color: getComputedStyle(s.firstElementChild).color, background: getComputedStyle(s).backgroundColor, name: s.getAttribute('aria-label') }));`,
      );
      assert.equal(swatches.length, 10, `${lang}: ${label}`);
      assert.ok(swatches.every((swatch) => swatch.text === 'A'));
      assert.equal(swatches[9].color, 'rgb(220, 38, 38)', `${lang}: the red swatch's letter is red`);
      assert.equal(new Set(swatches.map((swatch) => swatch.background)).size, 1, `${lang}: one plain background`);
      await shot(`editor-text-colors-${lang}`);
    }
    await bench.show('editor', 'light', 'lang=en');
  });
});

test('the plain-text editor', async () => {
  await bench.show('plaintext');
  const field = await session().run(
    `const field = document.querySelector('textarea.plaintext.editor');
     const style = getComputedStyle(field);
     return { label: field.getAttribute('aria-label'), size: style.fontSize, lineHeight: style.lineHeight, spellcheck: field.spellcheck, wrap: style.whiteSpace };`,
  );
  assert.deepEqual(field, { label: 'Note content', size: '13.5px', lineHeight: '21.6px', spellcheck: true, wrap: 'pre-wrap' });
  await shot('editor-plain-text');
  await bench.show('editor', 'dark');
  await run('editor-html');
  await shot('editor-dark');
  await bench.show('editor');
});

// The page's policy (no inline scripts; pictures from data: and blob: only) holds for everything above: each view
// records what the policy refused, and the last one has gone through the sample note, its picture and table.
test('the content security policy refuses nothing the editors do', async () => {
  await bench.show('editor');
  await run('editor-paste-picture-with-html');
  await run('editor-select-picture');
  await click('.qm-image-bar button[aria-label="Crop & rotate…"]');
  await eventually('the crop dialog', async () => ((await exists('.qm-image-edit .ReactCrop')) ? true : undefined));
  await session().press(KEY.escape);
  assert.deepEqual(await run('editor-refused'), []);
});
