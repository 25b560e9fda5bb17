// Settings, feedback and the welcome tree in the real application: a new account signed up through the screens
// gets the example tree; Settings opens from the menu bar's shortcut with each pane shown in light and dark; a
// storage clear reports what it freed; hide content and the system-password switch, and Deutsch, are kept after a
// restart; feedback reaches the stand-in with the Linux line; signing in again adds nothing to the tree.

import assert from 'node:assert/strict';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';

import {
  cleanupsOf,
  clearAndType,
  clickElement,
  desktopScreenshot,
  openApp,
  removeHome,
  screenshotFolder,
  serviceEnvironment,
  standInControl,
  startKeyring,
  startPolkitAuthority,
  startStandIn,
  typeIntoElement,
  waitForAuthStep,
  waitForSteadyWindow,
  x11,
} from './harness.mjs';

const EMAIL = 'settings.user@example.test';
const PASSWORD = 'Settings password 1234';
const WELCOME_ROWS = ['Welcome to Quillmark', 'Example Gallery', 'Plain Text Example', 'Customize the Tree', 'My Notes'];
const PANES = ['privacy', 'account', 'general', 'reminders', 'storage'];

const rowNames = (app) =>
  app.run("return [...document.querySelectorAll('.tree-list .tree-row-name')].map((name) => name.textContent);");

async function waitForWelcomeTree(app) {
  await app
    .waitFor(
      'the welcome tree',
      "return [...document.querySelectorAll('.tree-list .tree-row-name')].some((n) => n.textContent === 'My Notes');",
    )
    .catch(async (error) => {
      await app.screenshot('welcome-tree-missing');
      throw error;
    });
}

async function openSettings(app) {
  x11('pointer', 'Quillmark');
  x11('keys', '<Control>comma');
  await app.waitFor('the settings dialog', "return document.querySelector('.settings-dialog') !== null;").catch(async (error) => {
    await app.screenshot('settings-missing');
    throw error;
  });
  await app.waitFor('the privacy values', "return document.querySelector('#settings-remember') !== null;");
}

async function showPane(app, pane) {
  await app.run(`document.querySelector('.settings-sidebar__item.${pane}').click();`);
  await app.waitFor(`the ${pane} pane`, `return !document.querySelector('.settings-pane--${pane}').hidden;`);
  // Values are read when the dialog opens; give the pane a moment to show them.
  await new Promise((resolve) => setTimeout(resolve, 300));
}

async function closeDialog(app) {
  await app.run("document.querySelector('.settings-dialog__footer .btn-primary').click();");
  await app.waitFor('the dialog closed', "return document.querySelector('.settings-dialog') === null;");
}

const switchState = (app, id) => app.run('return document.getElementById(arguments[0])?.checked ?? null;', [id]);

async function signIn(app) {
  await waitForAuthStep(app, 'signin');
  await clearAndType(app, '#identifier', EMAIL);
  await clearAndType(app, '#password', PASSWORD);
  await clickElement(app, '.auth-step[data-step="signin"] .auth-button--primary');
  await app.waitFor('the workspace', "return document.querySelector('.app:not(.app--login) .tree-list') !== null;");
}

