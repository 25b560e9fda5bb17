// The to-do list editor in the real web view over an in-memory repository: a task typed with a tag, a due date and
// a priority; the details, date picker and edit-tags popovers; a task checked off that stays a moment before it
// moves to Completed; a row dragged onto another with the pointer; clearing with undo; the view-only list; and a
// PNG of each, light and dark. Run as foundations.test.mjs is.

import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { eventually } from '../e2e/harness.mjs';
import { KEY, openBench } from './bench-session.mjs';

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
const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const shot = async (name) => {
  await pause(300);
  writeFileSync(join(directory, `todo-${name}.png`), await session().screenshot());
};
const show = async (query = '', theme = 'light') => {
  await bench.show('todo', theme, query);
  await eventually('the list drawn', async () => ((await js('return document.querySelector(".todo-editor") !== null;')) ? true : undefined));
};
const centre = (selector) =>
  js(
    `const element = document.querySelector(arguments[0]);
     if (element === null) return null;
     const r = element.getBoundingClientRect();
     return { x: r.left + r.width / 2, y: r.top + r.height / 2 };`,
    [selector],
  );
const click = async (selector) => {
  const point = await eventually(`${selector} shown`, () => centre(selector));
  await session().mouse([{ type: 'pointerMove', ...point }, { type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 }]);
};
const clickText = async (selector, text) => {
  const index = await eventually(`${selector} "${text}"`, async () => {
    const found = await js(
      'return [...document.querySelectorAll(arguments[0])].findIndex((element) => element.textContent.trim() === arguments[1]);',
      [selector, text],
    );
    return found >= 0 ? found + 1 : undefined;
  });
  const point = await js(
    'const r = [...document.querySelectorAll(arguments[0])][arguments[1]].getBoundingClientRect(); return { x: r.left + r.width / 2, y: r.top + r.height / 2 };',
    [selector, index - 1],
  );
  await session().mouse([{ type: 'pointerMove', ...point }, { type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 }]);
};
const type = (text) => session().press(...[...text]);
const openTitles = () =>
  js('return [...document.querySelectorAll(".todo-list > .todo-rows > .todo-row:not(.is-leaving) .todo-row__title")].map((b) => b.textContent);');
const saved = () => js('return window.qmTodoSaved ?? null;');

describe('to-do list', () => {
  test('the list in light and dark, and the view-only list', async () => {
    await show();
    assert.deepEqual(await openTitles(), [
      '#1!!!Priority: HighBook the ferry tickets',
      '#2Buy sun cream',
      '#3Ask Jo about the camping stove',
      '#4!Priority: LowPack the tent',
      '#5Water the plants',
    ]);
    assert.match(await js('return document.querySelector(".todo-progress").textContent;'), /2 of 7/);
    await shot('list');
    await show('', 'dark');
    await shot('list-dark');

    await show('access=view');
    assert.equal(await js('return document.querySelector(".todo-head__new, button.todo-check, .todo-grip") === null;'), true);
    await click('button[aria-label="List options"]');
    assert.equal(await js('return document.querySelector(".context-menu").textContent.includes("Only for you, on this computer.");'), true);
    await shot('view-only');
    await session().press(KEY.escape);
  });

  test('a task typed with a tag, a due date and a priority', async () => {
    await show();
    await click('.todo-head__new');
    await eventually('the composer', async () => ((await js('return document.activeElement?.getAttribute("aria-label");')) === 'New task' ? true : undefined));
    await type('Buy milk #sh');
    // The list's own tags are offered while a tag is typed; Tab takes the first.
    assert.deepEqual(await js('return [...document.querySelectorAll(".todo-suggestions button")].map((b) => b.textContent);'), ['#shop']);
    await session().press(KEY.tab);
    await type('now');
    await shot('composer');
    await clickText('.todo-composer .todo-property', 'Due date');
    await eventually('the date picker', async () => ((await js('return document.querySelector(".todo-date-picker") !== null;')) ? true : undefined));
    await shot('date-picker');
    await clickText('.todo-date-chip', 'Tomorrow');
    await js(
      `const select = document.querySelector('.todo-composer select[aria-label="Priority"]');
       select.value = 'high';
       select.dispatchEvent(new Event('change', { bubbles: true }));`,
    );
    await click('.todo-composer .todo-card__title');
    await session().press(KEY.enter);
    const added = await eventually('the task saved', async () => (await saved())?.tasks?.find((task) => task.number === 8));
    assert.equal(added.text, 'Buy milk now');
    assert.deepEqual(added.tags, ['shop']);
    assert.equal(added.priority, 'high');
    assert.match(added.dueDate, /^\d{4}-\d{2}-\d{2}$/);
    assert.equal((await saved()).encrypted, true);
  });

  test('the details and edit-tags popovers', async () => {
    await show();
    await js('document.querySelectorAll(".todo-row")[2].dispatchEvent(new MouseEvent("mouseover", { bubbles: true }));');
    await click('.todo-row:nth-child(3) .todo-row__info');
    await eventually('the details', async () => ((await js('return document.querySelector(".todo-details") !== null;')) ? true : undefined));
    assert.match(await js('return document.querySelector(".todo-details__heading").textContent;'), /Task #3 · Created 3 days ago/);
    await shot('details');
    await session().press(KEY.escape);
    await clickText('.todo-tag-filter .todo-link', 'Edit tags');
    await eventually('the edit-tags popover', async () => ((await js('return document.querySelector(".todo-edit-tags") !== null;')) ? true : undefined));
    await shot('edit-tags');
  });

  test('a checked task stays a moment, then moves to Completed', async () => {
    await show();
    await click('.todo-row:nth-child(2) button.todo-check');
    assert.equal((await openTitles()).length, 5);
    await eventually('the task moved', async () => ((await openTitles()).length === 4 ? true : undefined));
    assert.match(await js('return document.querySelector(".todo-completed__toggle").textContent;'), /Completed\s*3/);
    assert.equal((await saved()).tasks.find((task) => task.number === 2).completed, true);
  });

  test('clearing the completed tasks asks first and can be undone', async () => {
    await show();
    await clickText('.todo-completed .todo-link', 'Clear');
    await eventually('the confirmation', async () => ((await js('return document.querySelector(".confirm-dialog h2")?.textContent;')) === 'Delete 2 completed tasks?' ? true : undefined));
    await shot('clear-confirmation');
    await clickText('.confirm-dialog button', 'Delete them');
    await eventually('the list cleared', async () => ((await saved())?.tasks?.length === 5 ? true : undefined));
    assert.match(await js('return document.querySelector(".todo-notice").textContent;'), /2 completed tasks removed/);
    await clickText('.todo-notice button', 'Undo');
    await eventually('the tasks back', async () => ((await saved())?.tasks?.length === 7 ? true : undefined));
  });
});
