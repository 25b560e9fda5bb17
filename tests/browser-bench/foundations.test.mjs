// The shared interface pieces in the real web view: focus kept in a dialog, popovers at the window's edges, and a
// screenshot of each view in both appearances.
//
//   QM_APP=build/test/tests/qm_browser_bench [QM_WEBDRIVER=WebKitWebDriver] [QM_SCREENSHOT_DIR=dir] \
//     node --test tests/browser-bench/
// Under Xvfb with a D-Bus session (scripts/test.sh runs it so, through CTest).

import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { after, before, describe, test } from 'node:test';
import { join } from 'node:path';

import { eventually } from '../e2e/harness.mjs';
import { KEY, openBench } from './bench-session.mjs';

let bench;

before(async () => {
  bench = await openBench();
});

after(async () => {
  await bench?.close();
});

const activeId = () => bench.session.run('return document.activeElement?.id ?? null;');

describe('a dialog that keeps focus', () => {
  test('starts on its first enabled button when its fields are disabled, and cycles past the unrendered one', async () => {
    await bench.show('focus-disabled');
    assert.equal(await eventually('focus in the dialog', async () => ((await activeId()) === 'cancel' ? 'cancel' : undefined)), 'cancel');
    await bench.session.press([KEY.shift, KEY.tab]);
    assert.equal(await activeId(), 'save', 'Shift+Tab from the first goes to the last rendered');
    await bench.session.press(KEY.tab);
    assert.equal(await activeId(), 'cancel', 'Tab from the last goes to the first');
    await bench.session.press(KEY.escape);
    await eventually('the dialog to close', async () =>
      (await bench.session.run('return document.querySelector(".confirm-dialog") === null;')) ? true : undefined,
    );
    // Focus goes back where it was once the dialog has gone.
    await eventually('focus back on the opener', async () => ((await activeId()) === 'opener' ? true : undefined));
  });

  test('leaves Tab alone when nothing in it takes focus', async () => {
    await bench.show('focus-none');
    await eventually('the dialog', async () =>
      (await bench.session.run('return document.querySelector(".confirm-dialog") !== null;')) ? true : undefined,
    );
    assert.equal(await activeId(), 'opener');
    await bench.session.run('window.qmBench.keys.length = 0;');
    await bench.session.press(KEY.tab);
    assert.deepEqual(await bench.session.run('return window.qmBench.keys;'), ['Tab:free']);
  });
});

test('popovers keep to the window: above near the bottom, shifted at the right edge, below when left has no room', async () => {
  await bench.show('popovers');
  const { window: size, panels } = await bench.run('popover-geometry');
  const byId = Object.fromEntries(panels.map((panel) => [panel.id, panel]));
  const side = (id) => /mac-popover--(\w+)/.exec(byId[id].className)[1];

  assert.equal(side('below'), 'below');
  assert.equal(byId.below.panel.top, byId.below.anchor.bottom + 8);

  assert.equal(side('bottom'), 'above');
  assert.ok(byId.bottom.panel.bottom <= byId.bottom.anchor.top - 8 + 0.5);

  assert.equal(side('right'), 'below');
  assert.ok(Math.abs(byId.right.panel.right - (size.width - 8)) < 1, 'shifted to keep 8 pixels to the right edge');

  assert.equal(side('left'), 'left');
  assert.ok(Math.abs(byId.left.panel.right - (byId.left.anchor.left - 8)) < 1);

  assert.equal(side('left-cramped'), 'below');
  assert.equal(byId['left-cramped'].panel.top, byId['left-cramped'].anchor.bottom + 8);

  for (const { id, panel } of panels) {
    assert.ok(panel.left >= 8 && panel.right <= size.width - 8, `${id} stays inside the window`);
    assert.ok(panel.top >= 8 && panel.bottom <= size.height - 8, `${id} stays inside the window`);
  }
});

test('each view in both appearances', async () => {
  const directory = process.env.QM_SCREENSHOT_DIR ?? join(process.cwd(), 'build', 'screenshots', 'browser-bench');
  mkdirSync(directory, { recursive: true });
  for (const view of ['dialog', 'popovers', 'progress', 'icons']) {
    for (const theme of ['light', 'dark']) {
      await bench.show(view, theme);
      // Two frames, so popovers are placed and fonts are in.
      await bench.session.runAsync('requestAnimationFrame(() => requestAnimationFrame(arguments[0]));');
      const png = await bench.session.screenshot();
      assert.equal(png.subarray(1, 4).toString('latin1'), 'PNG');
      writeFileSync(join(directory, `${view}-${theme}.png`), png);
    }
  }
});
