// The offline notes at start in the real application: local unlock through a test polkit authority on a private
// system bus, the vault's key in a throw-away gnome-keyring, and the blocked-vault screen when the notes cannot be
// opened: removal offered for a missing key and done after the typed word; only "Try again" for a locked keyring,
// which opens the notes once the keyring is unlocked; nothing opened when the unlock is dismissed; a damaged page
// inside the file found at start, with removal offered and leading to the sign-in screen; and when there is no
// polkit at all or the unlock is refused, the sign-in screen says why (in German too) and nothing opens.
//
//   QM_APP=… QM_STANDIN=… QM_POLKIT_AUTHORITY=build/test/tests/qm_test_polkit_authority node --test tests/e2e/

import assert from 'node:assert/strict';
import { closeSync, openSync, rmSync, statSync, writeSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import { cleanupsOf, eventually, openApp, startKeyring, startPolkitAuthority, windowPixel } from './harness.mjs';
import { appWithVault, clickButton, holdSession, phase, untilEnded, vaultFiles, vaultFolder } from './offline-vault.mjs';

// The colours the screen shows in the middle of the workspace's sidebar and note pane, and the colours the page's
// tokens ask for there: the note pane in the window colour, the sidebar in its translucent tint over it.
async function workspaceColours(app) {
  const page = await app.run(`
    const box = (selector) => {
      const rect = document.querySelector(selector).getBoundingClientRect();
      return { x: rect.left + rect.width / 2, y: rect.top + rect.height / 2 };
    };
    const colourOf = (token) => {
      const probe = document.createElement('div');
      probe.style.background = 'var(' + token + ')';
      document.body.append(probe);
      const colour = getComputedStyle(probe).backgroundColor;
      probe.remove();
      return colour;
    };
    return {
      height: window.innerHeight, sidebar: box('.workspace-sidebar'), pane: box('.workspace-content'),
      background: colourOf('--qm-bg'), tint: colourOf('--qm-sidebar-tint'),
      seeThrough: document.documentElement.classList.contains('vibrancy-active'),
    };`);
  const channels = (css) => css.match(/[\d.]+/g).map(Number);
  const background = channels(page.background);
  const [r, g, b, alpha = 1] = channels(page.tint);
  const sidebar = [r, g, b].map((value, i) => Math.round(value * alpha + background[i] * (1 - alpha)));
  await app.run('return new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() => done(true))));');
  return {
    seeThrough: page.seeThrough,
    expected: { pane: background.slice(0, 3), sidebar },
    shown: {
      pane: windowPixel('Quillmark', page.pane.x, page.pane.y, page.height),
      sidebar: windowPixel('Quillmark', page.sidebar.x, page.sidebar.y, page.height),
    },
  };
}

function assertColoursNear(shown, expected, what) {
  const off = shown.some((value, i) => Math.abs(value - expected[i]) > 2);
  assert.ok(!off, `${what}: the screen shows rgb(${shown}), the tokens ask for rgb(${expected})`);
}

// The buttons of the blocked-vault screen, by their text.
const blockedButtons = (app) =>
  app.run("return [...document.querySelectorAll('.blocked-vault button')].map((b) => b.textContent);");

async function typeInto(app, css, text) {
  const found = await app.send('POST', '/element', { using: 'css selector', value: css });
  const id = Object.values(found)[0];
  await app.send('POST', `/element/${id}/value`, { text });
}

test('a vault whose key is missing shows the screen with removal, and typing the word removes its files', async (t) => {
  const onEnd = cleanupsOf(t);
  const authority = await startPolkitAuthority();
  onEnd(() => authority.stop());
  const { home } = await appWithVault('vault-missing-key', authority, onEnd);
  // Another keyring holds no key for these files.
  const emptyKeyring = await startKeyring();
  onEnd(() => emptyKeyring.stop());
  const app = await openApp({ test: 'vault-missing-key', standIn: false, home, env: { ...emptyKeyring.env, ...authority.env } });
  onEnd(() => app.close());

  await app.waitFor('the blocked-vault screen', "return document.querySelector('.blocked-vault h1')?.textContent;");
  await holdSession(app);
  assert.deepEqual(await blockedButtons(app), ['Try again', 'Remove offline notes from this computer…']);
  assert.match(
    await app.run("return document.querySelector('.blocked-vault').textContent;"),
    /missing from the keyring/,
  );
  await app.screenshot('blocked-missing-key');

  await clickButton(app, 'Remove offline notes from this computer…');
  await typeInto(app, '.blocked-vault input', ' DISCARD ');
  await app.waitFor('removal enabled', "return [...document.querySelectorAll('.blocked-vault button')].find((b) => b.textContent === 'Remove offline notes')?.disabled === false;");
  await app.screenshot('confirm-removal');
  await clickButton(app, 'Remove offline notes');
  await app.waitFor('the sign-in screen after removal', "return document.querySelector('.blocked-vault') === null && document.querySelector('.signin.auth') !== null;");
  assert.equal(await phase(app), 'locked');
  assert.deepEqual(vaultFiles(home), [], 'the vault files are gone');
  await app.screenshot('removed');
});

test('with the keyring locked only "Try again" shows and nothing is removed; once unlocked it opens the notes', async (t) => {
  const onEnd = cleanupsOf(t);
  const authority = await startPolkitAuthority();
  onEnd(() => authority.stop());
  const { home, keyring } = await appWithVault('vault-keyring-locked', authority, onEnd);
  const files = vaultFiles(home);
  await keyring.lock();
  const app = await openApp({ test: 'vault-keyring-locked', standIn: false, home, env: { ...keyring.env, ...authority.env } });
  onEnd(() => app.close());

  await app.waitFor('the blocked-vault screen', "return document.querySelector('.blocked-vault h1')?.textContent;");
  await holdSession(app);
  assert.deepEqual(await blockedButtons(app), ['Try again']);
  assert.match(await app.run("return document.querySelector('.blocked-vault').textContent;"), /did not release the key/);
  assert.deepEqual(vaultFiles(home), files, 'nothing was removed');
  await app.screenshot('blocked-keyring-locked');
  await app.run("document.documentElement.dataset.theme = 'dark'; document.documentElement.style.colorScheme = 'dark';");
  await app.screenshot('blocked-keyring-locked-dark');
  await app.run("document.documentElement.dataset.theme = 'light'; document.documentElement.style.colorScheme = 'light';");

  await keyring.unlock();
  await clickButton(app, 'Try again');
  await app.waitFor('the notes open', "return window.__vaultSession.getSnapshot().phase === 'open';");
  const notes = await app.runAsync(
    'const repository = window.__vaultSession.getSnapshot().repository;' +
      'return (await repository.getTreeNodes()).map((node) => node.label);',
  );
  assert.deepEqual(notes, ['Kept note']);
  assert.equal(await app.run("return document.querySelector('.blocked-vault');"), null);
  await app.screenshot('opened-after-unlock');

  // No compositing manager runs here: the window stays opaque and the page paints the sidebar and the note pane,
  // in the light and the dark colours.
  for (const theme of ['light', 'dark']) {
    await app.run(`document.documentElement.dataset.theme = '${theme}'; document.documentElement.style.colorScheme = '${theme}';`);
    const colours = await workspaceColours(app);
    assert.equal(colours.seeThrough, false, 'nothing to see through without a compositor');
    assertColoursNear(colours.shown.pane, colours.expected.pane, `${theme} note pane`);
    assertColoursNear(colours.shown.sidebar, colours.expected.sidebar, `${theme} sidebar`);
    if (theme === 'dark') await app.screenshot('opened-after-unlock-dark');
  }
});

test('a dismissed unlock leaves the vault closed', async (t) => {
  const onEnd = cleanupsOf(t);
  const authority = await startPolkitAuthority();
  onEnd(() => authority.stop());
  const { home, keyring } = await appWithVault('vault-unlock-dismissed', authority, onEnd);
  // The person has not answered the unlock question yet: start-up waits on it behind the boot spinner.
  authority.answer('hold');
  const asked = authority.asked().length;
  const app = await openApp({ test: 'vault-unlock-dismissed', standIn: false, home, env: { ...keyring.env, ...authority.env } });
  onEnd(() => app.close());

  await eventually('the unlock question', async () => (authority.asked().length > asked ? true : undefined));
  await app.waitFor('the boot spinner', "return document.querySelector('.boot .spinner[role=progressbar]');");
  await app.screenshot('boot-waiting-for-unlock');
  authority.answer('dismiss');
  await holdSession(app);
  await app.waitFor('the session back to locked', "return window.__vaultSession.getSnapshot().phase === 'locked';");
  assert.equal(await app.run("return document.querySelector('.blocked-vault');"), null);
  assert.ok(vaultFiles(home).length > 0, 'the vault stays on disk');
  await app.screenshot('unlock-dismissed');
});

const blockedText = (app) => app.run("return document.querySelector('.blocked-vault')?.textContent ?? null;");

async function showLanguage(app, language) {
  await app.run('localStorage.setItem("quillmark.mac.account-language", arguments[0]); location.reload();', [language]);
  await app.waitFor(
    `the blocked-vault screen in ${language}`,
    "return document.documentElement.lang === arguments[0] && document.querySelector('.blocked-vault h1') !== null;",
    [language],
  );
}

// Notes enough that the tree's table spans many pages of the file, interleaved with the pages of the notes' text,
// their queue and their indexes. Which of those pages a page in the middle of the file is differs from run to run,
// and start-up reads only some of them: the page damaged is the tree table's root, which every read of the tree
// passes. Returns the count of notes and that page's number; the vault is closed, so its log is folded into the file.
async function writeManyNotes(app) {
  return app.runAsync(
    `const session = await window.__quillmarkAutomation.mainVaultSession();
     await session.manager.open();
     const store = session.manager.getStore();
     await store.setMeta({ userId: 'e2e-user' });
     const repository = session.manager.getRepository();
     for (let i = 0; i < 400; i += 1)
       await repository.create({ label: 'Note ' + i + ' ' + crypto.randomUUID() + crypto.randomUUID(),
         metadata: { type: 'plain_text', schema: 'qm.plaintext.v1' }, content: { text: 'text ' + i } });
     const notes = (await repository.getTreeNodes()).length;
     const [{ rootpage }] = await store.db.query("SELECT rootpage FROM sqlite_master WHERE type = 'table' AND name = 'nodes'");
     await session.manager.lock();
     return { notes, treeRoot: rootpage };`,
  );
}

test('a vault with a damaged page reaches the blocked screen with removal; removing it leads to signing in', async (t) => {
  const onEnd = cleanupsOf(t);
  const authority = await startPolkitAuthority();
  onEnd(() => authority.stop());
  const keyring = await startKeyring();
  onEnd(() => keyring.stop());
  const first = await openApp({ test: 'vault-damaged-setup', standIn: false, env: { ...keyring.env, ...authority.env }, keepHome: true });
  const home = first.home;
  onEnd(async () => rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 }));
  let treeRoot;
  try {
    const written = await writeManyNotes(first);
    assert.equal(written.notes, 400);
    treeRoot = written.treeRoot;
  } finally {
    await first.close();
  }
  await untilEnded(home);
  // 4 KiB overwritten inside the file, as a failing disk might: the tree table's root, one of many pages.
  const file = join(vaultFolder(home), 'vault.sqlite3');
  const pages = Math.floor(statSync(file).size / 4096);
  assert.ok(treeRoot > 1 && treeRoot < pages && pages > 100, `page ${treeRoot} of ${pages}`);
  const handle = openSync(file, 'r+');
  writeSync(handle, Buffer.alloc(4096, 0x5a), 0, 4096, (treeRoot - 1) * 4096);
  closeSync(handle);

  const app = await openApp({ test: 'vault-damaged', standIn: false, home, env: { ...keyring.env, ...authority.env } });
  onEnd(() => app.close());
  await app.waitFor('the blocked-vault screen', "return document.querySelector('.blocked-vault h1')?.textContent;");
  await holdSession(app);
  assert.deepEqual(await blockedButtons(app), ['Try again', 'Remove offline notes from this computer…']);
  assert.match(await blockedText(app), /damaged/);
  await app.screenshot('blocked-damaged');
  await app.run("document.documentElement.dataset.theme = 'dark'; document.documentElement.style.colorScheme = 'dark';");
  await app.screenshot('blocked-damaged-dark');
  await showLanguage(app, 'de');
  assert.match(await blockedText(app), /beschädigt/);
  await app.screenshot('blocked-damaged-de');
  await showLanguage(app, 'en');
  await holdSession(app);

  await clickButton(app, 'Remove offline notes from this computer…');
  await typeInto(app, '.blocked-vault input', 'discard');
  await app.waitFor('removal enabled', "return [...document.querySelectorAll('.blocked-vault button')].find((b) => b.textContent === 'Remove offline notes')?.disabled === false;");
  await clickButton(app, 'Remove offline notes');
  await app.waitFor('the sign-in screen after removal', "return document.querySelector('.blocked-vault') === null && document.querySelector('.signin.auth') !== null;");
  assert.equal(await phase(app), 'locked');
  assert.deepEqual(vaultFiles(home), [], 'the damaged vault is gone');
});

