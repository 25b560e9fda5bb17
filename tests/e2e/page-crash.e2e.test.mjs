// The main window's page process killed (SIGKILL) in the real application against the stand-in: after a save, and
// while a save waits on the vault. Each time the window loads its page again by itself, the remembered session
// brings the workspace back without a password, the saved note holds its text, the vault opens again (nothing left
// busy or in a transaction) and a new edit saves. Then the quick-note window's page process, killed as soon as it
// appears (before or while its page loads): the panel comes back and saves, and the main window keeps its page.
// Pictures of the windows after they came back go to build/screenshots/page-crash/.
//
//   QM_APP=… QM_STANDIN=… QM_POLKIT_AUTHORITY=… QM_X11_TOOL=… node --test tests/e2e/page-crash.e2e.test.mjs

import assert from 'node:assert/strict';
import { basename } from 'node:path';
import { after, before, test } from 'node:test';

import {
  attachAgain,
  childProcesses,
  clearAndType,
  clickElement,
  eventually,
  openApp,
  signInThroughScreen,
  startKeyring,
  startPolkitAuthority,
  webProcessLaunched,
  x11,
} from './harness.mjs';
import { registerElsewhere } from './other-device.mjs';

const EMAIL = 'page.crash@example.test';
const PASSWORD = 'Page crash password 1234';
const TITLE = 'Harbour log';
const SAVED_TEXT = 'moored at the east pier';
const AFTER_TEXT = 'written after the page came back';
const IN_FLIGHT_TEXT = 'typed while the vault was busy';
const LAST_TEXT = 'saved once more';

let keyring;
let authority;
let account;
let app;

// The web processes the application started (its children running WebKitWebProcess), by pid.
function webProcesses() {
  const [host] = app.processes();
  return childProcesses(host, (path) => basename(path) === 'WebKitWebProcess');
}

// The main window's web process: the main window is the only bridged window open until the last test, so the
// application's one web process is its page's.
function mainWebProcess() {
  const found = webProcesses();
  assert.equal(found.length, 1, `one web process, found ${found.join(', ')}`);
  return found[0];
}

const statusIncludes = (text) =>
  app.waitFor(`the status "${text}"`, "return document.querySelector('.note-status')?.textContent.includes(arguments[0]);", [text]);
const editorText = () => app.run("return document.querySelector('.qm-rich-text')?.innerText ?? null;");

