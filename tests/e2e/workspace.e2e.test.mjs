// The workspace in the real application against the stand-in: an account with a small tree, signed in and synced
// into the offline notes; the outline, browse view, name search and the keys (arrows, Ctrl+F, Ctrl+Up) in light and
// dark; with the stand-in stopped, a note created in the workspace waits ("Offline · 1 waiting", with Try again)
// and sign-out asks in its pending variant; and the sidebar's width kept after the application restarts.
//
//   QM_APP=… QM_STANDIN=… QM_POLKIT_AUTHORITY=… node --test tests/e2e/workspace.e2e.test.mjs

import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { eventually, openApp, removeHome, signInThroughScreen, startKeyring, startPolkitAuthority } from './harness.mjs';

const USERNAME = 'workspace_e2e';
const PASSWORD = 'correct horse battery staple';
// WebDriver's keys.
const KEY = Object.freeze({ control: '\uE009', up: '\uE013', down: '\uE015', left: '\uE012', right: '\uE014', enter: '\uE007' });

let keyring;
let authority;
let app;
let home;

// The account and its tree, made by the application's own service client and then signed out; the user signs in
// through the sign-in screen, and the first sync brings the tree into the offline notes.
async function signInWithTree() {
  await app.runAsync(
    `const client = window.__quillmarkAutomation.getQuillmarkClient();
     await client.auth.register(args[0], args[1], { email: args[0] + '@example.test' });
     if (!client.isAuthenticated()) await client.auth.login(args[0], args[1]);
     const folder = { type: 'folder', schema: 'qm.folder.v1' };
     const note = { type: 'rich_text', schema: 'qm.richtext.v3' };
     const projects = await client.nodes.create({ label: 'Projects', metadata: folder });
     await client.nodes.create({ label: 'Garden plan', metadata: note, parentNodeId: projects.nodeId });
     const trips = await client.nodes.create({ label: 'Trips', metadata: folder, parentNodeId: projects.nodeId });
     await client.nodes.create({ label: 'Lisbon in spring', metadata: note, parentNodeId: trips.nodeId });
     await client.nodes.create({ label: 'ANNUAL review', metadata: note });
     await client.nodes.create({ label: 'Ideas', metadata: note });
     await client.auth.logout();
     return true;`,
    [USERNAME, PASSWORD],
  );
  await signInThroughScreen(app, { identifier: USERNAME, password: PASSWORD });
}

const rowNames = () => app.run('return [...document.querySelectorAll(".tree-list .tree-row-name")].map((n) => n.textContent);');
const focusedRow = () => app.run('return document.activeElement?.querySelector(".tree-row-name")?.textContent ?? null;');
const footText = () => app.run('return document.querySelector(".sidebar-foot .sync-status")?.textContent ?? null;');

