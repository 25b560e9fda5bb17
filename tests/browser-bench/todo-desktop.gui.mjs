// A to-do row dragged onto another with the display's real pointer (XTest through qm_x11_tool), so the toolkit runs
// its own drag and drop as for a hand on a mouse: the rows reorder and the drop is not taken for a file or text
// dropped from another program. Moves the display's one pointer, so it runs apart from the other bench files.
//
//   QM_APP=<bench> QM_X11_TOOL=<qm_x11_tool> node --test tests/browser-bench/todo-desktop.gui.mjs

import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { eventually, holdPointer } from '../e2e/harness.mjs';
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

// The centre of the first element the selector finds, in the page's CSS pixels.
const centreOf = (selector) =>
  js('const r = document.querySelector(arguments[0]).getBoundingClientRect(); return { x: r.left + r.width / 2, y: r.top + r.height / 2 };', [selector]);

// Each stage of the drag waits until the page has seen it (nudging the pointer by a pixel, as motion is what the
// page reacts to): a loaded machine may still be handling the last event when the next would come.
test('a row dragged by its grip onto another row lands there', async () => {
  await bench.show('todo');
  await eventually('the rows', async () => ((await js('return document.querySelectorAll(".todo-row").length;')) >= 5 ? true : undefined));
  const grip = await centreOf('.todo-row:nth-child(1) .todo-grip');
  const target = await centreOf('.todo-row:nth-child(3) .todo-row__title');
  const pointer = await holdPointer(bench.session, WINDOW_TITLE);
  try {
    let nudge = 0;
    await eventually('the pointer over the grip', async () => {
      await pointer.move(grip.x + (nudge++ % 2), grip.y);
      return (await js('return document.querySelector(".todo-row:nth-child(1) .todo-grip:hover") !== null;')) ? true : undefined;
    });
    await pointer.press();
    // Past the toolkit's drag threshold in small steps, until the page's drag has begun.
    let y = grip.y;
    await eventually('the row drag to start', async () => {
      y += 2;
      await pointer.move(grip.x, y);
      return (await js('return document.querySelector(".todo-row.is-dragging") !== null;')) ? true : undefined;
    });
    const steps = Math.max(1, Math.ceil(Math.hypot(target.x - grip.x, target.y - y) / 7));
    for (let i = 1; i <= steps; i += 1) {
      await pointer.move(grip.x + ((target.x - grip.x) * i) / steps, y + ((target.y - y) * i) / steps);
    }
    await eventually('the third row marked as the drop target', async () => {
      await pointer.move(target.x + (nudge++ % 2), target.y);
      return (await js('return document.querySelector(".todo-row:nth-child(3).is-drop-target") !== null;')) ? true : undefined;
    });
    await pointer.release();
  } finally {
    await pointer.close();
  }
  await eventually('the order saved', async () =>
    (await js('return window.qmTodoSaved?.tasks?.map((task) => task.number).join(",") ?? null;')) === '2,3,1,4,5,6,7' ? true : undefined,
  );
  assert.deepEqual(
    await js('return [...document.querySelectorAll(".todo-list > .todo-rows > .todo-row")].map((row) => row.dataset.taskId.slice(-1));'),
    ['2', '3', '1', '4', '5'],
  );
});
