// The sign-in screens in the running application against the stand-in, as a user goes through them: create an
// account, confirm the address, sign in (a wrong password first), the workspace, sign out; then a provider
// account: cancel a pending provider window with Escape, create an account for a new identity with a passphrase,
// sign out, and unlock it again, a wrong passphrase first. Each step is saved as a screenshot, light and dark.

import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { request } from 'node:https';
import { after, before, test } from 'node:test';

import {
  clickElement,
  desktopScreenshot,
  screenshotFolder,
  X11_TOOL,
  openApp,
  signInThroughScreen,
  signOutThroughWorkspace,
  standInControl,
  startKeyring,
  typeIntoElement,
  waitForAuthStep,
  waitForSteadyWindow,
  fillElement,
} from './harness.mjs';

let app;
let keyring;

before(async () => {
  keyring = await startKeyring();
  app = await openApp({ test: 'sign-in-screens', env: keyring.env });
});

after(async () => {
  await app?.close();
  await keyring?.stop();
});

const EMAIL = 'screen.user@example.test';
const PASSWORD = 'Correct horse 42 battery';
const PASSPHRASE = 'a long passphrase of mine';

// Saves the window in the light appearance and, where the step has one, the dark.
async function shoot(name, { dark = true } = {}) {
  await waitForSteadyWindow(app);
  await app.run("document.documentElement.dataset.theme = 'light';");
  await app.screenshot(`${name}-light`);
  if (!dark) return;
  await app.run("document.documentElement.dataset.theme = 'dark';");
  await app.screenshot(`${name}-dark`);
  await app.run("document.documentElement.dataset.theme = 'light';");
}

const text = (css) => app.run('return document.querySelector(arguments[0])?.textContent ?? null;', [css]);
const errorLine = () => text('.signin .auth-error');

function verifyAddress(token) {
  const { service } = app;
  return new Promise((resolve, reject) => {
    const call = request(`${service.origin}/api/users/verify-email/${token}`, { ca: readFileSync(service.caFile) }, (answer) => {
      answer.resume();
      answer.on('end', () => (answer.statusCode === 200 ? resolve() : reject(new Error(`verify: ${answer.statusCode}`))));
    });
    call.on('error', reject);
    call.end();
  });
}

// Waits until the shake animation ran on the element (its class is set while it plays).
const shaken = (css) => app.waitFor('the shake', 'return document.querySelector(arguments[0])?.classList.contains("auth-shake");', [css]);

test('create an account, confirm the address, sign in after a wrong password, sign out', async () => {
  await standInControl(app.service, 'require-email-verification', { on: true });
  await waitForAuthStep(app, 'signin');
  assert.equal(await text('.auth-head h1'), 'Sign in to Quillmark');
  await shoot('sign-in');

  await clickElement(app, '.auth-switch .auth-link');
  await waitForAuthStep(app, 'signup');
  await typeIntoElement(app, '#signup-email', EMAIL);
  await typeIntoElement(app, '#signup-password', 'eleven char');
  await typeIntoElement(app, '#signup-confirm', 'eleven char');
  for (const box of await app.run("return [...document.querySelectorAll('.auth-check input')].slice(0, 2).map((b) => b.id || null);")) {
    assert.equal(box, null);
  }
  await app.run("document.querySelectorAll('.auth-check input')[0].click(); document.querySelectorAll('.auth-check input')[1].click();");
  await clickElement(app, '.auth-step[data-step="signup"] .auth-button--primary');
  assert.equal(await errorLine(), 'Password must be at least 12 characters.');
  assert.doesNotMatch(app.service.log(), /POST \/users /, 'the short password sent nothing');
  await shoot('sign-up-too-short');

  await fillElement(app, '#signup-password', PASSWORD);
  await fillElement(app, '#signup-confirm', PASSWORD);
  await shoot('sign-up-filled');
  await clickElement(app, '.auth-step[data-step="signup"] .auth-button--primary');
  await waitForAuthStep(app, 'verify');
  assert.equal(await text('.auth-subtitle strong'), EMAIL, 'the address shows in bold');
  await shoot('verify');

  const { token } = await standInControl(app.service, 'verification-token', { username: 'screenuser' });
  await verifyAddress(token);
  await clickElement(app, '.auth-step[data-step="verify"] .auth-button--primary');
  await waitForAuthStep(app, 'signin');
  assert.equal(await app.run("return document.getElementById('identifier').value;"), EMAIL, 'prefilled');

  await typeIntoElement(app, '#password', 'not the password at all');
  await clickElement(app, '.auth-step[data-step="signin"] .auth-button--primary');
  await app.waitFor('the mismatch text', 'return document.querySelector(".signin .auth-error") !== null;');
  assert.equal(await errorLine(), 'That email/username and password don’t match. Try again.');
  await shaken('.auth-step[data-step="signin"] .auth-group');
  await shoot('wrong-password');

  await signInThroughScreen(app, { identifier: EMAIL, password: PASSWORD });
  const width = await app.waitFor('the workspace layout', 'return window.innerWidth === 1040 ? window.innerWidth : false;');
  assert.equal(width, 1040);
  await shoot('workspace');
  // The page's own picture leaves the translucent parts black; the desktop shows what the user sees.
  if (X11_TOOL) await desktopScreenshot(screenshotFolder('sign-in-screens-desktop'), 'workspace');

  await signOutThroughWorkspace(app);
  assert.equal(await app.run("return document.querySelector('.app').classList.contains('app--login');"), true);
  await app.waitFor('the sign-in layout', 'return window.innerWidth === 440;');
  await shoot('signed-out', { dark: false });
});

