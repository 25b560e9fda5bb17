// A to-do list in the real application against the stand-in: made from the New note dialog, tasks typed with a
// tag, a due date and a priority, one checked off, a row dragged onto another with the display's real pointer,
// the list filtered by a tag, the completed tasks cleared after the confirmation and brought back with Undo; after
// a restart the list is as it was left, and neither the stand-in nor the application's files held a task's text in
// the clear. A list that a second account shares for viewing opens read-only. A PNG of each screen goes to
// build/screenshots/todo/ and build/screenshots/todo-restart/.
//
//   QM_APP=... QM_STANDIN=test-service/dist/src/main.js QM_POLKIT_AUTHORITY=... QM_X11_TOOL=... \
//     node --test tests/e2e/todo.e2e.test.mjs

import assert from 'node:assert/strict';
import { existsSync, readdirSync, readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import {
  cleanupsOf,
  eventually,
  openApp,
  removeHome,
  startKeyring,
  startPeerAccount,
  startPolkitAuthority,
  x11,
} from './harness.mjs';

const PASSWORD = 'correct horse battery staple';
const APP_USER = 'todo_owner';
const PEER_USER = 'todo_peer';
const LIST = 'Summer trip';
const SHARED_LIST = 'Camp kit';
const TASKS = ['Book the ferry', 'Buy sun cream', 'Pack the tent', 'Water the plants'];
const SHARED_TASKS = ['Borrow the stove', 'Fill the water bottles'];


// ---- the page ---------------------------------------------------------------------------------------------------

const elementId = (found) => Object.values(found)[0];

// The first element matching the selector whose text (or title) contains `text`, once there is one.
async function find(app, css, text = '') {
  return eventually(`${css} "${text}"`, async () => {
    const found = await app.run(
      `return [...document.querySelectorAll(arguments[0])].find((e) => e.textContent.includes(arguments[1]) || (e.getAttribute('title') ?? '').includes(arguments[1])) ?? null;`,
      [css, text],
    );
    return found ?? undefined;
  });
}

async function click(app, css, text) {
  await app.send('POST', `/element/${elementId(await find(app, css, text))}/click`, {});
}

const shown = (app, what, css) => app.waitFor(what, 'return document.querySelector(arguments[0]) !== null;', [css]);

// Presses the keys on whatever has the focus, as a keyboard does (\uE004 Tab, \uE007 Enter, \uE00C Escape).
async function pressKeys(app, text) {
  const actions = [...text].flatMap((key) => [{ type: 'keyDown', value: key }, { type: 'keyUp', value: key }]);
  await app.send('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions }] });
  await app.send('DELETE', '/actions');
}

const setTheme = (app, theme) => app.run('document.documentElement.dataset.theme = arguments[0];', [theme]);
const rowNames = (app) => app.run("return [...document.querySelectorAll('.tree-row')].map((r) => r.getAttribute('title'));");

// The open tasks as the list shows them (without the rows on their way to Completed), and the completed ones.
const openTasks = (app) =>
  app.run(
    "return [...document.querySelectorAll('.todo-list > .todo-rows > .todo-row:not(.is-leaving) .todo-row__title')].map((b) => b.textContent);",
  );
const completedTasks = (app) =>
  app.run("return [...document.querySelectorAll('.todo-completed .todo-row .todo-row__title')].map((b) => b.textContent);");
const titlesOf = (shownTitles, titles) => shownTitles.map((shownTitle) => titles.find((title) => shownTitle.endsWith(title)) ?? shownTitle);

// The list as the service holds it, opened by the application's own client.
const serviceTasks = (app, nodeId) =>
  app.runAsync(
    `const node = await window.__quillmarkAutomation.getQuillmarkClient().nodes.retrieve(args[0], true);
     return node.content.tasks.map((task) => ({ text: task.text, completed: task.completed, tags: task.tags ?? [],
       priority: task.priority ?? null, dueDate: task.dueDate ?? null }));`,
    [nodeId],
  );
const waitForService = (app, nodeId, what, check) =>
  eventually(what, async () => {
    const tasks = await serviceTasks(app, nodeId);
    return check(tasks) ? tasks : undefined;
  });

// Signs up (the first time) or in through the application's own client and attaches the vault to the account.
async function signIn(app, { register }) {
  await app.runAsync(
    `const client = window.__quillmarkAutomation.getQuillmarkClient();
     if (args[2]) await client.auth.register(args[0], args[1], { email: args[0] + '@example.test' });
     if (!client.isAuthenticated()) await client.auth.login(args[0], args[1]);
     const session = await window.__quillmarkAutomation.mainVaultSession();
     await session.attachAuthenticated();
     return true;`,
    [APP_USER, PASSWORD, register],
  );
}

// Types one task into the open composer and adds it with Enter.
async function addTask(app, keys) {
  await click(app, '.todo-composer .todo-card__title');
  await pressKeys(app, `${keys}\uE007`);
}

function filesUnder(dir) {
  if (!existsSync(dir)) return [];
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const path = join(dir, entry.name);
    return entry.isDirectory() ? filesUnder(path) : statSync(path).isFile() ? [path] : [];
  });
}

