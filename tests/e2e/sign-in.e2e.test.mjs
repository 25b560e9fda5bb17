// The front end's service client inside the running application, reaching the stand-in note service only through
// the host's HTTP bridge: it registers an account, signs out, signs in again and finds its cookie session. The page
// itself may fetch nothing but its own origin, so every request the stand-in answers came through the bridge.
//
//   QM_APP=/path/to/quillmark QM_STANDIN=test-service/dist/src/main.js node --test tests/e2e/
//
// The application must be a development build (QM_DEV_SERVICE_OVERRIDES), which takes the stand-in's origin and
// throw-away authority from its environment.

import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';

import { APP, APP_CAPABILITIES, eventually, homeDirectories, startDriver, stopDriver } from './harness.mjs';

const STANDIN = process.env.QM_STANDIN;

let home;
let standIn;
let standInLog = '';
let started;

// Starts the stand-in on a free port with cheap key derivation; resolves with its origin and authority file.
function startStandIn(dataDir) {
  const child = spawn(
    process.execPath,
    [STANDIN, '--port', '0', '--data-dir', dataDir, '--ca-file', join(dataDir, 'ca.pem'), '--argon2-memory', '1024',
      '--argon2-iterations', '1'],
    { stdio: ['ignore', 'pipe', 'pipe'] },
  );
  standIn = child;
  child.stderr.on('data', (chunk) => (standInLog += chunk));
  return new Promise((resolve, reject) => {
    let output = '';
    child.once('exit', (code) => reject(new Error(`the stand-in ended (${code}): ${standInLog}`)));
    child.stdout.on('data', (chunk) => {
      output += chunk;
      if (!/^ready$/m.test(output)) return;
      const field = (name) => new RegExp(`^${name}=(.*)$`, 'm').exec(output)?.[1];
      resolve({ origin: field('origin'), caFile: field('ca_file') });
    });
  });
}

before(async () => {
  assert.ok(APP, 'QM_APP names the quillmark executable');
  assert.ok(STANDIN && existsSync(STANDIN), `QM_STANDIN names the built stand-in service (${STANDIN})`);
  home = mkdtempSync(join(tmpdir(), 'qm-e2e-sign-in-'));
  const service = await startStandIn(join(home, 'stand-in'));
  started = await startDriver({
    ...homeDirectories(home),
    QUILLMARK_DEV_SERVICE_ORIGIN: service.origin,
    QUILLMARK_DEV_EXTRA_CA_FILE: service.caFile,
  });
  started.service = service;
});

after(() => {
  stopDriver(started);
  standIn?.kill('SIGTERM');
  if (home) rmSync(home, { recursive: true, force: true });
});

test('the service client registers and signs in against the stand-in through the HTTP bridge', async () => {
  const { driver, service } = started;
  const session = await driver.send('POST', '/session', { capabilities: APP_CAPABILITIES });
  const id = session.sessionId;
  await driver.send('POST', `/session/${id}/timeouts`, { script: 120_000 });
  await eventually('the page', async () => ((await driver.send('GET', `/session/${id}/title`)) ? true : undefined));

  const outcome = await driver.send('POST', `/session/${id}/execute/async`, {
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
    assert.ok(standInLog.includes(route), `the stand-in answered ${route}; its log:\n${standInLog}`);
  }
});