test('a provider account: Escape cancels the window, a new identity creates an account, then unlocks', async () => {
  // Without an approved identity the provider's window waits for its form; Escape closes it.
  await standInControl(app.service, 'web-sign-in-identity', { email: null });
  await app.waitFor('the provider buttons', 'return document.querySelector(".auth-provider--google") !== null;');
  assert.deepEqual(
    await app.run("return [...document.querySelectorAll('.auth-provider')].map((b) => b.textContent);"),
    ['Sign in with Apple', 'Sign in with Google'],
  );
  await clickElement(app, '.auth-provider--apple');
  await waitForAuthStep(app, 'waiting');
  await shoot('provider-waiting');
  await app.send('POST', '/actions', {
    actions: [{ type: 'key', id: 'keyboard', actions: [{ type: 'keyDown', value: '\uE00C' }, { type: 'keyUp', value: '\uE00C' }] }],
  });
  await waitForAuthStep(app, 'signin');

  await standInControl(app.service, 'web-sign-in-identity', { email: 'provider.screen@example.test' });
  await clickElement(app, '.auth-provider--google');
  await waitForAuthStep(app, 'decide');
  assert.equal(await text('.auth-head h1'), 'Google isn’t connected yet');
  await shoot('provider-decide');
  await clickElement(app, '.auth-step[data-step="decide"] .auth-button--plain');
  await waitForAuthStep(app, 'create');
  await app.waitFor('the suggested username', "return document.getElementById('provider-username').value === 'providerscreen';");
  await typeIntoElement(app, '#provider-new-passphrase', PASSPHRASE);
  await typeIntoElement(app, '#provider-confirm-passphrase', PASSPHRASE);
  await app.run("document.querySelectorAll('.auth-check input')[0].click(); document.querySelectorAll('.auth-check input')[1].click();");
  await shoot('provider-create');
  await clickElement(app, '.auth-step[data-step="create"] .auth-button--primary');
  await app.waitFor('the workspace', "return document.querySelector('.app:not(.app--login)') !== null;");
  await signOutThroughWorkspace(app);

  await app.waitFor('the provider buttons', 'return document.querySelector(".auth-provider--google") !== null;');
  await clickElement(app, '.auth-provider--google');
  await waitForAuthStep(app, 'unlock');
  await shoot('provider-unlock');
  await typeIntoElement(app, '#provider-passphrase', 'not my passphrase at all');
  await clickElement(app, '.auth-step[data-step="unlock"] .auth-button--primary');
  await app.waitFor('the wrong-passphrase text', 'return document.querySelector(".signin .auth-error") !== null;');
  assert.equal(await errorLine(), 'That passphrase isn’t right. Try again.');
  await shaken('.auth-step[data-step="unlock"] .auth-group');
  await shoot('provider-wrong-passphrase');
  await fillElement(app, '#provider-passphrase', PASSPHRASE);
  await clickElement(app, '.auth-step[data-step="unlock"] .auth-button--primary');
  await app.waitFor('the workspace', "return document.querySelector('.app:not(.app--login)') !== null;");
  assert.equal(app.service.log().match(/POST \/oauth\/login 200/g)?.length, 1);
  await shoot('provider-workspace', { dark: false });
});

test('the sign-in and sign-up forms in German, French and Spanish', async () => {
  await signOutThroughWorkspace(app);
  for (const language of ['de', 'fr', 'es']) {
    // The language chosen earlier on this computer is the one the page starts in.
    await app.run('localStorage.setItem("quillmark.mac.account-language", arguments[0]); location.reload();', [language]);
    await app.waitFor(
      `the sign-in screen in ${language}`,
      'return document.documentElement.lang === arguments[0] && document.querySelector(".auth-provider") !== null;',
      [language],
    );
    await waitForAuthStep(app, 'signin');
    assert.notEqual(await text('.auth-head h1'), 'Sign in to Quillmark');
    await shoot(`${language}-sign-in`, { dark: false });
    await clickElement(app, '.auth-switch .auth-link');
    await waitForAuthStep(app, 'signup');
    await shoot(`${language}-sign-up`, { dark: false });
  }
});
