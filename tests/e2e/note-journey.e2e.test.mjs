// The road of one note in the real application: sign up, write a rich-text note and save it, quit with unsaved
// text, start again with the service out of reach, find the note with that text and edit it offline, sync it once
// the service is back, then sign out and in again and find it in a fresh vault. The application reaches the
// stand-in through a loopback relay that the test closes and opens again.

import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, readdirSync, readFileSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { createServer, connect } from 'node:net';
import { join } from 'node:path';
import { test } from 'node:test';

import {
  cleanupsOf,
  clearAndType,
  clickElement,
  eventually,
  openApp,
  removeHome,
  serviceEnvironment,
  signOutThroughWorkspace,
  startKeyring,
  startPolkitAuthority,
  startStandIn,
  waitForAuthStep,
} from './harness.mjs';
import { registerElsewhere, signInElsewhere } from './other-device.mjs';

const EMAIL = 'journey.user@example.test';
const PASSWORD = 'Journey password 1234';
const TITLE = 'Garden ledger';
const BOLD_WORD = 'Rhubarb';
const FIRST_TEXT = 'planted beside the fence';
const UNSAVED_TEXT = 'typed before quitting';
const OFFLINE_TEXT = 'edited while offline';
const ELSEWHERE_TEXT = 'Compost turned on the laptop';
const MINE_TEXT = 'mulch on this computer';
const THEIRS_TEXT = 'slug pellets from the laptop';

// A TCP relay on a fixed loopback port to the stand-in: TLS passes through untouched, and closing it cuts every
// connection, as a lost network would.
function startRelay(target) {
  const sockets = new Set();
  let server = null;
  const open = () =>
    new Promise((resolve, reject) => {
      server = createServer((client) => {
        const upstream = connect(target.port, target.host);
        for (const socket of [client, upstream]) {
          sockets.add(socket);
          socket.on('close', () => sockets.delete(socket));
          socket.on('error', () => socket.destroy());
        }
        client.pipe(upstream).pipe(client);
      });
      server.once('error', reject);
      server.listen(relay.port ?? 0, '127.0.0.1', () => {
        relay.port = server.address().port;
        resolve();
      });
    });
  const relay = {
    port: undefined,
    open,
    close: () =>
      new Promise((resolve) => {
        for (const socket of sockets) socket.destroy();
        if (server === null) resolve();
        else server.close(() => resolve());
        server = null;
      }),
  };
  return relay;
}

function filesUnder(dir) {
  if (!existsSync(dir)) return [];
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const path = join(dir, entry.name);
    return entry.isDirectory() ? filesUnder(path) : statSync(path).isFile() ? [path] : [];
  });
}

// No file holds the note's title or body in the clear.
function assertNothingInTheClear(dir, what) {
  const words = [TITLE, BOLD_WORD, FIRST_TEXT, UNSAVED_TEXT, OFFLINE_TEXT, ELSEWHERE_TEXT, MINE_TEXT, THEIRS_TEXT];
  for (const file of filesUnder(dir)) {
    const bytes = readFileSync(file);
    for (const word of words) {
      for (const encoding of ['utf8', 'utf16le']) {
        assert.equal(bytes.includes(Buffer.from(word, encoding)), false, `${what}: ${file} holds "${word}"`);
      }
    }
  }
}

const statusText = (app) => app.run("return document.querySelector('.note-status')?.textContent ?? null;");
const waitForStatus = (app, text) =>
  app
    .waitFor(`the status "${text}"`, "return document.querySelector('.note-status')?.textContent.includes(arguments[0]);", [text])
    .catch(async (error) => {
      await app.screenshot('status-missing');
      throw error;
    });
const editorText = (app) => app.run("return document.querySelector('.qm-rich-text')?.innerText ?? null;");

async function openNoteByName(app, name) {
  const row = await app
    .waitFor(
      `the row "${name}"`,
      "return [...document.querySelectorAll('.tree-row')].find((r) => r.textContent.includes(arguments[0])) ?? null;",
      [name],
    )
    .catch(async (error) => {
      await app.screenshot('row-missing');
      throw error;
    });
  await app.send('POST', `/element/${Object.values(row)[0]}/click`, {});
  await app.waitFor('the note open', "return document.querySelector('.qm-rich-text') !== null;");
}