test('when local unlock cannot ask or is refused, the sign-in screen says why and the notes stay closed', async (t) => {
  const onEnd = cleanupsOf(t);
  const authority = await startPolkitAuthority();
  onEnd(() => authority.stop());
  const { home, keyring } = await appWithVault('vault-unlock-refused', authority, onEnd);
  const cases = [
    {
      name: 'no-polkit',
      // A system bus with no polkit on it at all.
      system: { DBUS_SYSTEM_BUS_ADDRESS: `unix:path=${join(home, 'no-system-bus')}` },
      english: "This computer can’t ask for your system password, so the offline notes stay locked. Sign in to open your notes.",
      german: 'Dieser Computer kann nicht nach Ihrem Systempasswort fragen, daher bleiben die Offline-Notizen gesperrt. Melden Sie sich an, um Ihre Notizen zu öffnen.',
    },
    {
      name: 'refused',
      system: authority.env,
      english: "Your system password wasn’t confirmed, so the offline notes stay locked. Try again or sign in.",
      german: 'Ihr Systempasswort wurde nicht bestätigt, daher bleiben die Offline-Notizen gesperrt. Versuchen Sie es erneut oder melden Sie sich an.',
    },
  ];
  authority.answer('deny');
  for (const { name, system, english, german } of cases) {
    const app = await openApp({ test: `vault-unlock-${name}`, standIn: false, home, keepHome: true, env: { ...keyring.env, ...system } });
    try {
      const notice = () => app.run("return document.querySelector('.auth-offline-notice')?.textContent ?? null;");
      await app.waitFor(`the sign-in screen's notice (${name})`, "return document.querySelector('.auth-offline-notice') !== null;");
      assert.equal(await notice(), english);
      await holdSession(app);
      assert.equal(await phase(app), 'locked');
      await app.screenshot(`${name}-light`);
      await app.run('document.documentElement.dataset.theme = "dark";');
      await app.screenshot(`${name}-dark`);
      // Asked again from the link: the same answer, the same words, still nothing open.
      await clickButton(app, 'Open offline notes on this computer');
      await app.waitFor('the unlock asked again', "return window.__vaultSession.getSnapshot().phase === 'locked' && document.querySelector('.auth-offline-notice') !== null;");
      assert.equal(await notice(), english);
      await app.run('localStorage.setItem("quillmark.mac.account-language", "de"); location.reload();');
      await app.waitFor('the German notice', "return document.documentElement.lang === 'de' && document.querySelector('.auth-offline-notice') !== null;");
      assert.equal(await notice(), german);
      await app.screenshot(`${name}-german`);
      await app.run('localStorage.removeItem("quillmark.mac.account-language");');
      assert.ok(vaultFiles(home).length > 0, 'the vault stays on disk');
    } finally {
      await app.close();
    }
  }
});