test('settings, feedback and the welcome tree of a new account', async (t) => {
  const onEnd = cleanupsOf(t);
  const keyring = await startKeyring();
  onEnd(() => keyring.stop());
  const authority = await startPolkitAuthority();
  onEnd(() => authority.stop());
  const home = mkdtempSync(join(tmpdir(), 'qm-e2e-settings-'));
  onEnd(() => removeHome(home));
  const service = await startStandIn(join(home, 'stand-in'));
  onEnd(async () => service.stop());
  const env = { ...serviceEnvironment(service), ...keyring.env, ...authority.env };

  // 1. Sign up through the screens: the new account's workspace shows the welcome tree.
  let app = await openApp({ test: 'settings', standIn: false, home, keepHome: true, env });
  onEnd(() => app.close());
  await waitForAuthStep(app, 'signin');
  await waitForSteadyWindow(app);
  await app.screenshot('sign-in');
  await clickElement(app, '.auth-switch .auth-link');
  await waitForAuthStep(app, 'signup').catch(async (error) => {
    await app.screenshot('sign-up-missing');
    throw error;
  });
  await clearAndType(app, '#signup-email', EMAIL);
  await clearAndType(app, '#signup-password', PASSWORD);
  await clearAndType(app, '#signup-confirm', PASSWORD);
  await app.run("document.querySelectorAll('.auth-check input')[0].click(); document.querySelectorAll('.auth-check input')[1].click();");
  await clickElement(app, '.auth-step[data-step="signup"] .auth-button--primary');
  const afterSignUp = await app.waitFor(
    'the workspace or the sign-in step',
    "return document.querySelector('.app:not(.app--login)') !== null ? 'workspace' : document.querySelector('.auth-step[data-step=\"signin\"]') !== null ? 'signin' : false;",
  );
  if (afterSignUp === 'signin') await signIn(app);
  await waitForWelcomeTree(app);
  assert.deepEqual((await rowNames(app)).slice(0, 5), WELCOME_ROWS);
  await app.screenshot('welcome-tree');
  const gallery = await app.runAsync(
    `const client = window.__quillmarkAutomation.getQuillmarkClient();
     const nodes = await client.nodes.getTree();
     const top = nodes.filter((node) => node.parentNodeId === null && node.metadata.purpose === undefined);
     const gallery = top.find((node) => node.metadata.type === 'gallery');
     const files = await client.attachments.listAttachments(gallery.nodeId);
     return { top: top.length, photos: files.length };`,
  );
  assert.deepEqual(gallery, { top: 5, photos: 8 });
  await app.run(`[...document.querySelectorAll('.tree-list .tree-row')].find((row) => row.textContent.includes('Welcome to Quillmark')).click();`);
  await app.waitFor('the welcome note', "return document.querySelector('.qm-rich-text')?.textContent.includes('Try this now') ?? false;");
  await app.screenshot('welcome-note');
  await app.run(`[...document.querySelectorAll('.tree-list .tree-row')].find((row) => row.textContent.includes('Example Gallery')).click();`);
  await app.waitFor('the gallery with eight photos', "return document.querySelectorAll('.gallery-grid > li').length === 8;");
  await app
    .waitFor(
      'the photos shown',
      "const images = [...document.querySelectorAll('.gallery-grid img')]; return images.length === 8 && images.every((image) => image.complete && image.naturalWidth > 0);",
    )
    .catch(() => undefined);
  await app.screenshot('welcome-gallery');

  // 2. Settings from the menu bar's shortcut, every pane in light and in dark.
  await openSettings(app);
  for (const pane of PANES) {
    await showPane(app, pane);
    await app.screenshot(`settings-${pane}-light`);
  }
  await closeDialog(app);
  await app.run("[...document.querySelectorAll('button.icon-button')].find((b) => b.title === 'Switch to dark appearance').click();");
  await app.waitFor('the dark theme', "return document.documentElement.dataset.theme === 'dark';");
  await openSettings(app);
  for (const pane of PANES) {
    await showPane(app, pane);
    await app.screenshot(`settings-${pane}-dark`);
  }

  // 3. A storage clear: the opened welcome note is saved on this computer; clearing reports it.
  await showPane(app, 'storage');
  await app.waitFor(
    'the saved notes size',
    "return !/Checking/.test(document.querySelector('.settings-storage--notes .settings-row__description').textContent);",
  );
  await app.run("document.querySelector('.settings-storage--notes .settings-button').click();");
  await app.run("document.querySelector('.settings-storage--notes .settings-button--danger').click();");
  const status = await app.waitFor('the storage status', "return document.querySelector('.settings-status')?.textContent ?? null;");
  assert.match(status, /^Cleared \d+ notes? \(/);
  await app.screenshot('settings-storage-cleared');

  // 4. Privacy: hide content off, the system password on.
  await showPane(app, 'privacy');
  assert.equal(await switchState(app, 'settings-hide-content'), true);
  await app.run("document.getElementById('settings-hide-content').click();");
  await app.waitFor('hide content off', "return document.getElementById('settings-hide-content').checked === false;");
  await app.run("document.getElementById('settings-touch-id').click();");
  await app.waitFor('the system password on', "return document.getElementById('settings-touch-id').checked === true;");
  await app.screenshot('settings-privacy-changed');

  // 5. Deutsch: stored in the account, then the interface switches.
  await showPane(app, 'general');
  await app.run(`const select = document.getElementById('settings-language');
    select.value = 'de'; select.dispatchEvent(new Event('change', { bubbles: true }));`);
  await app.waitFor('the German texts', "return document.getElementById('settings-title')?.textContent === 'Einstellungen';");
  await app.screenshot('settings-general-deutsch');
  await closeDialog(app);

  // 6. Feedback from the Help menu: the last menu, its second item.
  x11('pointer', 'Quillmark');
  x11('keys', 'F10', 'Left', 'Down', 'Down', 'Return');
  await app.waitFor('the feedback dialog', "return document.querySelector('.feedback-dialog textarea') !== null;").catch(async (error) => {
    await desktopScreenshot(screenshotFolder('settings-desktop'), 'feedback-missing', 'Quillmark');
    throw error;
  });
  await typeIntoElement(app, '.feedback-dialog textarea', 'The welcome photos are lovely.');
  await app.screenshot('feedback-form');
  await clickElement(app, '.feedback-dialog button[type="submit"]');
  await app.waitFor('the thank-you view', "return document.querySelector('.feedback-dialog textarea') === null;");
  await app.screenshot('feedback-sent');
  const reports = await standInControl(service, 'issue-reports', {});
  const report = (reports.reports ?? reports).at(-1);
  assert.equal(report.summary, 'The welcome photos are lovely.');
  assert.match(report.description, /^The welcome photos are lovely\.\n\n— Quillmark for Linux \S+, Linux \S+$/);
  await app.run("document.querySelector('.feedback-dialog .btn-primary').click();");

  // 7. A restart: the offline notes open in German with the device settings kept; then signing out and in again
  // adds nothing to the tree.
  await app.close();
  app = await openApp({ test: 'settings-restart', standIn: false, home, keepHome: true, env });
  const opened = await app.waitFor(
    'the workspace or the sign-in step',
    "return document.querySelector('.app:not(.app--login) .tree-list') !== null ? 'workspace' : document.querySelector('.auth-step[data-step=\"signin\"]') !== null ? 'signin' : false;",
  );
  if (opened === 'signin') await signIn(app);
  assert.equal(await app.run('return document.documentElement.lang;'), 'de');
  await openSettings(app);
  assert.equal(await app.run("return document.getElementById('settings-title').textContent;"), 'Einstellungen');
  assert.equal(await switchState(app, 'settings-hide-content'), false);
  assert.equal(await switchState(app, 'settings-touch-id'), true);
  await app.screenshot('settings-after-restart');
  await closeDialog(app);

  // Signed out while the notes opened offline: signing in again from the sidebar's sync line.
  await app.run("document.querySelector('.sidebar-foot .sync-status .link-button').click();");
  await app.waitFor('the sign-in overlay', "return document.querySelector('.signin-overlay #identifier') !== null;");
  await clearAndType(app, '.signin-overlay #identifier', EMAIL);
  await clearAndType(app, '.signin-overlay #password', PASSWORD);
  await clickElement(app, '.signin-overlay .auth-step[data-step="signin"] .auth-button--primary');
  await app.waitFor('the overlay gone', "return document.querySelector('.signin-overlay') === null;");
  await app.waitFor('the sync', "return window.__quillmarkAutomation.getQuillmarkClient().isAuthenticated();");
  await waitForWelcomeTree(app);
  const topAgain = await app.runAsync(
    `const nodes = await window.__quillmarkAutomation.getQuillmarkClient().nodes.getTree();
     return nodes.filter((node) => node.parentNodeId === null && node.metadata.purpose === undefined).map((node) => node.label);`,
  );
  assert.deepEqual([...topAgain].sort(), [...WELCOME_ROWS].sort());
  assert.deepEqual((await rowNames(app)).filter((name) => WELCOME_ROWS.includes(name)), WELCOME_ROWS);
  await app.screenshot('workspace-after-second-sign-in');
});