async function press(...strokes) {
  const actions = [];
  for (const stroke of strokes) {
    const chord = Array.isArray(stroke) ? stroke : [stroke];
    for (const value of chord) actions.push({ type: 'keyDown', value });
    for (const value of [...chord].reverse()) actions.push({ type: 'keyUp', value });
  }
  await app.send('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions }] });
  await app.send('DELETE', '/actions');
}

async function clickAt(selector) {
  const point = await app.run(
    'const r = document.querySelector(arguments[0])?.getBoundingClientRect(); return r ? { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) } : null;',
    [selector],
  );
  assert.ok(point, `an element ${selector}`);
  await app.send('POST', '/actions', {
    actions: [
      {
        type: 'pointer',
        id: 'mouse',
        parameters: { pointerType: 'mouse' },
        actions: [
          { type: 'pointerMove', origin: 'viewport', duration: 0, ...point },
          { type: 'pointerDown', button: 0 },
          { type: 'pointerUp', button: 0 },
        ],
      },
    ],
  });
  await app.send('DELETE', '/actions');
}

const rowSelector = (name) =>
  app.run(
    'const row = [...document.querySelectorAll(".tree-list .tree-row")].find((r) => r.querySelector(".tree-row-name")?.textContent === arguments[0]); return row ? `.tree-row[data-node-id="${row.dataset.nodeId}"]` : null;',
    [name],
  );

// Screenshots wait for the rows' entry and the list's slide to finish.
async function settledScreenshot(name) {
  await app.waitFor(
    'animations to finish',
    'return document.getAnimations().every((a) => a.effect?.getTiming().iterations === Infinity || a.playState !== "running");',
  );
  await app.screenshot(name);
}

async function openWorkspace(options) {
  app = await openApp({ test: 'workspace', env: { ...keyring.env, ...authority.env }, keepHome: true, ...options });
  home = app.home;
}

before(async () => {
  keyring = await startKeyring();
  authority = await startPolkitAuthority();
  await openWorkspace({});
});

after(async () => {
  await app?.close();
  await authority?.stop();
  await keyring?.stop();
  if (home) await removeHome(home);
});

test('the seeded tree shows in the outline with the top-level folders open, in light and dark', async () => {
  await signInWithTree();
  await app.waitFor('the synced tree', 'return document.querySelectorAll(".tree-list .tree-row").length >= 5;');
  assert.deepEqual(await rowNames(), ['Projects', 'Garden plan', 'Trips', 'ANNUAL review', 'Ideas']);
  await app.waitFor('the sync line', 'return document.querySelector(".sidebar-foot .sync-status")?.textContent === "Synced";');
  assert.equal(await app.run('return document.querySelector(".item-count").textContent;'), '6 items');
  await settledScreenshot('outline-light');
  await clickAt('button[aria-label="Switch to dark appearance"]');
  await app.waitFor('the dark appearance', 'return document.documentElement.dataset.theme === "dark";');
  await settledScreenshot('outline-dark');
  await clickAt('button[aria-label="Switch to light appearance"]');
  await app.waitFor('the light appearance', 'return document.documentElement.dataset.theme === "light";');
});

test('arrow keys walk the rows, Left goes to the folder, Ctrl+F searches names', async () => {
  await clickAt(await rowSelector('Garden plan'));
  await press(KEY.down);
  assert.equal(await focusedRow(), 'Trips');
  await press(KEY.up, KEY.left);
  assert.equal(await focusedRow(), 'Projects');
  await press([KEY.control, 'f']);
  assert.equal(await app.run('return document.activeElement?.getAttribute("aria-label");'), 'Search all notes by name');
  await press(...'an');
  await app.waitFor('the results', 'return document.querySelector(".search-scope")?.textContent === "All Notes · 2 results by name";');
  assert.deepEqual(await rowNames(), ['Garden plan', 'ANNUAL review']);
  await settledScreenshot('search');
  await press(...'zz');
  await app.waitFor('no match', 'return document.body.textContent.includes("No notes match");');
  await settledScreenshot('search-no-match');
  await clickAt('.sidebar-search .link-button');
});

test('browse view: into a folder and back up with Ctrl+Up', async () => {
  await clickAt('.view-toggle [role="radio"]:nth-child(2)');
  await app.waitFor('the top level', 'return document.querySelector(".browse-title")?.textContent === "All Notes";');
  await clickAt(await rowSelector('Projects'));
  await eventually('inside Projects', async () => ((await rowNames())[0] === 'Garden plan' ? true : undefined));
  assert.deepEqual(await rowNames(), ['Garden plan', 'Trips']);
  await settledScreenshot('browse-folder');
  await press([KEY.control, KEY.up]);
  await eventually('back at the top', async () => ((await rowNames())[0] === 'Projects' ? true : undefined));
  await settledScreenshot('browse-top');
  await clickAt('.view-toggle [role="radio"]:nth-child(1)');
  await eventually('the outline', async () => ((await rowNames()).length === 5 ? true : undefined));
});

test('with the stand-in stopped, a new note waits and sign-out asks in the pending variant', async () => {
  app.service.stop();
  await clickAt('button[aria-label="New note"]');
  await app.waitFor('the new-note dialog', 'return document.querySelector(".name-dialog-field") !== null;');
  // As the user sees it: the suggested name selected in the focused field, so typing replaces it.
  await app.waitFor(
    'the suggested name selected',
    'const f = document.activeElement; return f?.classList.contains("name-dialog-field") && f.value.length > 0 && f.selectionStart === 0 && f.selectionEnd === f.value.length;',
  );
  await press(...'Written offline', KEY.enter);
  await eventually('the new row', async () => ((await rowNames()).includes('Written offline') ? true : undefined));
  await clickAt('button[aria-label="Sync now"]');
  await app.waitFor('the waiting line', 'return document.querySelector(".sidebar-foot .sync-status")?.textContent.startsWith("Offline · 1 waiting");');
  assert.match(await footText(), /^Offline · 1 waitingTry again$/);
  await settledScreenshot('offline-waiting');

  await clickAt('button[aria-label="Sign out"]');
  await app.waitFor('the pending sign-out', 'return document.querySelector("#sign-out-title")?.textContent === "Changes haven’t synced yet";');
  assert.match(await app.run('return document.querySelector(".confirm-dialog p").textContent;'), /^1 change on this computer never reached the server/);
  // Drawn over the workspace, not laid out under it.
  assert.equal(await app.run('return getComputedStyle(document.querySelector(".confirm-backdrop")).position;'), 'fixed');
  await settledScreenshot('sign-out-pending');
  await clickAt('.confirm-dialog .btn-secondary');
  await app.waitFor('the dialog closed', 'return document.querySelector("#sign-out-title") === null;');
});

test('a sidebar dragged wider keeps its width after the application restarts', async () => {
  const handle = await app.run(
    'const r = document.querySelector(".workspace-handle").getBoundingClientRect(); return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + 200) };',
  );
  const width = () => app.run('return Math.round(document.querySelector(".workspace-sidebar").getBoundingClientRect().width);');
  const before = await width();
  await app.send('POST', '/actions', {
    actions: [
      {
        type: 'pointer',
        id: 'mouse',
        parameters: { pointerType: 'mouse' },
        actions: [
          { type: 'pointerMove', origin: 'viewport', duration: 0, ...handle },
          { type: 'pointerDown', button: 0 },
          { type: 'pointerMove', origin: 'viewport', duration: 50, x: handle.x + 40, y: handle.y },
          { type: 'pointerMove', origin: 'viewport', duration: 50, x: handle.x + 80, y: handle.y },
          { type: 'pointerUp', button: 0 },
        ],
      },
    ],
  });
  await app.send('DELETE', '/actions');
  const wider = await width();
  assert.ok(wider >= before + 60, `the sidebar went from ${before} to ${wider}`);

  await app.close();
  await openWorkspace({ home, test: 'workspace-restart' });
  await app.waitFor('the workspace after the restart', 'return document.querySelectorAll(".tree-list .tree-row").length >= 5;');
  assert.equal(await width(), wider);
  await settledScreenshot('after-restart');
});

// The page again in a language, with the editor's load held behind a gate set before the tree is drawn (the editor
// is fetched ahead 300 ms after it), so that the pane shows its loading state when a note is opened.
async function reloadWithEditorHeld(language) {
  await app.run('localStorage.setItem("quillmark.mac.account-language", arguments[0]); location.reload();', [language]);
  await app.waitFor('the reloaded page', 'return window.__quillmarkAutomation !== undefined;');
  const holdsFirstLoad = await app.runAsync(
    `return await window.__quillmarkAutomation.gateNoteEditorLoad(
       () => new Promise((resolve, reject) => { window.__editorLoad = { resolve, reject }; }));`,
  );
  assert.equal(holdsFirstLoad, true, 'the gate was set before the editor began to load');
  await app.waitFor('the workspace', 'return document.querySelectorAll(".tree-list .tree-row").length >= 5;');
  await focusWindow();
  // Written on this computer, so its text is here while the stand-in is away.
  await clickAt(await rowSelector('Written offline'));
  await app.waitFor('the pane loading the editor', 'return document.querySelector(".note-host[aria-busy=\\"true\\"] .note-host-progress") !== null;');
  assert.deepEqual(await selectedRows(), [{ name: 'Written offline', current: 'true', focused: true }]);
}

// The window focused, as a user's click on it would leave it. Nothing on this display focuses the window the
// restart opened, and WebKit draws an unfocused page as an inactive window: the open note's row in its quiet look,
// the tint of a hovered row. Switching WebDriver to the window gives its page the focus.
const focusWindow = async () => app.send('POST', '/window', { handle: await app.send('GET', '/window') });

// Each row drawn as the tree's selection: its name, its aria-current and whether it holds the focus.
const selectedRows = () =>
  app.run(
    'return [...document.querySelectorAll(".tree-list .tree-row.is-selected")].map((r) => ({ name: r.querySelector(".tree-row-name")?.textContent, current: r.getAttribute("aria-current"), focused: r.matches(":focus") }));',
  );

const showTheme = (theme) =>
  app.run('document.documentElement.dataset.theme = arguments[0]; document.documentElement.style.colorScheme = arguments[0];', [theme]);

async function failEditorLoad() {
  await app.run('window.__editorLoad.reject(new Error("held back by the test"));');
  await app.waitFor('the failed load', 'return document.querySelector(".note-host-failure[role=alert]") !== null;');
}

const paneText = () => app.run('return document.querySelector(".note-host")?.innerText.replace(/\\s+/g, " ").trim() ?? null;');

test('the editor pane while the editor loads and after it failed to load, Retry loading it (light, dark, German)', async () => {
  await reloadWithEditorHeld('de');
  assert.equal(await paneText(), 'Editor wird geladen…');
  await settledScreenshot('editor-loading-de');
  await failEditorLoad();
  assert.match(await paneText(), /^Der Editor konnte nicht geladen werden .* Erneut versuchen$/);
  await settledScreenshot('editor-failed-de');

  await reloadWithEditorHeld('en');
  assert.equal(await paneText(), 'Loading the editor…');
  await settledScreenshot('editor-loading-light');
  await showTheme('dark');
  await settledScreenshot('editor-loading-dark');
  await failEditorLoad();
  assert.match(await paneText(), /^Couldn’t load the editor .* Retry$/);
  await settledScreenshot('editor-failed-dark');
  await showTheme('light');
  await settledScreenshot('editor-failed-light');

  // Retry loads the editor again; with the gate lifted it comes, with the note opened.
  await app.runAsync('return await window.__quillmarkAutomation.gateNoteEditorLoad(null);');
  await clickAt('.note-host-failure button');
  await app.waitFor('the editor with the note', 'return document.querySelector(".qm-rich-text") !== null;');
  assert.equal(await app.run('return document.querySelector(".note-host-failure");'), null);
});
