// Signing in to sync while working offline: the offline notes open without a service session (it was revoked),
// the workspace offers "Sign in to sync", and the sign-in screen shows over the workspace without resizing the
// window; "Keep working offline" closes it, and signing in there closes it and resumes syncing.

import assert from 'node:assert/strict';
import { test } from 'node:test';

import {
  clickElement,
  fillElement,
  openApp,
  removeHome,
  signInThroughScreen,
  standInControl,
  startKeyring,
  startPolkitAuthority,
} from './harness.mjs';

const USERNAME = 'overlay_user';
const PASSWORD = 'Correct horse 42 battery';
const OVERLAY_STEP = '.signin-overlay .auth-step[data-step="signin"]';
const SIGN_IN_TO_SYNC = 'button[aria-label="Sign in to sync"]';

test('an offline user signs in to sync from the screen over the workspace', async (t) => {
  const keyring = await startKeyring();
  t.after(() => keyring.stop());
  const authority = await startPolkitAuthority();
  t.after(() => authority.stop());
  const env = { ...keyring.env, ...authority.env };

  // A first run signs in (which makes the offline notes); then the account's sessions are revoked.
  const first = await openApp({ test: 'sign-in-overlay-setup', env, keepHome: true });
  t.after(() => removeHome(first.home));
  try {
    await first.runAsync(
      `const client = window.__quillmarkAutomation.getQuillmarkClient();
       await client.auth.register(args[0], args[1], {});
       await client.auth.logout();`,
      [USERNAME, PASSWORD],
    );
    await signInThroughScreen(first, { identifier: USERNAME, password: PASSWORD });
    assert.equal((await standInControl(first.service, 'revoke-sessions', { username: USERNAME })).count, 1);
  } finally {
    await first.close();
  }

  const app = await openApp({ test: 'sign-in-overlay', env, home: first.home });
  try {
    await app.waitFor('the offline workspace', `return document.querySelector('${SIGN_IN_TO_SYNC}') !== null;`);
    await clickElement(app, SIGN_IN_TO_SYNC);
    await app.waitFor('the screen over the workspace', `return document.querySelector('${OVERLAY_STEP}') !== null;`);
    const shown = await app.run(
      `return { title: document.querySelector('.signin-overlay h1').textContent, width: window.innerWidth,
        links: [...document.querySelectorAll('.signin-overlay .auth-links button')].map((b) => b.textContent) };`,
    );
    assert.deepEqual(shown, { title: 'Sign in to sync', width: 1040, links: ['Keep working offline'] });
    await app.run("document.documentElement.dataset.theme = 'light';");
    await app.screenshot('overlay-light');
    await app.run("document.documentElement.dataset.theme = 'dark';");
    await app.screenshot('overlay-dark');
    await app.run("document.documentElement.dataset.theme = 'light';");

    await clickElement(app, '.signin-overlay .auth-links .auth-link');
    await app.waitFor('the overlay closed', "return document.querySelector('.signin-overlay') === null;");

    await clickElement(app, SIGN_IN_TO_SYNC);
    await app.waitFor('the screen over the workspace', `return document.querySelector('${OVERLAY_STEP}') !== null;`);
    await fillElement(app, '.signin-overlay #identifier', USERNAME);
    await fillElement(app, '.signin-overlay #password', PASSWORD);
    await clickElement(app, '.signin-overlay .auth-button--primary');
    await app.waitFor('signed in again', `return document.querySelector('.signin-overlay') === null &&
      document.querySelector('${SIGN_IN_TO_SYNC}') === null;`);
    assert.equal(await app.run('return window.innerWidth;'), 1040, 'the window kept the workspace layout');
    await app.screenshot('synced');
  } finally {
    await app.close();
  }
});
