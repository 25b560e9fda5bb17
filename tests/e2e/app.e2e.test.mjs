// Drives the real application through WebKitWebDriver: start it, read the title, call a command from the page, and
// quit it through the quit flow. Run under Xvfb with a D-Bus session (scripts/test.sh does, through CTest).
//
//   QM_APP=/path/to/quillmark [QM_WEBDRIVER=WebKitWebDriver] node --test tests/e2e/
//
// The W3C WebDriver protocol is plain JSON over HTTP, so the test speaks it with fetch and needs no client package.

import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync, readlinkSync, realpathSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';

const APP = process.env.QM_APP;
const DRIVER = process.env.QM_WEBDRIVER ?? 'WebKitWebDriver';
const STEP_LIMIT_MS = 30_000;

function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

async function eventually(what, probe) {
  const deadline = Date.now() + STEP_LIMIT_MS;
  for (;;) {
    try {
      const value = await probe();
      if (value !== undefined) return value;
    } catch {
      // not ready yet
    }
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

// The application processes the driver started: its children running the executable. A zombie has ended.
function applicationProcesses(driverPid) {
  const executable = realpathSync(APP);
  const found = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const [state, parent] = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      if (Number(parent) === driverPid && state !== 'Z' && readlinkSync(`/proc/${entry}/exe`) === executable) {
        found.push(Number(entry));
      }
    } catch {
      // the process ended while we looked
    }
  }
  return found;
}

class Driver {
  constructor(port) {
    this.base = `http://127.0.0.1:${port}`;
  }

  async send(method, path, body) {
    const response = await fetch(this.base + path, {
      method,
      headers: body === undefined ? {} : { 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const answer = await response.json();
    if (!response.ok) throw new Error(`${method} ${path}: ${JSON.stringify(answer.value)}`);
    return answer.value;
  }
}

let home;
let driverProcess;
let driverOutput = '';
let driver;

before(async () => {
  assert.ok(APP, 'QM_APP names the quillmark executable');
  home = mkdtempSync(join(tmpdir(), 'qm-e2e-'));
  const port = await freePort();
  // The driver starts the application with its own environment: the application's directories go to the
  // throw-away home.
  driverProcess = spawn(DRIVER, [`--port=${port}`], {
    env: {
      ...process.env,
      XDG_DATA_HOME: join(home, 'data'),
      XDG_CONFIG_HOME: join(home, 'config'),
      XDG_CACHE_HOME: join(home, 'cache'),
    },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  driverProcess.stdout.on('data', (chunk) => (driverOutput += chunk));
  driverProcess.stderr.on('data', (chunk) => (driverOutput += chunk));
  driver = new Driver(port);
  await eventually('the driver', async () => ((await driver.send('GET', '/status')).ready ? true : undefined));
});

after(() => {
  // The applications the driver started for this test end with it (a quit request each), then the driver.
  if (driverProcess?.pid !== undefined) {
    for (const pid of applicationProcesses(driverProcess.pid)) process.kill(pid, 'SIGTERM');
  }
  driverProcess?.kill('SIGTERM');
  if (home) rmSync(home, { recursive: true, force: true });
});

test('the application starts, answers a command from its page and quits through the quit flow', async () => {
  const capabilities = {
    alwaysMatch: {
      // The application names itself "quillmark" to the session.
      browserName: 'quillmark',
      'webkitgtk:browserOptions': { binary: APP, args: ['--automation'] },
    },
  };
  const session = await driver.send('POST', '/session', { capabilities });
  const id = session.sessionId;
  assert.equal(session.capabilities.browserName, 'quillmark');
  const [pid] = applicationProcesses(driverProcess.pid);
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
  assert.deepEqual(await run(callScript, ['plugin:app|version']), { status: 200, body: '0.9.1' });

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
  const running = () => applicationProcesses(driverProcess.pid).includes(pid);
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