async function pressKeys(text) {
  const actions = [...text].flatMap((key) => [{ type: 'keyDown', value: key }, { type: 'keyUp', value: key }]);
  await app.send('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions }] });
  await app.send('DELETE', '/actions');
}

async function typeAtEnd(text) {
  await app.run(`const editor = document.querySelector('.qm-rich-text'); editor.focus();
    const range = document.createRange(); range.selectNodeContents(editor); range.collapse(false);
    const selection = getSelection(); selection.removeAllRanges(); selection.addRange(range);`);
  await pressKeys(text);
}

async function saveNote() {
  await app.waitFor('the save button', "return document.querySelector('.save-button') !== null;");
  await clickElement(app, '.save-button');
}

async function openNote() {
  const row = await app.waitFor(
    `the row "${TITLE}"`,
    "return [...document.querySelectorAll('.tree-row')].find((r) => r.textContent.includes(arguments[0])) ?? null;",
    [TITLE],
  );
  await app.send('POST', `/element/${Object.values(row)[0]}/click`, {});
  await app.waitFor('the note open', "return document.querySelector('.qm-rich-text') !== null;");
}

// Kills the page process and waits until another one shows the workspace, signed in by the remembered session.
// WebKit ends the WebDriver session with the process it drove, so the test opens another on the same application.
async function killPageAndWaitForWorkspace(victim) {
  process.kill(victim, 'SIGKILL');
  await eventually('the killed page process gone', async () => (webProcesses().includes(victim) ? undefined : true));
  await eventually('a new page process', async () => (webProcesses().some((pid) => pid !== victim) ? true : undefined));
  app = await attachAgain(app);
  await app.waitFor(
    'the workspace in the new page',
    "return document.querySelector('.app:not(.app--login) .sidebar') !== null && document.querySelector('.signin-overlay') === null;",
  );
  await app.waitFor('the remembered session', "return document.querySelector('.app:not(.app--login) button[aria-label=\"Sync now\"]') !== null;");
}

// The vault as the page's session sees it: open, and able to write (a transaction left open by the dead page, or
// a vault left busy, would refuse or hang this).
async function assertVaultWritable() {
  const phase = await app.runAsync(
    `const session = await window.__quillmarkAutomation.mainVaultSession();
     const repository = session.manager.getRepository();
     const probe = await repository.create({ label: 'Vault probe', metadata: { type: 'plain_text', schema: 'qm.plaintext.v1' },
       content: { text: 'probe' } });
     await repository.delete(probe.nodeId ?? probe.id);
     return session.getSnapshot().phase;`,
  );
  assert.equal(phase, 'open');
}

before(async () => {
  keyring = await startKeyring();
  authority = await startPolkitAuthority();
  app = await openApp({ test: 'page-crash', env: { ...keyring.env, ...authority.env } });
  // The account remembers its session, so a new page signs in by itself.
  account = await registerElsewhere(app.service, { identifier: EMAIL, username: 'page_crash', password: PASSWORD });
  await account.updateSettings({ privacy: { shortLivedUnlockMinutes: 1440 } });
  await signInThroughScreen(app, { identifier: EMAIL, password: PASSWORD });
  await clickElement(app, '.create-button');
  await app.waitFor('the new-note dialog', "return document.querySelector('.name-dialog-field') !== null;");
  await clearAndType(app, '.name-dialog-field', TITLE);
  await clickElement(app, '.name-dialog button[type="submit"]');
  await app.waitFor('the editor', "return document.querySelector('.qm-rich-text') !== null;");
  await typeAtEnd(SAVED_TEXT);
  await saveNote();
  await statusIncludes('Encrypted & saved');
});

after(async () => {
  await account?.signOut().catch(() => undefined);
  await app?.close();
  await authority?.stop();
  keyring?.stop();
});

test('the window loads its page again when its page process is killed after a save', async () => {
  await killPageAndWaitForWorkspace(mainWebProcess());
  await openNote();
  assert.match(await editorText(), new RegExp(SAVED_TEXT));
  await assertVaultWritable();

  await typeAtEnd(` ${AFTER_TEXT}`);
  await saveNote();
  await statusIncludes('Encrypted & saved');
  await app.screenshot('back-after-kill');
});

test('the window loads its page again when its page process is killed while a save waits on the vault', async () => {
  await openNote();
  const before = (await editorText()).trim();
  // The page's next vault call is sent behind a slow read on the same vault, which holds the vault's lock on the
  // host: the save is then on its way in the host when the process dies.
  await app.run(
    `const send = window.fetch.bind(window);
     window.__saveHeld = false;
     window.fetch = (input, init) => {
       const url = typeof input === 'string' ? input : input.url;
       if (!window.__saveHeld && /\\/__ipc\\/vault_(batch|run|execute)$/.test(url)) {
         const handle = JSON.parse(init.body).handle;
         const slow = "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5000000) SELECT count(*) AS c FROM n";
         void send('/__ipc/vault_query', { method: 'POST', headers: { 'Content-Type': 'application/json' },
           body: JSON.stringify({ handle, sql: slow, values: [] }) }).catch(() => undefined);
         window.__saveHeld = true;
       }
       return send(input, init);
     };
     return true;`,
  );
  await typeAtEnd(` ${IN_FLIGHT_TEXT}`);
  await saveNote();
  await app.waitFor('the save on its way behind the slow read', 'return window.__saveHeld === true;');
  await killPageAndWaitForWorkspace(mainWebProcess());

  // The save was in the host when its page died: the answer had no page left to go to.
  assert.match(app.driverOutput(), /dropped the answer to vault_(batch|run|execute): the page that asked is gone/);
  // The save either reached the vault whole or not at all.
  await openNote();
  const text = (await editorText()).trim();
  assert.ok(text === before || text === `${before} ${IN_FLIGHT_TEXT}`, `the note holds a whole state, not ${JSON.stringify(text)}`);
  assert.match(text, new RegExp(AFTER_TEXT));
  await assertVaultWritable();

  await typeAtEnd(` ${LAST_TEXT}`);
  await saveNote();
  await statusIncludes('Encrypted & saved');
  assert.match(await editorText(), new RegExp(LAST_TEXT));
  await app.screenshot('back-after-kill-during-save');
});

test("the quick-note window loads its page again when its page process is killed, and the main window's page stays", async () => {
  const mainProcess = mainWebProcess();
  await app.run('window.__pageBeforeTheKill = true; return true;');
  x11('keys', '<Control><Alt>n');
  const quickProcess = await eventually('the quick note\'s page process', async () =>
    webProcesses().find((pid) => pid !== mainProcess),
  );
  // Killed the moment its launch is over, which is before its page has loaded (the application itself would end
  // with a process that died during its launch).
  const launched = async () => (webProcessLaunched(quickProcess) ? true : undefined);
  await eventually("the quick note's page process launched", launched, { everyMs: 2 });
  process.kill(quickProcess, 'SIGKILL');
  // On failure the host's log says whether and when it loaded the page again, or why it ended.
  await eventually('a new page process for the quick note', async () => {
    const now = webProcesses();
    return now.length === 2 && !now.includes(quickProcess) ? true : undefined;
  }).catch((error) => {
    const running = app.processes().length > 0 ? 'the application runs' : 'the application has ended';
    const log = app.driverOutput().split('\n').filter((line) => /\[shell\]|ERROR|CRITICAL/.test(line));
    const now = JSON.stringify(webProcesses());
    throw new Error(`${error.message}; ${running}, page processes now ${now}\n${log.join('\n')}`);
  });

  // WebKit may end the session with any page process it drives: then the test opens another, whose window handles
  // are new. The main window is the one whose page still holds the mark.
  if (!(await app.send('GET', '/window/handles').catch(() => null))) app = await attachAgain(app);
  const handles = await eventually('both windows', async () => {
    const all = await app.send('GET', '/window/handles');
    return all.length === 2 ? all : undefined;
  });
  let main;
  let quick;
  for (const handle of handles) {
    await app.send('POST', '/window', { handle });
    if (await app.run('return window.__pageBeforeTheKill === true;')) main = handle;
    else quick = handle;
  }
  assert.ok(main && quick, "the main window's page kept, the quick note's new");
  await app.send('POST', '/window', { handle: quick });
  await app.waitFor('the panel in the new page', "return document.querySelector('.quick-note-field') !== null");
  const found = await app.send('POST', '/element', { using: 'css selector', value: '.quick-note-field' });
  await app.send('POST', `/element/${Object.values(found)[0]}/value`, { text: 'Check the mooring lines' });
  await app.screenshot('quick-note-back');
  await app.send('POST', `/element/${Object.values(found)[0]}/value`, { text: '\uE009\uE006\uE000' });
  await app.waitFor('the quick note saved and hidden', "return document.visibilityState === 'hidden'");

  // The main window kept its page, its process and its vault.
  await app.send('POST', '/window', { handle: main });
  assert.ok(webProcesses().includes(mainProcess));
  await assertVaultWritable();
});