// No file under dir holds one of the words in the clear.
function assertNothingInTheClear(dir, words, what) {
  const files = filesUnder(dir);
  assert.ok(files.length > 0, `${what}: no files under ${dir}`);
  for (const file of files) {
    const bytes = readFileSync(file);
    for (const word of words) {
      for (const encoding of ['utf8', 'utf16le']) {
        assert.equal(bytes.includes(Buffer.from(word, encoding)), false, `${what}: ${file} holds "${word}"`);
      }
    }
  }
}

// Drags the element at `from` onto the one at `to` with the display's pointer: the page's CSS pixels from the
// window's corner, whatever the window draws above the view coming first.
async function dragWithThePointer(app, from, to) {
  const points = await app.run(
    `const top = window.outerHeight - window.innerHeight;
     const left = (window.outerWidth - window.innerWidth) / 2;
     const at = (element) => {
       const r = element.getBoundingClientRect();
       return [Math.round(left + r.left + r.width / 2), Math.round(top + r.top + r.height / 2)];
     };
     return [...at(arguments[0]), ...at(arguments[1])];`,
    [from, to],
  );
  x11('drag', 'Quillmark', ...points.map(String));
}

test('a to-do list made, edited, kept through a restart, and a shared one read-only', { timeout: 280_000 }, async (t) => {
  const onEnd = cleanupsOf(t);
  const keyring = await startKeyring();
  onEnd(() => keyring.stop());
  const authority = await startPolkitAuthority();
  onEnd(() => authority.stop());
  const env = { ...keyring.env, ...authority.env };

  let app = await openApp({ test: 'todo', env, keepHome: true });
  const home = app.home;
  const service = app.service;
  onEnd(() => removeHome(home));
  onEnd(() => app.close());
  const peer = startPeerAccount(service);
  onEnd(async () => peer.stop());
  await peer.ask({ op: 'register', username: PEER_USER });

  try {
    await signIn(app, { register: true });
    await shown(app, 'the workspace', '.sidebar');

    // ---- a new list from the New note dialog ------------------------------------------------------------------
    await click(app, '.create-button', 'New note');
    await shown(app, 'the new-note dialog', '.name-dialog-field');
    await click(app, '.note-type', 'Task List');
    await app.run(
      `const field = document.querySelector('.name-dialog-field');
       field.value = arguments[0];
       field.dispatchEvent(new Event('input', { bubbles: true }));`,
      [LIST],
    );
    await click(app, '.name-dialog button[type="submit"]');
    await shown(app, 'the empty list', '.todo-editor .todo-head__new');
    const listId = await eventually('the list in the tree', async () => {
      const nodes = await app.runAsync('return await window.__quillmarkAutomation.getQuillmarkClient().nodes.getTree();');
      return nodes.find((node) => node.label === LIST)?.nodeId;
    });

    // ---- tasks with a tag, a due date and a priority ------------------------------------------------------------
    await click(app, '.todo-head__new');
    await shown(app, 'the composer', '.todo-composer .todo-card__title');
    await click(app, '.todo-composer .todo-card__title');
    await pressKeys(app, `${TASKS[0]} #trip`);
    await click(app, '.todo-composer .todo-property', 'Due date');
    await shown(app, 'the date picker', '.todo-date-picker');
    await click(app, '.todo-date-chip', 'Tomorrow');
    await app.run(
      `const select = document.querySelector('.todo-composer select[aria-label="Priority"]');
       select.value = 'high';
       select.dispatchEvent(new Event('change', { bubbles: true }));`,
    );
    await app.screenshot('composer');
    await addTask(app, '');
    // A tag finished by a space while typing leaves the title at once.
    await addTask(app, 'Buy #shop sun cream');
    await addTask(app, `${TASKS[2]} #trip`);
    await addTask(app, TASKS[3]);
    await pressKeys(app, '\uE00C');
    let saved = await waitForService(app, listId, 'the four tasks at the service', (tasks) => tasks.length === 4);
    assert.deepEqual(saved.map((task) => [task.text, task.tags]), [
      [TASKS[0], ['trip']],
      [TASKS[1], ['shop']],
      [TASKS[2], ['trip']],
      [TASKS[3], []],
    ]);
    assert.equal(saved[0].priority, 'high');
    const tomorrow = new Date();
    tomorrow.setDate(tomorrow.getDate() + 1);
    const localDay = (date) =>
      `${date.getFullYear()}-${String(date.getMonth() + 1).padStart(2, '0')}-${String(date.getDate()).padStart(2, '0')}`;
    assert.equal(saved[0].dueDate, localDay(tomorrow));
    assert.deepEqual(titlesOf(await openTasks(app), TASKS), TASKS);

    // ---- one checked off: it stays a moment, then moves to Completed ------------------------------------------
    await click(app, `.todo-list > .todo-rows > .todo-row:nth-child(4) button.todo-check`);
    assert.equal((await openTasks(app)).length, 4, 'the checked task stays a moment');
    await eventually('the task moved to Completed', async () => ((await openTasks(app)).length === 3 ? true : undefined));
    assert.match(await app.run("return document.querySelector('.todo-completed__toggle').textContent;"), /Completed\s*1/);
    await click(app, '.todo-completed__toggle');
    assert.deepEqual(titlesOf(await completedTasks(app), TASKS), [TASKS[3]]);
    await waitForService(app, listId, 'the checked task at the service', (tasks) => tasks[3].completed === true);
    await app.screenshot('list-light');
    await setTheme(app, 'dark');
    await app.screenshot('list-dark');
    await setTheme(app, 'light');

    // ---- the first row dragged by its grip onto the third -------------------------------------------------------
    const serviceNodeCount = async () =>
      (await app.runAsync('return await window.__quillmarkAutomation.getQuillmarkClient().nodes.getTree();')).length;
    const rowsBefore = await rowNames(app);
    const nodesBefore = await serviceNodeCount();
    await dragWithThePointer(
      app,
      await find(app, '.todo-list > .todo-rows > .todo-row:nth-child(1) .todo-grip'),
      await find(app, '.todo-list > .todo-rows > .todo-row:nth-child(3) .todo-row__title'),
    );
    saved = await waitForService(app, listId, 'the new order at the service', (tasks) => tasks[0].text === TASKS[1]);
    assert.deepEqual(saved.map((task) => task.text), [TASKS[1], TASKS[2], TASKS[0], TASKS[3]]);
    assert.deepEqual(titlesOf(await openTasks(app), TASKS), [TASKS[1], TASKS[2], TASKS[0]]);
    // The drop was taken for the row, not for text or a file dropped on the window (a capture would add a note).
    await new Promise((resolve) => setTimeout(resolve, 1000));
    assert.deepEqual(await rowNames(app), rowsBefore);
    assert.equal(await serviceNodeCount(), nodesBefore);

    // ---- filtered by a tag ------------------------------------------------------------------------------------
    await click(app, '.todo-chip--filter', '#trip');
    await eventually('the filtered list', async () => ((await openTasks(app)).length === 2 ? true : undefined));
    assert.deepEqual(titlesOf(await openTasks(app), TASKS), [TASKS[2], TASKS[0]]);
    await app.screenshot('tag-filter');
    await click(app, '.todo-chip--filter', '#trip');
    await eventually('the whole list again', async () => ((await openTasks(app)).length === 3 ? true : undefined));

    // ---- the completed tasks cleared after the confirmation, then back with Undo -------------------------------
    await click(app, '.todo-completed .todo-link', 'Clear');
    await find(app, '.confirm-dialog h2', 'Delete 1 completed task?');
    await app.screenshot('clear-confirmation');
    await click(app, '.confirm-dialog button', 'Delete them');
    await waitForService(app, listId, 'the cleared list at the service', (tasks) => tasks.length === 3);
    assert.match(await app.run("return document.querySelector('.todo-notice').textContent;"), /1 completed task removed/);
    await app.screenshot('cleared-notice');
    await click(app, '.todo-notice button', 'Undo');
    saved = await waitForService(app, listId, 'the task back at the service', (tasks) => tasks.length === 4);
    assert.deepEqual(saved.map((task) => [task.text, task.completed]), [
      [TASKS[1], false],
      [TASKS[2], false],
      [TASKS[0], false],
      [TASKS[3], true],
    ]);
    const left = { open: await openTasks(app), completed: await completedTasks(app) };

    // ---- neither the stand-in nor the application's files hold a task's text in the clear ----------------------
    assertNothingInTheClear(join(home, 'stand-in'), [LIST, ...TASKS], "the stand-in's state");
    assertNothingInTheClear(join(home, 'data'), [LIST, ...TASKS], 'the application data');

    // The second account shares a list of its own for viewing (accepted after the restart).
    const sharedId = await peer.ask({ op: 'createTodo', label: SHARED_LIST, tasks: SHARED_TASKS });
    await peer.ask({ op: 'share', nodeId: sharedId, username: APP_USER });

    // ---- after a restart the list is as it was left -----------------------------------------------------------
    await app.close();
    app = await openApp({ test: 'todo-restart', env, home });
    await click(app, '.tree-row', LIST);
    await shown(app, 'the list after the restart', '.todo-editor .todo-row');
    const sameAsLeft = async () =>
      JSON.stringify({ open: await openTasks(app), completed: await completedTasks(app) }) === JSON.stringify(left);
    const shownNow = async () => JSON.stringify({ open: await openTasks(app), completed: await completedTasks(app) });
    await eventually('the same open tasks', async () =>
      JSON.stringify(await openTasks(app)) === JSON.stringify(left.open) ? true : undefined,
    ).catch(async (error) => {
      throw new Error(`${error.message}: ${await shownNow()}`);
    });
    assert.match(await app.run("return document.querySelector('.todo-completed__toggle').textContent;"), /Completed\s*1/);
    await app.screenshot('after-restart');
    // Signed in again, the view settings the user chose come with the list: the Completed section open as left.
    await signIn(app, { register: false });
    await eventually('the list as left', async () => ((await sameAsLeft()) ? true : undefined)).catch(async (error) => {
      throw new Error(`${error.message}: ${await shownNow()}`);
    });
    await app.screenshot('after-restart-signed-in');

    // ---- a list shared for viewing by another account ----------------------------------------------------------
    await click(app, 'button[title="Pending shares"]');
    await find(app, '.pending-label', SHARED_LIST);
    await click(app, '.pending-item button[title="Accept"]');
    await find(app, '.share-hint', 'No pending shares');
    await click(app, '.confirm-dialog button', 'Close');
    // The accepted list comes with the next sync, which a loaded machine may take a while to run.
    for (let attempt = 1; ; attempt += 1) {
      try {
        await find(app, '.tree-row', SHARED_LIST);
        break;
      } catch (error) {
        if (attempt === 3) throw error;
      }
    }
    await click(app, '.tree-row', SHARED_LIST);
    await shown(app, 'the shared list', '.todo-editor.is-read-only .todo-row');
    assert.deepEqual(titlesOf(await openTasks(app), SHARED_TASKS), SHARED_TASKS);
    assert.equal(
      await app.run("return document.querySelector('.todo-head__new, .todo-composer, button.todo-check, .todo-grip, .todo-editor textarea');"),
      null,
      'a view-only list has no composer and no editing controls',
    );
    // A click on a task's title opens nothing to type into.
    await click(app, '.todo-row__title', SHARED_TASKS[0]);
    await new Promise((resolve) => setTimeout(resolve, 300));
    assert.equal(await app.run("return document.querySelector('.todo-editor textarea, .todo-editor input[type=\"text\"]');"), null);
    await click(app, 'button[aria-label="List options"]');
    await find(app, '.context-menu', 'Only for you, on this computer.');
    await app.screenshot('view-only');
    await pressKeys(app, '\uE00C');
  } catch (error) {
    // What the window showed when the step failed.
    await app.screenshot('at-failure').catch(() => undefined);
    throw error;
  }
});
