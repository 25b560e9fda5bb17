// Daily due-task reminders in the real application against the stand-in and a recording notification server: an
// account with a to-do list holding a task due today and one due later, reminders turned on for the next minute;
// the notification arrives ("1 task due today", "Click to review.", the "default" action, the application's
// desktop entry, no sound); a click on it opens the list in the workspace. The application's reminders read a clock
// this test moves (a development build's QUILLMARK_DEV_REMINDERS_CLOCK_FILE), so the chosen minute comes in seconds.
//
//   QM_APP=… QM_STANDIN=… QM_POLKIT_AUTHORITY=… QM_NOTIFICATION_SERVER=… node --test tests/e2e/reminders.e2e.test.mjs

import assert from 'node:assert/strict';
import { mkdtempSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';

import {
  invokeCommand,
  openApp,
  signInThroughScreen,
  startKeyring,
  startNotificationServer,
  startPolkitAuthority,
} from './harness.mjs';

const USERNAME = 'reminders_e2e';
const PASSWORD = 'correct horse battery staple';
const LIST = 'Household';

let keyring;
let authority;
let notifications;
let app;
let clockDir;
// How many milliseconds the application's reminders' clock runs ahead of this process's.
let clockAhead = 0;

// Sets the reminders' clock of the application to `at` (ms since the epoch); the file is replaced whole.
function setHostClock(at) {
  clockAhead = at - Date.now();
  const next = join(clockDir, 'ahead-ms.next');
  writeFileSync(next, String(clockAhead));
  renameSync(next, join(clockDir, 'ahead-ms'));
}

const hostNow = () => Date.now() + clockAhead;

function localDate(at) {
  const pad = (value) => String(value).padStart(2, '0');
  return `${at.getFullYear()}-${pad(at.getMonth() + 1)}-${pad(at.getDate())}`;
}

before(async () => {
  clockDir = mkdtempSync(join(tmpdir(), 'qm-e2e-reminders-clock-'));
  setHostClock(Date.now());
  keyring = await startKeyring();
  authority = await startPolkitAuthority();
  notifications = await startNotificationServer(keyring.env);
  app = await openApp({
    test: 'reminders',
    env: { ...keyring.env, ...authority.env, QUILLMARK_DEV_REMINDERS_CLOCK_FILE: join(clockDir, 'ahead-ms') },
  });
});

after(async () => {
  await app?.close();
  await notifications?.stop();
  await authority?.stop();
  await keyring?.stop();
  if (clockDir) rmSync(clockDir, { recursive: true, force: true });
});

test('a task due today is reminded at the chosen minute, and the click opens its list', async () => {
  // Not across midnight: the reminder's day would be tomorrow.
  for (let now = new Date(); now.getHours() === 23 && now.getMinutes() >= 57; now = new Date())
    await new Promise((resolve) => setTimeout(resolve, 5_000));
  const today = localDate(new Date());
  const listId = await app.runAsync(
    `const client = window.__quillmarkAutomation.getQuillmarkClient();
     await client.auth.register(args[0], args[1], { email: args[0] + '@example.test' });
     if (!client.isAuthenticated()) await client.auth.login(args[0], args[1]);
     const task = (n, text, dueDate) => ({ id: crypto.randomUUID(), number: n, text, completed: false, dueDate });
     const list = await client.nodes.create({
       label: args[2],
       metadata: { type: 'todo', schema: 'qm.todo.v1' },
       content: { tasks: [task(1, 'Water the plants', args[3]), task(2, 'Book the dentist', '2099-01-01')], encrypted: true },
     });
     await client.auth.logout();
     return list.nodeId;`,
    [USERNAME, PASSWORD, LIST, today],
  );
  await signInThroughScreen(app, { identifier: USERNAME, password: PASSWORD });
  await app.waitFor('the synced list', 'return [...document.querySelectorAll(".tree-row-name")].some((n) => n.textContent === arguments[0]);', [LIST]);
  assert.equal(await invokeCommand(app, 'reminders_permission', {}), 'granted');

  // Reminders on for a minute still to come by every clock here (the page plans by its own), as the settings pane
  // writes them.
  const at = new Date(Math.ceil(Date.now() / 60_000) * 60_000 + 60_000);
  const settings = await invokeCommand(app, 'integration_prefs_get', {});
  const { openAtLogin: _, ...prefs } = settings;
  await invokeCommand(app, 'integration_prefs_set', {
    next: { ...prefs, reminders: { enabled: true, hour: at.getHours(), minute: at.getMinutes(), showTaskNames: false } },
  });
  await app.run('window.dispatchEvent(new Event("qm-integration-prefs-changed"));');
  await app.screenshot('workspace-before-the-reminder');

  // The application's clock two seconds before the minute: the host checks at each minute's start. By the wall clock
  // the minute is still a minute or more away, past the wait below.
  assert.equal(notifications.shown().length, 0, 'nothing shown before its minute');
  setHostClock(at.getTime() - 2_000);
  let shown;
  for (const deadline = Date.now() + 30_000; shown === undefined && Date.now() < deadline; ) {
    [shown] = notifications.shown();
    if (shown === undefined) await new Promise((resolve) => setTimeout(resolve, 200));
  }
  assert.ok(shown, "a notification once the application's clock reaches the minute");
  assert.equal(shown.summary, '1 task due today');
  assert.equal(shown.body, 'Click to review.');
  assert.ok(shown.actions.includes('default'));
  assert.equal(shown.hints['desktop-entry'], 'app.quillmark.desktop');
  assert.equal(shown.hints['suppress-sound'], true);
  assert.equal(shown.hints.image, true);
  assert.ok(hostNow() >= at.getTime(), 'not before its minute');

  await notifications.click(shown.id);
  await app.waitFor('the list open in the workspace', 'return document.querySelector(".todo-head") !== null && document.body.textContent.includes("Water the plants");');
  const selected = await app.run(
    'const row = document.querySelector(".tree-row.is-selected"); return row ? [row.dataset.nodeId, row.querySelector(".tree-row-name")?.textContent] : null;',
  );
  assert.deepEqual(selected, [listId, LIST]);
  await app.screenshot('list-opened-from-the-reminder');
  assert.equal(notifications.shown().length, 1, 'shown once');
});
