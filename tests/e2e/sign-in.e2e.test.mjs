// The front end's service client inside the running application, reaching the stand-in note service only through
// the host's HTTP bridge: it registers an account, signs out, signs in again and finds its cookie session. The page
// itself may fetch nothing but its own origin, so every request the stand-in answers came through the bridge.
//
//   QM_APP=/path/to/quillmark QM_STANDIN=test-service/dist/src/main.js node --test tests/e2e/
//
// The application must be a development build (QM_DEV_SERVICE_OVERRIDES), which takes the stand-in's origin and
// throw-away authority from its environment.

import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { openApp } from './harness.mjs';

let app;

before(async () => {
  app = await openApp({ test: 'sign-in-client' });
});

after(() => app?.close());

test('the service client registers and signs in against the stand-in through the HTTP bridge', async () => {
  const { service } = app;
  const outcome = await app.send('POST', '/execute/async', {
    script: `
      const [username, password, done] = arguments;
      (async () => {
        const client = window.__quillmarkAutomation.getQuillmarkClient();
        const registered = await client.auth.register(username, password, { email: username + '@example.test' });
        await client.auth.logout();
        const signedOut = await client.auth.checkSessionFromCookie();
        const signedIn = await client.auth.login(username, password);
        const cookie = await client.auth.checkSessionFromCookie({ throwOnError: true });
        let direct = 'refused';
        try {
          await fetch(${JSON.stringify(service.origin)} + '/api/health');
          direct = 'reached';
        } catch {}
        return {
          apiBaseUrl: client.getConfig().apiBaseUrl,
          registered: registered.userId,
          signedIn: signedIn.userId,
          username: signedIn.username,
          signedOutValid: signedOut.valid,
          cookieValid: cookie.valid,
          cookieUser: cookie.userId,
          keys: client.getSession()?.kMaster?.length,
          direct,
        };
      })().then((value) => done({ ok: true, value }), (error) => done({ ok: false, error: String(error?.stack ?? error) }));`,
    args: ['e2e_user', 'correct horse battery staple'],
  });

  assert.ok(outcome.ok, outcome.error);
  await app.screenshot('signed-in');
  const result = outcome.value;
  assert.equal(result.apiBaseUrl, `${service.origin}/api`, 'the page talks to the service the host reaches');
  assert.equal(result.username, 'e2e_user');
  assert.equal(result.signedIn, result.registered);
  assert.equal(result.signedOutValid, false, 'signing out ended the cookie session');
  assert.equal(result.cookieValid, true, 'the bridge keeps the session cookie');
  assert.equal(result.cookieUser, result.registered);
  assert.equal(result.keys, 32, 'the session holds the derived keys');
  assert.equal(result.direct, 'refused', 'the page itself cannot reach the service');
  for (const route of ['POST /users 201', 'POST /users/login 200', 'GET /users/session 200']) {
    assert.ok(service.log().includes(route), `the stand-in answered ${route}; its log:\n${service.log()}`);
  }
});
