// The workspace's node menus and sharing dialogs in the real application against the stand-in, with a second
// account run by the front end's service client from Node (web/client/testing/peer-account.ts): rename, move,
// favourite and delete from a row's menu, surviving a restart; sharing both ways with the pending-shares dialog and
// leaving a received share; a password-protected public link opened through the client's viewer side; sorting;
// Copy Link on the X clipboard. A PNG of every menu and dialog goes to build/screenshots/node-menus/.
//
//   QM_APP=... QM_STANDIN=test-service/dist/src/main.js QM_POLKIT_AUTHORITY=... node --test tests/e2e/node-menus.e2e.test.mjs

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { test } from 'node:test';

import {
  cleanupsOf,
  eventually,
  filesHolding,
  openApp,
  removeHome,
  startKeyring,
  startPeerAccount,
  startPolkitAuthority,
} from './harness.mjs';

const PASSWORD = 'correct horse battery staple';
const APP_USER = 'menus_owner';
const PEER_USER = 'menus_peer';
// Extra protection: two notes' own passwords, and the body of the first note.
const NOTE_PASSWORD = 'locker pass 7';
const DIARY_PASSWORD = 'diary pass 9';
const VAULT_CODES_TEXT = 'Locker 12 opens with 4471';


// ---- the page ---------------------------------------------------------------------------------------------------

const elementId = (found) => Object.values(found)[0];

async function find(app, css, text) {
  return eventually(`${css} "${text ?? ''}"`, async () => {
    const found = await app.run(
      `return [...document.querySelectorAll(arguments[0])].find((e) => arguments[1] === null || e.textContent.trim() === arguments[1] || e.getAttribute('title') === arguments[1]) ?? null;`,
      [css, text ?? null],
    );
    return found ?? undefined;
  });
}

async function click(app, css, text) {
  await app.send('POST', `/element/${elementId(await find(app, css, text))}/click`, {});
}

async function rightClick(app, css, text) {
  const element = await find(app, css, text);
  await app.send('POST', '/actions', {
    actions: [
      {
        type: 'pointer',
        id: 'mouse',
        parameters: { pointerType: 'mouse' },
        actions: [
          { type: 'pointerMove', origin: element, x: 0, y: 0 },
          { type: 'pointerDown', button: 2 },
          { type: 'pointerUp', button: 2 },
        ],
      },
    ],
  });
  await app.send('DELETE', '/actions');
  await find(app, '.context-menu');
}

// Fills a field as typing would end: the value set and an input event (the driver's typed capitals arrive in lower
// case in this view).
async function typeInto(app, css, text) {
  await find(app, css);
  await app.run(
    `const field = document.querySelector(arguments[0]);
     field.focus();
     field.value = arguments[1];
     field.dispatchEvent(new Event('input', { bubbles: true }));`,
    [css, text],
  );
}

const menuItem = (app, label) => click(app, '.context-menu [role^="menuitem"]', label);
const dialogButton = (app, label) => click(app, '.confirm-dialog button', label);
const rowNames = (app) => app.run("return [...document.querySelectorAll('.tree-row')].map((r) => r.getAttribute('title'));");
const waitRows = (app, what, test) =>
  eventually(what, async () => ((test(await rowNames(app))) ? true : undefined));
const setTheme = (app, theme) => app.run('document.documentElement.dataset.theme = arguments[0];', [theme]);

// The app's own account, as the service holds it (decrypted by the app's client).
const serviceTree = (app) =>
  app.runAsync(
    `const nodes = await window.__quillmarkAutomation.getQuillmarkClient().nodes.getTree();
     return nodes.map((n) => ({ id: n.nodeId, parent: n.parentNodeId, label: n.label, metadata: n.metadata ?? {} }));`,
  );

const PROTECTION_FIELDS = ['extraProtected', 'extraProtectionSalt', 'extraProtectionVerifier'];

async function dialogGone(app, heading) {
  await app.waitFor(`${heading} closed`, 'return document.querySelector(arguments[0]) === null;', [heading]);
}

// Sets a note's own password from its node menu.
async function protectNote(app, label, password) {
  await rightClick(app, '.tree-row', label);
  await menuItem(app, 'Extra protect…');
  await find(app, '#extra-protection-title');
  await typeInto(app, '#extra-protection-password', password);
  await typeInto(app, '#extra-protection-confirm', password);
  await click(app, '.protection-dialog button', 'Set protection');
  await dialogGone(app, '#extra-protection-title');
}

