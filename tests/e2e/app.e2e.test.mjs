// Drives the real application through WebKitWebDriver: start it, read the title, call a command from the page, and
// quit it through the quit flow. Run under Xvfb with a D-Bus session (scripts/test.sh does, through CTest).
//
//   QM_APP=/path/to/quillmark [QM_WEBDRIVER=WebKitWebDriver] node --test tests/e2e/

import assert from 'node:assert/strict';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';

import {
  APP,
  APP_CAPABILITIES,
  applicationProcesses,
  eventually,
  homeDirectories,
  removeHome,
  startDriver,
  stopDriver,
} from './harness.mjs';

let home;
let started;
let driver;

before(async () => {
  assert.ok(APP, 'QM_APP names the quillmark executable');
  home = mkdtempSync(join(tmpdir(), 'qm-e2e-'));
  // The application's directories go to the throw-away home.
  started = await startDriver(homeDirectories(home));
  driver = started.driver;
});

after(async () => {
  stopDriver(started);
  if (home) await removeHome(home);
});

test('the application starts, answers a command from its page and quits through the quit flow', async () => {
  const capabilities = APP_CAPABILITIES;
  const session = await driver.send('POST', '/session', { capabilities });
  const id = session.sessionId;
  assert.equal(session.capabilities.browserName, 'quillmark');
  const [pid] = applicationProcesses(started.process.pid);
  assert.ok(pid, 'the driver started the application');

  const title = await eventually('the page title', async () => {
    const value = await driver.send('GET', `/session/${id}/title`);
    return value === '' ? undefined : value;
  });
  assert.equal(title, 'Quillmark');
  assert.match(await driver.send('GET', `/session/${id}/url`), /^quillmark-app:\/\/localhost\//);

  // A command called from the page over the bridge, as the front end calls it.
  const run = (script, args = []) => driver.send('POST', `/session/${id}/execute/async`, { script, args });
  const callScript = `
    const [name, done] = [arguments[0], arguments[arguments.length - 1]];
    const init = { method: 'POST', body: '{}', headers: { 'Content-Type': 'application/json' } };
    fetch('/__ipc/' + encodeURIComponent(name), init)
      .then(async (response) => done({ status: response.status, body: await response.json() }))
      .catch((error) => done(String(error)));`;
  assert.deepEqual(await run(callScript, ['device_prefs_get_require_touch_id']), { status: 200, body: false });

  // The policy the application sends with its page, as a header and as the page's own meta element: one policy,
  // closing what default-src does not (base, forms, plug-ins, framing), naming no scheme that nothing serves.
  const policy = await run(`
    const done = arguments[arguments.length - 1];
    const meta = document.querySelector('meta[http-equiv="Content-Security-Policy"]')?.content ?? null;
    fetch('/index.html').then((response) => done({ header: response.headers.get('content-security-policy'), meta }),
      (error) => done({ error: String(error) }));`);
  assert.equal(policy.meta, policy.header, 'the meta policy is the header policy');
  const directives = new Map(policy.header.split(';').map((d) => d.trim().split(/\s+/)).map(([name, ...sources]) => [name, sources.join(' ')]));
  for (const [name, sources] of [['base-uri', "'none'"], ['form-action', "'none'"], ['object-src', "'none'"], ['frame-ancestors', "'none'"]])
    assert.equal(directives.get(name), sources, name);
  assert.equal(directives.get('media-src'), "'self' blob:");
  assert.ok(!policy.header.includes('quillmark-media'), policy.header);
  assert.deepEqual(await run(callScript, ['plugin:app|version']), { status: 200, body: '0.9.1' });

  // The main window's root (a chunk loaded after the page) subscribes the quit handshake when it mounts.
  await eventually('the main window root', async () =>
    (await driver.send('POST', `/session/${id}/execute/sync`, { script: "return document.querySelector('#root > .app') !== null;", args: [] }))
      ? true
      : undefined,
  );
  await new Promise((resolve) => setTimeout(resolve, 500));

  // Notes in the page's local storage (which outlives the process) when the front end confirms the quit.
  await run(`
    const done = arguments[arguments.length - 1];
    localStorage.removeItem('e2e-quit-confirmed');
    const original = window.fetch;
    window.fetch = (input, init) => {
      if (String(input).endsWith('/__ipc/app_quit_ready')) localStorage.setItem('e2e-quit-confirmed', 'yes');
      return original(input, init);
    };
    done(true);`);

  // The system asks the application to end (as at log-out): the host asks the page to save, the page confirms with
  // app_quit_ready, and the process ends. (Closing the window would only hide it: the application stays in the
  // menu bar by default.)
  process.kill(pid, 'SIGTERM');
  const running = () => applicationProcesses(started.process.pid).includes(pid);
  await eventually('the application to end', async () => (running() ? undefined : true));
  await driver.send('DELETE', `/session/${id}`).catch(() => undefined); // the driver forgets the ended session

  // The next start finds the page's note: the front end answered "quit-requested" before the process ended.
  const next = await driver.send('POST', '/session', { capabilities });
  const confirmed = await eventually('the page of the next start', async () => {
    const value = await driver.send('POST', `/session/${next.sessionId}/execute/sync`, {
      script: `return document.title === 'Quillmark'
        ? localStorage.getItem('e2e-quit-confirmed') ?? 'absent' : undefined;`,
      args: [],
    });
    return value ?? undefined;
  });
  assert.equal(confirmed, 'yes');
});
