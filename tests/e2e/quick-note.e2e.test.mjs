// The quick note in the real application: Ctrl+Alt+N pressed on the X display opens the quick-note window, text typed
// there is refused while nobody has prepared the queue on this computer and kept, an update restart is refused
// while it waits, and once the main window has prepared the queue Ctrl+Return seals it into the queue and hides the
// window. The main window's open vault keeps working when the quick note's page loads. Pictures of the panel (light
// and dark, the refusal in its foot) go to build/screenshots/quick-note/.

import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { desktopScreenshot, eventually, openApp, screenshotFolder, startKeyring, x11 } from './harness.mjs';

const CONTROL = '\uE009';
const RETURN = '\uE006';
const ESCAPE = '\uE00C';
const RELEASE = '\uE000';
const USER = 'e2e-user';

let keyring;
let app;
// Pictures of the screen (the window as the X server shows it), beside the page's own pictures.
const screens = screenshotFolder('quick-note-desktop');

before(async () => {
  keyring = await startKeyring();
  app = await openApp({ test: 'quick-note', standIn: false, env: keyring.env });
});

after(async () => {
  await app?.close();
  keyring?.stop();
});

// A command of the bridge called from the current window's page: its status and its JSON answer.
function call(command, args = {}) {
  return app.runAsync(
    `const response = await fetch('/__ipc/' + args[0], {
       method: 'POST', body: JSON.stringify(args[1]), headers: { 'Content-Type': 'application/json' } });
     return { status: response.status, body: await response.json().catch(() => null) };`,
    [command, args],
  );
}

const switchTo = (handle) => app.send('POST', '/window', { handle });

async function typeIntoField(text) {
  const found = await app.send('POST', '/element', { using: 'css selector', value: '.quick-note-field' });
  await app.send('POST', `/element/${Object.values(found)[0]}/value`, { text });
}

const panel = () =>
  app.run(`const field = document.querySelector('.quick-note-field');
    const foot = document.querySelector('.quick-note-foot > span');
    return { text: field.value, selected: [field.selectionStart, field.selectionEnd], foot: foot.textContent,
      alert: foot.getAttribute('role'), hidden: document.visibilityState === 'hidden' };`);

test('a quick note typed from anywhere waits for the queue, then is sealed into it', async () => {
  const main = await app.send('GET', '/window');
  // The main window holds the offline vault open.
  await app.runAsync(
    `window.__session = await window.__quillmarkAutomation.mainVaultSession();
     await window.__session.manager.open();
     await window.__session.manager.getStore().setMeta({ userId: args[0] });
     return (await window.__session.manager.getRepository().getTreeNodes()).length === 0;`,
    [USER],
  );

  x11('keys', '<Control><Alt>n');
  const handles = await eventually('the quick-note window', async () => {
    const all = await app.send('GET', '/window/handles');
    return all.length === 2 ? all : undefined;
  });
  const quick = handles.find((handle) => handle !== main);
  await switchTo(quick);
  await app.waitFor('the panel', "return document.querySelector('.quick-note-field') !== null");
  await app.waitFor('the field focused', "return document.activeElement?.className === 'quick-note-field'");
  await app.screenshot('empty-light');

  // The quick note's page loading left the main window's vault open: its queries still run on the same handle.
  await switchTo(main);
  const count = await app.runAsync(
    `const repository = window.__session.manager.getRepository();
     await repository.create({ label: 'After the quick note', metadata: { type: 'plain_text', schema: 'qm.plaintext.v1' },
       content: { text: 'still open' } });
     return (await repository.getTreeNodes()).length;`,
  );
  assert.equal(count, 1);

  // Nobody prepared the queue on this computer: the text stays, the foot says why.
  await switchTo(quick);
  await typeIntoField(`Buy milk${RETURN}Call Ana`);
  await typeIntoField(`${CONTROL}${RETURN}${RELEASE}`);
  await app.waitFor('the refusal', "return document.querySelector('.quick-note-error') !== null");
  let state = await panel();
  assert.equal(state.text, 'Buy milk\nCall Ana');
  assert.equal(state.alert, 'alert');
  assert.match(state.foot, /^Open Quillmark and sign in once/);
  await app.screenshot('not-ready-light');
  await desktopScreenshot(screens, 'not-ready-desktop', 'Quick Note');

  // While the text waits, an update restart is refused.
  await switchTo(main);
  const restart = await call('update_check_restart');
  assert.notEqual(restart.status, 200);
  assert.match(JSON.stringify(restart.body), /unfinished Quick Note/);

  // Escape hides the window; the shortcut again brings it back (one window) with the text selected.
  await switchTo(quick);
  await typeIntoField(ESCAPE);
  await app.waitFor('the window hidden', "return document.visibilityState === 'hidden'");
  // The user is back in another window (without a window manager nothing would hold the keyboard's focus).
  x11('pointer', 'Quillmark');
  x11('keys', '<Control><Alt>n');
  await app.waitFor('the window shown again', "return document.visibilityState === 'visible'");
  await app.waitFor('the text selected', "const f = document.querySelector('.quick-note-field'); return f.selectionEnd - f.selectionStart === f.value.length;");
  assert.equal((await app.send('GET', '/window/handles')).length, 2);
  state = await panel();
  assert.deepEqual(state.selected, [0, 'Buy milk\nCall Ana'.length]);
  assert.notEqual(state.alert, 'alert', 'showing again clears the refusal');
  await app.run("document.documentElement.dataset.theme = 'dark'; return true;");
  await app.screenshot('selected-dark');
  await app.run("document.documentElement.dataset.theme = 'light'; return true;");

  // The main window prepares the queue; Ctrl+Return now saves, empties and hides.
  await switchTo(main);
  assert.equal((await call('capture_prepare', { userId: USER })).status, 200);
  await switchTo(quick);
  await typeIntoField(`${CONTROL}${RETURN}${RELEASE}`);
  await app.waitFor('the window hidden after the save', "return document.visibilityState === 'hidden'");
  assert.equal((await panel()).text, '');

  await switchTo(main);
  const next = await call('capture_next', { userId: USER });
  assert.equal(next.status, 200);
  const capture = next.body.capture;
  assert.equal(capture.version, 1);
  assert.equal(capture.kind, 'quick-note');
  assert.equal(capture.title, '');
  assert.equal(capture.text, 'Buy milk\nCall Ana');
  assert.match(capture.capturedAt, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
  // Nothing waits in the quick note any more: the restart check passes.
  assert.equal((await call('update_check_restart')).status, 200);
});