// Opens a note from the tree (unless `dialog`, a dialog just submitted, opens it) and waits for its title and
// body in the editor; no unlock question may be up then.
async function openedWithoutAsking(app, label, body, dialog) {
  if (dialog === undefined) await click(app, '.tree-row', label);
  else await dialogGone(app, dialog);
  await app.waitFor(
    `"${label}" open`,
    `return document.querySelector('.note-title')?.value === arguments[0]
       && document.querySelector('.workspace-content textarea')?.value === arguments[1];`,
    [label, body],
  );
  assert.equal(await app.run("return document.querySelector('#unlock-node-title') === null;"), true, `${label} opened without asking`);
}

function clipboard() {
  return execFileSync('xclip', ['-o', '-selection', 'clipboard'], { encoding: 'utf8' });
}

async function signIn(app) {
  await app.runAsync(
    `const client = window.__quillmarkAutomation.getQuillmarkClient();
     await client.auth.register(args[0], args[1], { email: args[0] + '@example.test' });
     if (!client.isAuthenticated()) await client.auth.login(args[0], args[1]);
     const session = await window.__quillmarkAutomation.mainVaultSession();
     await session.attachAuthenticated();
     return true;`,
    [APP_USER, PASSWORD],
  );
}

async function createNodes(app, nodes) {
  return app.runAsync(
    `const session = await window.__quillmarkAutomation.mainVaultSession();
     const repository = session.getSnapshot().repository;
     const ids = {};
     for (const [label, type, parent, text] of args[0]) {
       const schema = type === 'folder' ? 'qm.folder.v1' : 'qm.plaintext.v1';
       const created = await repository.create({ label, metadata: { type, schema },
         parentNodeId: parent === null ? null : ids[parent], ...(type === 'folder' ? {} : { content: { text: text ?? label } }) });
       ids[label] = created.nodeId;
     }
     await repository.syncInBackground();
     return ids;`,
    [nodes],
  );
}

