// What the end-to-end tests share: the application under test, the WebKitWebDriver it runs under, and waiting.
// The W3C WebDriver protocol is plain JSON over HTTP, so the tests speak it with fetch and need no client package.

import { spawn } from 'node:child_process';
import { readdirSync, readFileSync, readlinkSync, realpathSync } from 'node:fs';
import { createServer } from 'node:net';
import { join } from 'node:path';

export const APP = process.env.QM_APP;
export const DRIVER = process.env.QM_WEBDRIVER ?? 'WebKitWebDriver';
export const STEP_LIMIT_MS = 30_000;

export function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

export async function eventually(what, probe) {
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
export function applicationProcesses(driverPid) {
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

export class Driver {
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

// Starts WebKitWebDriver on a free port with the given environment (the application it starts inherits it: its
// directories, and in a development build the service it reaches) and waits until it is ready.
export async function startDriver(env) {
  const port = await freePort();
  const child = spawn(DRIVER, [`--port=${port}`], { env: { ...process.env, ...env }, stdio: ['ignore', 'pipe', 'pipe'] });
  const started = { process: child, output: '', driver: new Driver(port) };
  child.stdout.on('data', (chunk) => (started.output += chunk));
  child.stderr.on('data', (chunk) => (started.output += chunk));
  await eventually('the driver', async () => ((await started.driver.send('GET', '/status')).ready ? true : undefined));
  return started;
}

// Ends the applications the driver started (a quit request each), then the driver.
export function stopDriver(started) {
  if (started?.process.pid !== undefined) {
    for (const pid of applicationProcesses(started.process.pid)) process.kill(pid, 'SIGTERM');
  }
  started?.process.kill('SIGTERM');
}

// The home of a throw-away user: the application's directories.
export function homeDirectories(home) {
  return {
    XDG_DATA_HOME: join(home, 'data'),
    XDG_CONFIG_HOME: join(home, 'config'),
    XDG_CACHE_HOME: join(home, 'cache'),
  };
}

// The capabilities that start the application for automation.
export const APP_CAPABILITIES = {
  alwaysMatch: {
    // The application names itself "quillmark" to the session.
    browserName: 'quillmark',
    'webkitgtk:browserOptions': { binary: APP, args: ['--automation'] },
  },
};
