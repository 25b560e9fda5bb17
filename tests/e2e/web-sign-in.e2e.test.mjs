// Signing in with a provider account in the running application: the page's flow opens the host's sign-in window
// at the stand-in's provider (a development build accepts it and trusts its authority in that window only), the
// service's redirect closes the window and hands back the code. With an identity approved in advance the window
// finishes by itself; without one it shows the provider's form until the page cancels it.

import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { desktopScreenshot, eventually, openApp, screenshotFolder, standInControl, X11_TOOL } from './harness.mjs';

let app;

before(async () => {
  app = await openApp({ test: 'web-sign-in' });
});

after(() => app?.close());

const PASSPHRASE = 'a long enough passphrase';

// Runs one flow action in the page; the flow lives in a page global between calls.
async function flow(action, ...args) {
  return app.runAsync(
    `const [action, flowArgs] = args;
     const automation = window.__quillmarkAutomation;
     if (action === 'new') window.__flow = await automation.webSignInFlow(flowArgs[0]);
     else if (action !== 'state') await window.__flow[action](...flowArgs);
     const client = automation.getQuillmarkClient();
     return { ...window.__flow.store.getSnapshot(), session: client.getSession()?.authMethod ?? null,
       username: client.getSession()?.username ?? null };`,
    [action, args],
  );
}

test('a new provider identity creates an account, and after sign-out unlocks it with its passphrase', async () => {
  await standInControl(app.service, 'web-sign-in-identity', { email: 'provider-e2e@example.test' });
  await flow('new', false);
  await flow('loadProviders');
  const decided = await flow('start', 'google');
  assert.equal(decided.stage, 'decide', JSON.stringify(decided));
  assert.equal(decided.email, 'provider-e2e@example.test');
  assert.equal(decided.emailExists, false);

  await flow('chooseCreate');
  const created = await flow('register', 'provider_e2e', PASSPHRASE, { tosAccepted: true, privacyPolicyAccepted: true });
  assert.equal(created.error, null);
  assert.equal(created.session, 'oauth');
  assert.equal(created.username, 'provider_e2e');
  await app.runAsync('await window.__quillmarkAutomation.getQuillmarkClient().auth.logout();');

  await flow('new', false);
  assert.equal((await flow('start', 'google')).stage, 'unlock');
  const wrong = await flow('unlock', 'not the passphrase at all');
  assert.equal(wrong.error, 'Invalid encryption passphrase');
  assert.equal(wrong.session, null);
  const unlocked = await flow('unlock', PASSPHRASE);
  assert.equal(unlocked.error, null);
  assert.equal(unlocked.session, 'oauth');

  const log = app.service.log();
  assert.equal(log.match(/POST \/oauth\/login 200/g)?.length, 1, log);
  assert.match(log, /GET \/users\/me\/key-data 200/);
  assert.match(log, /POST \/oauth\/register 201/);
});

test('the sign-in window shows the provider until the page cancels it', async () => {
  await standInControl(app.service, 'web-sign-in-identity', { email: null });
  const pagesShown = () => app.service.log().match(/GET \/provider\/ 200/g)?.length ?? 0;
  const before = pagesShown();
  await flow('new', false);
  // Not awaited: the flow waits for the window.
  void app.runAsync(`window.__flow.start('apple'); return true;`);
  await eventually('the waiting flow', async () => ((await flow('state')).canCancel ? true : undefined));
  await eventually('the provider page', async () => (pagesShown() > before ? true : undefined));
  // The page paints a moment after it arrives.
  await new Promise((resolve) => setTimeout(resolve, 1500));
  if (X11_TOOL) await desktopScreenshot(screenshotFolder('web-sign-in-window'), 'provider-window');
  const cancelled = await flow('cancel');
  assert.equal(cancelled.stage, 'choose');
  assert.equal(cancelled.canCancel, false);
  assert.equal(cancelled.error, null);
  // A new sign-in is accepted at once.
  await standInControl(app.service, 'web-sign-in-identity', { email: 'provider-e2e@example.test' });
  await flow('new', false);
  assert.equal((await flow('start', 'google')).stage, 'unlock');
});