test('node menus and sharing in the real application', { timeout: 280_000 }, async (t) => {
  const onEnd = cleanupsOf(t);
  const keyring = await startKeyring();
  onEnd(() => keyring.stop());
  const authority = await startPolkitAuthority();
  onEnd(() => authority.stop());
  const env = { ...keyring.env, ...authority.env };

  let app = await openApp({ test: 'node-menus', env, keepHome: true });
  const home = app.home;
  const service = app.service;
  onEnd(() => removeHome(home));
  onEnd(() => app.close());
  const peer = startPeerAccount(service);
  onEnd(async () => peer.stop());
  await peer.ask({ op: 'register', username: PEER_USER });

  try {
    await signIn(app);
    await find(app, '.sidebar');
    const ids = await createNodes(app, [
      ['Projects', 'folder', null],
      ['x10 report', 'plain_text', 'Projects'],
      ['Budget', 'folder', 'Projects'],
      ['x2 report', 'plain_text', 'Projects'],
      ['Alpha note', 'plain_text', null],
      ['Trash me', 'plain_text', null],
      ['Vault codes', 'plain_text', null, VAULT_CODES_TEXT],
      ['Diary', 'plain_text', null],
      ['Plain note', 'plain_text', null],
    ]);
    await waitRows(app, 'the created rows', (names) => names.includes('Alpha note') && names.includes('Projects'));
    if (!(await rowNames(app)).includes('x2 report')) await click(app, '.tree-row', 'Projects');
    await waitRows(app, 'the open folder', (names) => names.includes('x2 report'));

    // ---- rename, move to, favourite and delete from a row's menu -----------------------------------------------
    const openNote = () =>
      app.run(`return [document.querySelector('.tree-row[aria-current="true"]')?.getAttribute('title') ?? null,
        document.querySelector('.note-host .note-title')?.value ?? null];`);
    const openBefore = await openNote();
    assert.notEqual(openBefore[0], 'Alpha note');
    await rightClick(app, '.tree-row', 'Alpha note');
    await app.screenshot('node-menu-light');
    await setTheme(app, 'dark');
    await app.screenshot('node-menu-dark');
    await setTheme(app, 'light');
    // The secondary click opened only the menu: the note itself did not open.
    assert.deepEqual(await openNote(), openBefore);
    await menuItem(app, 'Rename');
    await find(app, '#rename-title');
    await typeInto(app, '.name-dialog-field', 'Renamed note');
    await app.screenshot('rename-dialog');
    await dialogButton(app, 'Rename');
    await waitRows(app, 'the renamed row', (names) => names.includes('Renamed note'));
    await eventually('the rename at the service', async () =>
      (await serviceTree(app)).some((n) => n.label === 'Renamed note') ? true : undefined,
    );

    await rightClick(app, '.tree-row', 'Renamed note');
    await menuItem(app, 'Move to…');
    await find(app, '#move-to-title');
    await click(app, '.move-option', 'Projects');
    await app.screenshot('move-to-dialog');
    await dialogButton(app, 'Move');
    await eventually('the move at the service', async () =>
      (await serviceTree(app)).find((n) => n.label === 'Renamed note')?.parent === ids['Projects'] ? true : undefined,
    );

    await rightClick(app, '.tree-row', 'Renamed note');
    await menuItem(app, 'Add to Favorites');
    await eventually('the favourite at the service', async () => {
      const favorites = await app.runAsync(
        'return (await window.__quillmarkAutomation.getQuillmarkClient().favorites.getFavorites()).map((f) => f.id);',
      );
      return favorites.includes(ids['Alpha note']) ? true : undefined;
    });

    await rightClick(app, '.tree-row', 'Trash me');
    await menuItem(app, 'Delete');
    await find(app, '#delete-title');
    await app.screenshot('delete-dialog');
    await dialogButton(app, 'Delete');
    await waitRows(app, 'the deleted row gone', (names) => !names.includes('Trash me'));
    await eventually('the deletion at the service', async () =>
      (await serviceTree(app)).some((n) => n.label === 'Trash me') ? undefined : true,
    );

    // ---- Copy Link ---------------------------------------------------------------------------------------------
    await rightClick(app, '.tree-row', 'Renamed note');
    await menuItem(app, 'Copy Link');
    assert.equal(await eventually('the note link on the clipboard', async () => clipboard() || undefined),
      `quillmark://note/${ids['Alpha note']}`);

    // ---- the root menu and sorting ------------------------------------------------------------------------------
    await rightClick(app, '.tree-row', 'Projects');
    await menuItem(app, 'Sort contents…');
    await find(app, '#sort-contents-title');
    await app.screenshot('sort-dialog');
    await dialogButton(app, 'Sort');
    await find(app, '.sidebar-line span', 'Contents sorted');
    const projectChildren = (tree) =>
      tree.filter((n) => n.parent === ids['Projects']).map((n) => n.label);
    await eventually('the sorted order at the service', async () => {
      const order = await app.runAsync(
        `const nodes = await window.__quillmarkAutomation.getQuillmarkClient().nodes.getTree();
         return nodes.filter((n) => n.parentNodeId === args[0]).sort((a, b) => a.position - b.position).map((n) => n.label);`,
        [ids['Projects']],
      );
      return JSON.stringify(order) === JSON.stringify(['Budget', 'Renamed note', 'x2 report', 'x10 report']) ? true : undefined;
    });
    assert.ok(projectChildren(await serviceTree(app)).length === 4);
    await rightClick(app, '.tree-row', 'Projects');
    await menuItem(app, 'Sort contents…');
    await dialogButton(app, 'Sort');
    await find(app, '.sidebar-line span', 'Already in this order');

    await click(app, '.sidebar-line .link-button');
    await app.run(
      `const list = document.querySelector('.tree-list');
       const rect = list.getBoundingClientRect();
       list.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: rect.left + 20, clientY: rect.bottom - 10 }));`,
    );
    await find(app, '.context-menu');
    await app.screenshot('root-menu');
    await app.run("document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));");

    // ---- share a folder with the second account ---------------------------------------------------------------
    await rightClick(app, '.tree-row', 'Projects');
    await menuItem(app, 'Share…');
    await find(app, '#share-dialog-title');
    await typeInto(app, '.share-field input', PEER_USER);
    // The button is enabled once the page has the name: a click before that (a loaded machine) would do nothing.
    await click(app, '.share-submit:not(:disabled)', 'Share with user');
    await find(app, '.share-status', `Shared with ${PEER_USER} (5 nodes)`);
    await app.screenshot('share-dialog-light');
    await setTheme(app, 'dark');
    await app.screenshot('share-dialog-dark');
    await setTheme(app, 'light');
    const offered = await peer.ask({ op: 'pending' });
    assert.deepEqual(offered.map((s) => [s.label, s.sharer]), [['Projects', APP_USER]]);

    // ---- a public link with a password and 30 days --------------------------------------------------------------
    await click(app, '.share-tab', 'Public link');
    await click(app, '.share-check', 'Password protection');
    await typeInto(app, '.share-input', 'link pass 1');
    await click(app, '.share-check', 'Set expiry date');
    await typeInto(app, '.share-days input', '30');
    await app.screenshot('share-public-tab');
    await click(app, '.share-submit', 'Create public link');
    await find(app, '.share-status');
    await find(app, '.share-item');
    await click(app, '.share-item button[title="Copy link"]');
    await find(app, '.share-status', 'Link copied.');
    const address = clipboard();
    assert.match(address, /\/p\/[0-9a-f-]{36}#[A-Za-z0-9_-]{43}$/);
    const secret = address.split('#')[1];
    await click(app, '.share-item button[title="Show QR code"]');
    await find(app, '#share-qr-title');
    await app.screenshot('qr-dialog');
    await click(app, '.share-qr-dialog button', 'Close');
    const opened = await peer.ask({ op: 'openPublicLink', url: address, password: 'link pass 1' });
    assert.equal(opened.requiresPassword, true);
    assert.ok(opened.labels.includes('Projects'));
    const days = (Date.parse(opened.expiresAt) - Date.now()) / 86_400_000;
    assert.ok(days > 29 && days < 31, `the link expires in about 30 days, not ${days}`);
    assert.ok(!service.log().includes(secret), 'the link secret never reaches the service');
    await click(app, '.share-item button[title="Revoke"]');
    await find(app, '.share-status', 'Public link revoked.');
    await assert.rejects(peer.ask({ op: 'openPublicLink', url: address, password: 'link pass 1' }));
    await dialogButton(app, 'Close');

    // ---- a share from the second account: pending, accepted, its information, left ----------------------------
    const peerFolder = await peer.ask({ op: 'createFolder', label: 'From peer', notes: ['Peer note'] });
    await peer.ask({ op: 'share', nodeId: peerFolder, username: APP_USER });
    await click(app, 'button[title="Pending shares"]');
    await find(app, '.pending-label', 'From peer');
    assert.match(await app.run("return document.querySelector('.pending-meta').textContent;"), new RegExp(PEER_USER));
    await app.screenshot('pending-shares-dialog');
    await click(app, '.pending-item button[title="Accept"]');
    await find(app, '.share-hint', 'No pending shares — you’re all caught up.');
    await dialogButton(app, 'Close');
    await waitRows(app, 'the accepted share in the tree', (names) => names.includes('From peer'));
    assert.match(
      await app.run("return [...document.querySelectorAll('.tree-row')].find((r) => r.getAttribute('title') === 'From peer').textContent;"),
      new RegExp(`Shared by ${PEER_USER}`),
    );
    await rightClick(app, '.tree-row', 'From peer');
    await app.screenshot('received-node-menu');
    await menuItem(app, 'Share information');
    await find(app, '#share-info-title');
    await app.screenshot('share-info-dialog');
    await dialogButton(app, 'Remove share');
    await find(app, '#leave-share-title');
    await app.screenshot('leave-share-dialog');
    await click(app, '[aria-labelledby="leave-share-title"] button.btn-danger', 'Remove share');
    await waitRows(app, 'the left share gone', (names) => !names.includes('From peer') && !names.includes('Peer note'));
    await eventually('the left share gone from the vault', async () => {
      const labels = await app.runAsync(
        `const session = await window.__quillmarkAutomation.mainVaultSession();
         return (await session.getSnapshot().repository.getTreeNodes()).map((n) => n.label);`,
      );
      return labels.includes('From peer') || labels.includes('Peer note') ? undefined : true;
    });

    // ---- extra protection from the node menu --------------------------------------------------------------------
    await rightClick(app, '.tree-row', 'Vault codes');
    await app.screenshot('node-menu-extra-protect');
    await menuItem(app, 'Extra protect…');
    await find(app, '#extra-protection-title');
    await typeInto(app, '#extra-protection-password', NOTE_PASSWORD);
    await typeInto(app, '#extra-protection-confirm', 'locker pass 8');
    await click(app, '.protection-dialog button', 'Set protection');
    await find(app, '.protection-dialog .form-error', 'Passwords do not match.');
    await app.screenshot('extra-protect-dialog-mismatch');
    await typeInto(app, '#extra-protection-confirm', NOTE_PASSWORD);
    await click(app, '.protection-dialog button', 'Set protection');
    await dialogGone(app, '#extra-protection-title');
    await protectNote(app, 'Diary', DIARY_PASSWORD);
    await eventually('both notes protected at the service', async () => {
      const tree = await serviceTree(app);
      return ['Vault codes', 'Diary'].every((label) => {
        const metadata = tree.find((n) => n.label === label)?.metadata ?? {};
        return metadata.extraProtected === true && /^[0-9a-f]+$/.test(metadata.extraProtectionVerifier ?? '');
      }) || undefined;
    });

    // Opening asks for the note's password: a wrong one is refused, the right one opens it without remembering.
    await click(app, '.tree-row', 'Vault codes');
    await find(app, '#unlock-node-title');
    await typeInto(app, '#unlock-node-password', 'locker pass 8');
    await click(app, '.protection-dialog button', 'Unlock');
    await find(app, '.protection-dialog .form-error', 'Incorrect password.');
    await app.screenshot('unlock-dialog-wrong-password');
    await setTheme(app, 'dark');
    await app.screenshot('unlock-dialog-wrong-password-dark');
    await setTheme(app, 'light');
    await typeInto(app, '#unlock-node-password', NOTE_PASSWORD);
    await click(app, '.protection-remember input');
    await click(app, '.protection-dialog button', 'Unlock');
    await openedWithoutAsking(app, 'Vault codes', VAULT_CODES_TEXT, '#unlock-node-title');
    // Unlocked for now: it opens again without asking, until another note is unlocked and remembered.
    await openedWithoutAsking(app, 'Plain note', 'Plain note');
    await openedWithoutAsking(app, 'Vault codes', VAULT_CODES_TEXT);
    await click(app, '.tree-row', 'Diary');
    await find(app, '#unlock-node-title');
    await typeInto(app, '#unlock-node-password', DIARY_PASSWORD);
    assert.equal(await app.run("return document.querySelector('.protection-remember input').checked;"), true);
    await click(app, '.protection-dialog button', 'Unlock');
    await openedWithoutAsking(app, 'Diary', 'Diary', '#unlock-node-title');
    await click(app, '.tree-row', 'Vault codes');
    await find(app, '#unlock-node-title');
    await typeInto(app, '#unlock-node-password', NOTE_PASSWORD);
    await click(app, '.protection-dialog button', 'Unlock');
    await openedWithoutAsking(app, 'Vault codes', VAULT_CODES_TEXT, '#unlock-node-title');
    // Both remembered for the run: each opens without asking.
    await openedWithoutAsking(app, 'Plain note', 'Plain note');
    await openedWithoutAsking(app, 'Diary', 'Diary');
    await openedWithoutAsking(app, 'Vault codes', VAULT_CODES_TEXT);

    // Removing the protection asks for the password again.
    await rightClick(app, '.tree-row', 'Vault codes');
    await menuItem(app, 'Remove extra protection');
    await find(app, '#extra-protection-title', 'Remove extra protection');
    await typeInto(app, '#extra-protection-password', DIARY_PASSWORD);
    await click(app, '.protection-dialog button', 'Remove protection');
    await find(app, '.protection-dialog .form-error', 'Incorrect password.');
    await app.screenshot('remove-protection-wrong-password');
    await typeInto(app, '#extra-protection-password', NOTE_PASSWORD);
    await click(app, '.protection-dialog button', 'Remove protection');
    await dialogGone(app, '#extra-protection-title');
    await eventually('the protection gone at the service', async () => {
      const metadata = (await serviceTree(app)).find((n) => n.label === 'Vault codes')?.metadata ?? {};
      return PROTECTION_FIELDS.every((field) => !(field in metadata)) || undefined;
    });
    await openedWithoutAsking(app, 'Plain note', 'Plain note');
    await openedWithoutAsking(app, 'Vault codes', VAULT_CODES_TEXT);

    // The service only ever held a salt and a verifier: neither password, nor the note's text, is in its log or
    // in any of its files.
    const secrets = [NOTE_PASSWORD, DIARY_PASSWORD, 'locker pass 8', VAULT_CODES_TEXT];
    for (const secret of secrets) assert.ok(!service.log().includes(secret), `the stand-in's log holds "${secret}"`);
    assert.deepEqual(filesHolding(join(home, 'stand-in'), secrets), [], "the stand-in's files");

    // ---- after a restart the tree still shows every change ----------------------------------------------------
    await app.close();
    app = await openApp({ test: 'node-menus-restart', env, home });
    await app.waitFor('the workspace after the restart', "return document.querySelector('.tree-row') !== null;");
    const names = await rowNames(app);
    assert.ok(names.includes('Renamed note') && !names.includes('Trash me') && !names.includes('Alpha note'), names.join());
    assert.ok(!names.includes('From peer') && !names.includes('Peer note'), 'the left share stays gone');
    await app.screenshot('after-restart');
  } catch (error) {
    // What the window showed when the step failed.
    await app.screenshot('at-failure').catch(() => undefined);
    throw error;
  }
});
