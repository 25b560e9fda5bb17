// A to-do row dragged onto another with the display's real pointer (XTest through qm_x11_tool), so the toolkit runs
// its own drag and drop as for a hand on a mouse: the rows reorder and the drop is not taken for a file or text
// dropped from another program. Moves the display's one pointer, so it runs apart from the other bench files.
//
//   QM_APP=<bench> QM_X11_TOOL=<qm_x11_tool> node --test tests/browser-bench/todo-desktop.gui.mjs

import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { eventually, x11 } from '../e2e/harness.mjs';
import { openBench } from './bench-session.mjs';

// The application's window keeps its own title whatever the page's title says.
const WINDOW_TITLE = 'Quillmark';

let bench;

before(async () => {
  bench = await openBench();
});

after(async () => {
  await bench?.close();
});

const js = (script, args = []) => bench.session.run(script, args);

test('a row dragged by its grip onto another row lands there', async () => {
  await bench.show('todo');
  await eventually('the rows', async () => ((await js('return document.querySelectorAll(".todo-row").length;')) >= 5 ? true : undefined));
  // The page's CSS pixels from the window's corner: whatever the window draws above the view comes first.
  const points = await js(`
    const top = window.outerHeight - window.innerHeight;
    const left = (window.outerWidth - window.innerWidth) / 2;
    const at = (selector) => {
      const r = document.querySelector(selector).getBoundingClientRect();
      return [Math.round(left + r.left + r.width / 2), Math.round(top + r.top + r.height / 2)];
    };
    return [...at('.todo-row:nth-child(1) .todo-grip'), ...at('.todo-row:nth-child(3) .todo-row__title')];`);
  x11('drag', WINDOW_TITLE, ...points.map(String));
  await eventually('the order saved', async () =>
    (await js('return window.qmTodoSaved?.tasks?.map((task) => task.number).join(",") ?? null;')) === '2,3,1,4,5,6,7' ? true : undefined,
  );
  assert.deepEqual(
    await js('return [...document.querySelectorAll(".todo-list > .todo-rows > .todo-row")].map((row) => row.dataset.taskId.slice(-1));'),
    ['2', '3', '1', '4', '5'],
  );
});