// Presses the keys of the text on whatever has the focus, as a keyboard does.
async function pressKeys(app, text) {
  const actions = [...text].flatMap((key) => [{ type: 'keyDown', value: key }, { type: 'keyUp', value: key }]);
  await app.send('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions }] });
  await app.send('DELETE', '/actions');
}

// Types at the end of the note.
async function typeAtEnd(app, text) {
  await app.run(`const editor = document.querySelector('.qm-rich-text'); editor.focus();
    const range = document.createRange(); range.selectNodeContents(editor); range.collapse(false);
    const selection = getSelection(); selection.removeAllRanges(); selection.addRange(range);`);
  await pressKeys(app, text);
}

// Signs in on the sign-in screen (full window or over the workspace) and waits for the workspace; a refusal comes
// back with the service's last requests.
async function signIn(app, service) {
  await app.waitFor('the sign-in form', "return document.querySelector('.auth-step[data-step=\"signin\"] #identifier') !== null;");
  await clearAndType(app, '#identifier', EMAIL);
  await clearAndType(app, '#password', PASSWORD);
  await clickElement(app, '.auth-step[data-step="signin"] .auth-button--primary');
  await app
    .waitFor('the workspace', "return document.querySelector('.app:not(.app--login) .sidebar') !== null && document.querySelector('.signin-overlay') === null;")
    .catch(async (error) => {
      await app.screenshot('sign-in-failed');
      const shown = await app.run("return document.querySelector('.auth-error')?.textContent ?? document.querySelector('.auth-step')?.dataset.step ?? 'no form';");
      const requests = service.log().trim().split('\n').slice(-12).join('\n');
      throw new Error(`${error.message}: ${shown}\nthe service's last requests:\n${requests}`);
    });
}

async function quitThroughTheQuitFlow(app) {
  const [pid] = app.processes();
  process.kill(pid, 'SIGTERM');
  await eventually('the application to end', async () => (app.processes().includes(pid) ? undefined : true));
}

// What a journey runs on: a keyring and polkit's authority of its own, a throw-away home, the stand-in and the
// relay in front of it, and the application's environment pointing at the relay. `onEnd` takes what ends them,
// last first.
async function setUpJourney(t) {
  const onEnd = cleanupsOf(t);
  const keyring = await startKeyring();
  onEnd(() => keyring.stop());
  const authority = await startPolkitAuthority();
  onEnd(() => authority.stop());
  const home = mkdtempSync(join(tmpdir(), 'qm-e2e-note-journey-'));
  onEnd(() => removeHome(home));

  const service = await startStandIn(join(home, 'stand-in'));
  onEnd(async () => service.stop());
  const target = new URL(service.origin);
  const relay = startRelay({ host: target.hostname, port: Number(target.port) });
  await relay.open();
  onEnd(() => relay.close());
  const relayed = { ...service, origin: `${target.protocol}//${target.hostname}:${relay.port}` };
  const env = { ...serviceEnvironment(relayed), ...keyring.env, ...authority.env };
  return { onEnd, home, service, relay, env };
}

test('a note written online, kept through a quit, edited offline, synced, found again after signing out and in, and changed on another device', async (t) => {
  const { onEnd, home, service, relay, env } = await setUpJourney(t);

  // 1. Sign up, write a rich-text note with a bold word and a checklist, save it.
  let app = await openApp({ test: 'note-journey', standIn: false, home, env });
  onEnd(() => app.close());
  await waitForAuthStep(app, 'signin');
  await app.screenshot('sign-in');
  await clickElement(app, '.auth-switch .auth-link');
  await waitForAuthStep(app, 'signup');
  await clearAndType(app, '#signup-email', EMAIL);
  await clearAndType(app, '#signup-password', PASSWORD);
  await clearAndType(app, '#signup-confirm', PASSWORD);
  await app.run("document.querySelectorAll('.auth-check input')[0].click(); document.querySelectorAll('.auth-check input')[1].click();");
  await clickElement(app, '.auth-step[data-step="signup"] .auth-button--primary');
  const afterSignUp = await app.waitFor(
    'the workspace or the sign-in step',
    "return document.querySelector('.app:not(.app--login)') !== null ? 'workspace' : document.querySelector('.auth-step[data-step=\"signin\"]') !== null ? 'signin' : false;",
  );
  if (afterSignUp === 'signin') await signIn(app, service);
  await app.waitFor('the empty workspace', "return document.querySelector('.note-host.is-empty') !== null;");
  await app.screenshot('workspace-empty');

  await clickElement(app, '.create-button');
  await app.waitFor('the new-note dialog', "return document.querySelector('.name-dialog-field') !== null;");
  await clearAndType(app, '.name-dialog-field', TITLE);
  await app.screenshot('new-note-dialog');
  await clickElement(app, '.name-dialog button[type="submit"]');
  await app.waitFor('the editor', "return document.querySelector('.qm-rich-text') !== null;");
  await typeAtEnd(app, 'Bed one: ');
  await clickElement(app, 'button[aria-label="Bold"]');
  await pressKeys(app, BOLD_WORD);
  await clickElement(app, 'button[aria-label="Bold"]');
  await pressKeys(app, ` ${FIRST_TEXT}\uE007`);
  await clickElement(app, 'button[aria-label="Checklist"]');
  await pressKeys(app, 'water the seedlings');
  assert.equal(await app.run(`return document.querySelector('.qm-rich-text strong')?.textContent;`), BOLD_WORD);
  assert.ok(await app.run(`return document.querySelector('.qm-rich-text ul[data-type="taskList"]') !== null;`));
  // The editor hands its HTML on once typing pauses; the status bar then counts what was typed.
  await app.waitFor(
    'the character count of what was typed',
    `const editor = document.querySelector('.ProseMirror')?.editor;
     const count = document.querySelector('.note-stats span')?.textContent;
     return editor !== undefined && count === editor.getText().length + ' characters';`,
  );
  await app.screenshot('note-unsaved');
  await clickElement(app, '.save-button');
  await waitForStatus(app, 'Saved on this computer').catch(() => undefined);
  await waitForStatus(app, 'Encrypted & saved');
  await app.screenshot('note-saved');

  // Share the open note from the editor's toolbar: a public link for it, listed in the dialog.
  await clickElement(app, '.qm-editor-toolbar button[aria-label="Share"]');
  await app.waitFor('the share dialog for the note', "return document.querySelector('#share-dialog-title')?.textContent.includes(arguments[0]);", [TITLE]);
  // The dialog puts itself back on its first tab once it has opened: the tab is chosen again until it shows.
  await app.waitFor(
    'the public link tab',
    `const tab = [...document.querySelectorAll('.share-tab')].find((button) => button.textContent === 'Public link');
     if (tab?.getAttribute('aria-selected') !== 'true') tab?.click();
     return [...document.querySelectorAll('.share-dialog .share-submit')].some((b) => b.textContent === 'Create public link');`,
  );
  await clickElement(app, '.share-dialog .share-submit');
  await app.waitFor('the unprotected-link question', "return document.querySelector('#share-unprotected-title') !== null;");
  await app.run("document.querySelector('#share-unprotected-title').closest('.confirm-dialog').querySelector('.btn-primary').click();");
  await app.waitFor('the public link', "return document.querySelector('.share-dialog .share-item') !== null;");
  await app.screenshot('note-shared-from-editor');
  await app.run("[...document.querySelectorAll('.share-dialog .confirm-actions button')].find((b) => b.textContent === 'Close').click();");
  await app.waitFor('the share dialog closed', "return document.querySelector('#share-dialog-title') === null;");
  assertNothingInTheClear(join(home, 'stand-in'), "the stand-in's state");
  assertNothingInTheClear(join(home, 'data'), 'the application data');

  // 2. More text without saving, then the quit flow.
  await typeAtEnd(app, ` ${UNSAVED_TEXT}`);
  await app.waitFor('the unsaved state', "return document.querySelector('.save-button') !== null;");
  await quitThroughTheQuitFlow(app);
  await app.close();

  // 3. The service out of reach: the workspace opens offline, search finds the note, it holds the unsaved text.
  await relay.close();
  app = await openApp({ test: 'note-journey-offline', standIn: false, home, env });
  await app.waitFor('the offline workspace', "return document.querySelector('.app:not(.app--login) .sidebar') !== null;");
  await app.waitFor('the search field', "return document.querySelector('.sidebar-search input:not(:disabled)') !== null;");
  await clearAndType(app, '.sidebar-search input', 'ledger');
  await openNoteByName(app, TITLE);
  assert.match(await editorText(app), new RegExp(UNSAVED_TEXT));
  await app.screenshot('offline-found');

  // 4. Edit and save offline.
  await typeAtEnd(app, ` ${OFFLINE_TEXT}`);
  await clickElement(app, '.save-button');
  await waitForStatus(app, 'Saved on this computer');
  await app.screenshot('offline-saved');
  assertNothingInTheClear(join(home, 'data'), 'the application data after the offline edit');

  // 4 (cont.). The service back in reach. The account keeps no remembered session, so Sync now asks for the
  // password over the workspace, then sends the offline edit.
  await relay.open();
  await clickElement(app, 'button[aria-label="Sign in to sync"]');
  await app.waitFor('the sign-in over the workspace', "return document.querySelector('.signin-overlay') !== null;");
  await app.screenshot('sign-in-to-sync');
  await signIn(app, service);
  await waitForStatus(app, 'Encrypted & saved');
  await app.screenshot('synced');

  // 5. Sign out (the offline notes are shredded) and back in: the note comes from the service into a fresh vault,
  // with the text typed before the quit and the offline edit.
  const vaultFile = join(home, 'data', 'app.quillmark.desktop', 'offline-vault', 'vault.sqlite3');
  // An encrypted vault file opens with its random salt: a fresh vault has another. (An inode number tells nothing
  // here: the file system may give the new file the number the shredded one had.)
  const vaultSalt = () => readFileSync(vaultFile).subarray(0, 16).toString('hex');
  const firstVault = vaultSalt();
  await signOutThroughWorkspace(app);
  await eventually('the offline notes shredded', async () => (existsSync(vaultFile) ? undefined : true));
  await app.screenshot('signed-out');
  await signIn(app, service);
  assert.notEqual(vaultSalt(), firstVault);
  await openNoteByName(app, TITLE);
  await waitForStatus(app, 'Encrypted & saved');
  const arrived = await editorText(app);
  for (const text of [BOLD_WORD, FIRST_TEXT, 'water the seedlings', UNSAVED_TEXT, OFFLINE_TEXT]) assert.match(arrived, new RegExp(text));
  assert.equal(await app.run(`return document.querySelector('.qm-rich-text strong')?.textContent;`), BOLD_WORD);
  assert.ok(await app.run(`return document.querySelector('.qm-rich-text ul[data-type="taskList"]') !== null;`));
  await app.screenshot('signed-in-again');
  assertNothingInTheClear(join(home, 'data'), 'the application data of the fresh vault');

  // Another device of the account changes the open note. Clean here, Sync now brings the change in.
  const elsewhere = await signInElsewhere(service, EMAIL, PASSWORD);
  onEnd(() => elsewhere.signOut());
  const noteId = await elsewhere.findNote(TITLE);
  const served = await elsewhere.content(noteId);
  await elsewhere.setContent(noteId, { ...served, text: `${served.text}<p>${ELSEWHERE_TEXT}</p>` });
  await clickElement(app, 'button[aria-label="Sync now"]');
  await app.waitFor('the change from the other device', "return document.querySelector('.qm-rich-text')?.innerText.includes(arguments[0]);", [ELSEWHERE_TEXT]);
  assert.equal(await app.run("return document.querySelector('.note-notice');"), null);
  await app.screenshot('changed-elsewhere-reloaded');

  // Unsaved text here while the other device changes the note again: the notice shows and keeps the text; Save
  // then asks which version to keep, and Keep mine sends this one and keeps the other as a copy.
  await typeAtEnd(app, ` ${MINE_TEXT}`);
  await app.waitFor('the unsaved state', "return document.querySelector('.save-button') !== null;");
  const second = await elsewhere.content(noteId);
  await elsewhere.setContent(noteId, { ...second, text: `${second.text}<p>${THEIRS_TEXT}</p>` });
  await clickElement(app, 'button[aria-label="Sync now"]');
  await app.waitFor('the changed-elsewhere notice', "return document.querySelector('.note-notice')?.textContent.includes('This note changed on another device.');");
  assert.match(await editorText(app), new RegExp(MINE_TEXT));
  assert.doesNotMatch(await editorText(app), new RegExp(THEIRS_TEXT));
  await app.screenshot('changed-elsewhere-notice');
  await clickElement(app, '.save-button');
  await app.waitFor('the conflict bar', "return document.querySelector('.note-conflict')?.textContent.includes('Keep mine');");
  await app.screenshot('conflict-bar');
  await app.runAsync(
    "[...document.querySelectorAll('.note-conflict button')].find((b) => b.textContent === 'Keep mine').click();",
  );
  await app.waitFor('the conflict resolved', "return document.querySelector('.note-conflict') === null && document.querySelector('.note-status')?.textContent.includes('Encrypted & saved');");
  await app.waitFor('the copy of the other version', "return [...document.querySelectorAll('.tree-row')].some((r) => r.textContent.includes(arguments[0]));", [`${TITLE} (server conflict copy)`]);
  await app.screenshot('kept-mine');
  const kept = await elsewhere.content(noteId);
  assert.match(kept.text, new RegExp(MINE_TEXT));
  assert.doesNotMatch(kept.text, new RegExp(THEIRS_TEXT));
  const copy = await elsewhere.content(await elsewhere.findNote(`${TITLE} (server conflict copy)`));
  assert.match(copy.text, new RegExp(THEIRS_TEXT));
  assertNothingInTheClear(join(home, 'stand-in'), "the stand-in's state after the conflict");
  assertNothingInTheClear(join(home, 'data'), 'the application data after the conflict');
  await app.close();
});

test('a remembered session resumes after an offline start once the service is back, without the password', async (t) => {
  const { onEnd, home, service, relay, env } = await setUpJourney(t);
  // The account comes from another device, with "Remember session" switched on.
  const account = await registerElsewhere(service, { identifier: EMAIL, username: 'journey_resume', password: PASSWORD });
  onEnd(() => account.signOut());
  await account.updateSettings({ privacy: { shortLivedUnlockMinutes: 1440 } });

  let app = await openApp({ test: 'note-journey-resume', standIn: false, home, env });
  onEnd(() => app.close());
  await signIn(app, service);
  await app.waitFor('the first sync', "return document.querySelector('.sidebar-foot .sync-status')?.textContent === 'Synced';");
  await quitThroughTheQuitFlow(app);
  await app.close();

  await relay.close();
  app = await openApp({ test: 'note-journey-resume', standIn: false, home, env });
  await app.waitFor('the offline workspace', "return document.querySelector('.app:not(.app--login) button[aria-label=\"Sign in to sync\"]') !== null;");
  await app.screenshot('offline-start');
  const mark = service.log().length;
  await relay.open();
  await clickElement(app, 'button[aria-label="Sign in to sync"], button[aria-label="Sync now"]');
  await app.waitFor('the resumed session', "return document.querySelector('button[aria-label=\"Sync now\"]') !== null && document.querySelector('.sidebar-foot .sync-status')?.textContent === 'Synced';");
  assert.equal(await app.run("return document.querySelector('.signin-overlay');"), null);
  const since = service.log().slice(mark);
  assert.match(since, /GET \/users\/session 200/);
  assert.doesNotMatch(since, /POST \/users\/login/);
  await app.screenshot('resumed');
  await app.close();
});
