// What the end-to-end tests share: the application under test, the WebKitWebDriver it runs under, and waiting.
// The W3C WebDriver protocol is plain JSON over HTTP, so the tests speak it with fetch and need no client package.

import { execFileSync, spawn } from 'node:child_process';
import {
  chmodSync,
  chownSync,
  existsSync,
  mkdirSync,
  mkdtempSync,
  readdirSync,
  readFileSync,
  readlinkSync,
  realpathSync,
  renameSync,
  rmSync,
  writeFileSync,
} from 'node:fs';
import { request as httpsRequest } from 'node:https';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';

export const APP = process.env.QM_APP;
export const DRIVER = process.env.QM_WEBDRIVER ?? 'WebKitWebDriver';
export const STANDIN = process.env.QM_STANDIN;
export const STEP_LIMIT_MS = 30_000;
// Screenshots go to build/screenshots/<test>/ of the source tree unless QM_SCREENSHOT_ROOT names another folder.
export const SCREENSHOT_ROOT =
  process.env.QM_SCREENSHOT_ROOT ?? join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'build', 'screenshots');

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

// What one test started, stopped when it ends (the last started first), also when it fails: `onEnd(stop)` adds one.
export function cleanupsOf(t) {
  const cleanups = [];
  t.after(async () => {
    for (const cleanup of cleanups.reverse()) await cleanup().catch(() => undefined);
  });
  return (stop) => cleanups.push(stop);
}

// Waits until `probe` returns something other than undefined (a throw counts as not yet), asking every `everyMs`.
export async function eventually(what, probe, { everyMs = 100 } = {}) {
  const deadline = Date.now() + STEP_LIMIT_MS;
  for (;;) {
    try {
      const value = await probe();
      if (value !== undefined) return value;
    } catch {
      // not ready yet
    }
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, everyMs));
  }
}

// The live children of `parentPid` whose executable `isProgram` accepts (given its full path), by pid.
export function childProcesses(parentPid, isProgram) {
  const found = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const [state, parent] = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      if (Number(parent) === parentPid && state !== 'Z' && isProgram(readlinkSync(`/proc/${entry}/exe`))) {
        found.push(Number(entry));
      }
    } catch {
      // the process ended while we looked
    }
  }
  return found;
}

// Whether a web process has finished its launch. WebKit passes it the descriptor of a socket through which it
// tells the application its process id, and which it then closes. The application waits for that id as it launches
// the process and aborts (g_error in WebKit's launcher) when the process dies before sending it, so a test that
// kills a page process waits for this first. The closed descriptor may be taken again later, by a file or by a
// socket opened close-on-exec, unlike the inherited one.
export function webProcessLaunched(pid) {
  // The program, its process identifier, its connection's descriptor and, where WebKit passes one, that socket's.
  const args = readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0').filter(Boolean);
  if (args.length === 0) throw new Error(`process ${pid} has ended`);
  if (args.length < 4) return true;
  const descriptor = args[3];
  let target;
  try {
    target = readlinkSync(`/proc/${pid}/fd/${descriptor}`);
  } catch {
    return true;
  }
  if (!target.startsWith('socket:')) return true;
  const flags = readFileSync(`/proc/${pid}/fdinfo/${descriptor}`, 'utf8').match(/^flags:\s*([0-7]+)/m);
  return flags !== null && (parseInt(flags[1], 8) & 0o2000000) !== 0;
}

// The application processes the driver started: its children running the executable (APP unless another program
// file is named).
export function applicationProcesses(driverPid, program = APP) {
  const executable = realpathSync(program);
  return childProcesses(driverPid, (path) => path === executable);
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
// `args` are more of the driver's arguments (`--target` to reach an application that runs already).
export async function startDriver(env, args = []) {
  const port = await freePort();
  const child = spawn(DRIVER, [`--port=${port}`, ...args], { env: { ...process.env, ...env }, stdio: ['ignore', 'pipe', 'pipe'] });
  const started = { process: child, output: '', driver: new Driver(port) };
  child.stdout.on('data', (chunk) => (started.output += chunk));
  child.stderr.on('data', (chunk) => (started.output += chunk));
  await eventually('the driver', async () => ((await started.driver.send('GET', '/status')).ready ? true : undefined));
  return started;
}

// Ends the applications the driver started (a quit request each), then the driver. An application may end between
// being listed and being asked: it is gone, as wanted.
export function stopDriver(started, program = APP) {
  if (started?.process.pid !== undefined) {
    for (const pid of applicationProcesses(started.process.pid, program)) {
      try {
        process.kill(pid, 'SIGTERM');
      } catch (error) {
        if (error.code !== 'ESRCH') throw error;
      }
    }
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

// The processes started with this home (the application and its web processes, which outlive it a moment).
export function processesOfHome(home) {
  const marker = `XDG_DATA_HOME=${join(home, 'data')}\0`;
  const found = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry) || Number(entry) === process.pid) continue;
    try {
      if ((readFileSync(`/proc/${entry}/environ`, 'utf8') + '\0').includes(marker)) found.push(Number(entry));
    } catch {
      // ended, or not ours to read
    }
  }
  return found;
}

// Removes a throw-away home once nothing started with it still writes there (for at most 10 s).
export async function removeHome(home) {
  for (let waited = 0; waited < 10_000 && processesOfHome(home).length > 0; waited += 200) {
    await new Promise((resolve) => setTimeout(resolve, 200));
  }
  rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
}

// The capabilities that start the application for automation.
export const APP_CAPABILITIES = {
  alwaysMatch: {
    // The application names itself "quillmark" to the session.
    browserName: 'quillmark',
    'webkitgtk:browserOptions': { binary: APP, args: ['--automation'] },
  },
};

// Starts the stand-in note service (QM_STANDIN, the built test-service) on a free port with cheap key derivation,
// its accounts and its throw-away authority in dataDir. Resolves once it is ready with its origin, the authority's
// file, its request log so far and a way to stop it. `inMemory` keeps the accounts in memory only (only the
// authority's file goes to dataDir): filling it with thousands of notes then rewrites no state file per note.
export function startStandIn(dataDir, { inMemory = false } = {}) {
  if (!STANDIN) return Promise.reject(new Error('QM_STANDIN names the built stand-in service'));
  const child = spawn(
    process.execPath,
    [STANDIN, '--port', '0', ...(inMemory ? [] : ['--data-dir', dataDir]), '--ca-file', join(dataDir, 'ca.pem'),
      '--argon2-memory', '1024', '--argon2-iterations', '1'],
    { stdio: ['ignore', 'pipe', 'pipe'] },
  );
  let log = '';
  child.stderr.on('data', (chunk) => (log += chunk));
  return new Promise((resolve, reject) => {
    let output = '';
    const ended = (code) => reject(new Error(`the stand-in ended (${code}): ${log}`));
    child.once('exit', ended);
    child.stdout.on('data', (chunk) => {
      output += chunk;
      if (!/^ready$/m.test(output)) return;
      child.off('exit', ended);
      const field = (name) => new RegExp(`^${name}=(.*)$`, 'm').exec(output)?.[1];
      resolve({
        origin: field('origin'),
        caFile: field('ca_file'),
        controlToken: field('control_token'),
        // Base64 of the public key that verifies the release the stand-in offers.
        updatePublicKey: field('update_pubkey'),
        log: () => log,
        // Resolves once the process has ended: a stand-in started next on the same data folder finds it free.
        stop: () => stopChild(child),
      });
    });
  });
}

// The environment that points a development build's HTTP bridge and its page at the stand-in: both read the one
// origin, so the page's client and the bridge's address scope agree.
export function serviceEnvironment(service) {
  return { QUILLMARK_DEV_SERVICE_ORIGIN: service.origin, QUILLMARK_DEV_EXTRA_CA_FILE: service.caFile };
}

// Saves PNG screenshots of one test as build/screenshots/<test>/<nn>-<screen>.png, numbered in the order taken.
// The folder is emptied when the first screenshot of a run is saved, so it shows only the latest run.
export function screenshotFolder(testName, root = SCREENSHOT_ROOT) {
  const directory = join(root, testName);
  let taken = 0;
  return {
    directory,
    save(screen, png) {
      if (png.subarray(1, 4).toString('latin1') !== 'PNG') throw new Error(`the screenshot of ${screen} is no PNG`);
      if (taken === 0) {
        rmSync(directory, { recursive: true, force: true });
        mkdirSync(directory, { recursive: true });
      }
      taken += 1;
      const file = join(directory, `${String(taken).padStart(2, '0')}-${screen}.png`);
      writeFileSync(file, png);
      return file;
    },
  };
}

// The capabilities that start the application with more command-line arguments (addresses to open, say), and
// from another program file when `binary` is given (an installed copy, say).
export function capabilitiesWith(args, binary = undefined) {
  const options = APP_CAPABILITIES.alwaysMatch['webkitgtk:browserOptions'];
  return {
    alwaysMatch: {
      ...APP_CAPABILITIES.alwaysMatch,
      'webkitgtk:browserOptions': { ...options, ...(binary ? { binary } : {}), args: [...options.args, ...args] },
    },
  };
}

// Opens the real application for one test: a throw-away home, the stand-in (unless standIn is false) with the
// application pointed at it, WebKitWebDriver and one session on the main window. `env` adds to the application's
// environment (a keyring's bus, for example); `args` are more command-line arguments; `binary` another program file
// to start; `home` is a home made by the caller (left in place) or by a previous opening (with keepHome).
// Returns the session's helpers; close() ends the application, the driver, the stand-in and the home.
export async function openApp({ test: testName, standIn = true, env = {}, home, keepHome = false, args = [], binary } = {}) {
  if (!APP) throw new Error('QM_APP names the quillmark executable');
  if (!testName) throw new Error('openApp needs the test name its screenshots are saved under');
  const ownHome = home === undefined;
  const root = home ?? mkdtempSync(join(tmpdir(), `qm-e2e-${testName}-`));
  let service;
  let started;
  const close = async () => {
    if (started && id !== undefined) await started.driver.send('DELETE', `/session/${id}`).catch(() => undefined);
    stopDriver(started, binary ?? APP);
    await service?.stop();
    if (ownHome && !keepHome) await removeHome(root);
  };
  let id;
  try {
    if (standIn) service = await startStandIn(join(root, 'stand-in'));
    started = await startDriver({ ...homeDirectories(root), ...(service ? serviceEnvironment(service) : {}), ...env });
    id = (await started.driver.send('POST', '/session', { capabilities: capabilitiesWith(args, binary) })).sessionId;
    await started.driver.send('POST', `/session/${id}/timeouts`, { script: 120_000 });
    await eventually('the page', async () => ((await started.driver.send('GET', `/session/${id}/title`)) ? true : undefined));
  } catch (error) {
    const output = started?.output ?? '';
    await close();
    throw new Error(`${error.message}\n${output}`);
  }

  const folder = screenshotFolder(testName);
  const app = {
    home: root,
    service,
    driver: started.driver,
    sessionId: id,
    // The test's screenshot folder, for pictures taken otherwise (of the X screen), numbered with the others.
    screenshots: folder,
    // The application's processes (a test may signal them).
    processes: () => applicationProcesses(started.process.pid, binary ?? APP),
    driverOutput: () => started.output,
    ...sessionHelpers(started.driver, id, folder),
    close,
  };
  return app;
}

// What a test does through one WebDriver session: its commands, scripts in the page, waits and screenshots.
function sessionHelpers(driver, id, folder) {
  const send = (method, path, body) => driver.send(method, `/session/${id}${path}`, body);
  return {
    send,
    run: (script, args = []) => send('POST', '/execute/sync', { script, args }),
    // Runs an async function body in the page (`done` is its last argument); a page error comes back thrown.
    runAsync: async (script, args = []) => {
      const answer = await send('POST', '/execute/async', {
        script: `const done = arguments[arguments.length - 1];
          const args = Array.prototype.slice.call(arguments, 0, -1);
          Promise.resolve().then(async () => { ${script} })
            .then((value) => done({ value }), (error) => done({ error: String(error?.stack ?? error) }));`,
        args,
      });
      if (answer?.error !== undefined) throw new Error(answer.error);
      return answer?.value;
    },
    // Waits until the page's expression (a script body returning a value) returns something other than
    // undefined, null or false.
    waitFor: (what, script, args = []) =>
      eventually(what, async () => {
        const value = await send('POST', '/execute/sync', { script, args });
        return value === null || value === false ? undefined : value;
      }),
    // Saves the window's screenshot after two frames (layout and fonts settled) as <nn>-<screen>.png.
    screenshot: async (screen) => {
      await send('POST', '/execute/async', {
        script: 'const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)));',
        args: [],
      });
      return folder.save(screen, Buffer.from(await send('GET', '/screenshot'), 'base64'));
    },
  };
}

// Opens a new WebDriver session on the running application of `app` (openApp's), through the inspector server its
// first driver started it with: WebKit ends a session when the page process it drove dies, while the application
// goes on. Returns `app` with the new session's helpers; its close() ends the new driver, then what `app` started.
export async function attachAgain(app) {
  const [host] = app.processes();
  const inspector = readFileSync(`/proc/${host}/environ`, 'utf8')
    .split('\0')
    .find((entry) => entry.startsWith('WEBKIT_INSPECTOR_SERVER='))
    ?.slice('WEBKIT_INSPECTOR_SERVER='.length);
  if (!inspector) throw new Error('the application runs without an inspector server');
  const started = await startDriver({}, [`--target=${inspector}`]);
  try {
    const { sessionId } = await started.driver.send('POST', '/session', {
      capabilities: { alwaysMatch: { browserName: APP_CAPABILITIES.alwaysMatch.browserName } },
    });
    await started.driver.send('POST', `/session/${sessionId}/timeouts`, { script: 120_000 });
    return {
      ...app,
      driver: started.driver,
      sessionId,
      driverOutput: () => app.driverOutput() + started.output,
      ...sessionHelpers(started.driver, sessionId, app.screenshots),
      close: async () => {
        started.process.kill('SIGTERM');
        await app.close();
      },
    };
  } catch (error) {
    started.process.kill('SIGTERM');
    throw new Error(`${error.message}\n${started.output}`);
  }
}

// The X display around the application (qm_x11_tool): keys pressed through XTest, which pass through the window's
// accelerators as a keyboard's do, the pointer moved onto a window, and pictures of the screen with menus included.
export const X11_TOOL = process.env.QM_X11_TOOL;

export function x11(...args) {
  if (!X11_TOOL) throw new Error('QM_X11_TOOL names the qm_x11_tool executable');
  execFileSync(X11_TOOL, args, { stdio: ['ignore', 'ignore', 'pipe'] });
}

// Where the window with this title is on the screen: {x, y, width, height} in the screen's pixels.
export function windowArea(title) {
  if (!X11_TOOL) throw new Error('QM_X11_TOOL names the qm_x11_tool executable');
  const [x, y, width, height] = execFileSync(X11_TOOL, ['where', title], { encoding: 'utf8' }).trim().split(' ').map(Number);
  return { x, y, width, height };
}

// Saves a picture of the window with this title (or of the whole screen) into a screenshot folder, after the
// application has had time to draw.
export async function desktopScreenshot(folder, screen, windowTitle) {
  await new Promise((resolve) => setTimeout(resolve, 400));
  const file = join(tmpdir(), `qm-x11-${process.pid}-${screen}.png`);
  x11('screenshot', file, ...(windowTitle ? [windowTitle] : []));
  try {
    return folder.save(screen, readFileSync(file));
  } finally {
    rmSync(file, { force: true });
  }
}

// The display's pointer driven a step at a time (qm_x11_tool hold) over the window with this title, so that a test
// can look at the page between steps while the button stays down: a drag as a hand makes it, with the toolkit's
// own drag and drop. `page` runs scripts in the window's page (an app or a bench session); points are the page's
// CSS pixels, placed through the window's place on the screen (the web view fills the window's width and shares its
// bottom edge). Each step resolves once the display has it; close() lets the button go if it is still down.
export async function holdPointer(page, title) {
  if (!X11_TOOL) throw new Error('QM_X11_TOOL names the qm_x11_tool executable');
  const view = await page.run('return { width: window.innerWidth, height: window.innerHeight, ratio: window.devicePixelRatio || 1 };');
  const area = windowArea(title);
  const left = Math.round((area.width - view.width * view.ratio) / 2);
  const top = Math.round(area.height - view.height * view.ratio);
  const child = spawn(X11_TOOL, ['hold', title], { stdio: ['pipe', 'pipe', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (chunk) => (stderr += chunk));
  const waiting = [];
  let buffer = '';
  child.stdout.on('data', (chunk) => {
    buffer += chunk;
    for (let newline = buffer.indexOf('\n'); newline >= 0; newline = buffer.indexOf('\n')) {
      const line = buffer.slice(0, newline).trim();
      buffer = buffer.slice(newline + 1);
      waiting.shift()?.resolve(line);
    }
  });
  child.once('exit', (code) => {
    for (const step of waiting.splice(0)) step.reject(new Error(`qm_x11_tool hold ended (${code}): ${stderr}`));
  });
  const answer = () => new Promise((resolve, reject) => waiting.push({ resolve, reject }));
  const step = async (line) => {
    const reply = answer();
    child.stdin.write(`${line}\n`);
    const text = await reply;
    if (text !== 'ok') throw new Error(`qm_x11_tool hold: ${line} → ${text} ${stderr}`);
  };
  const ready = await answer();
  if (ready !== 'ready') throw new Error(`qm_x11_tool hold: ${ready} ${stderr}`);
  return {
    move: (x, y) => step(`move ${left + Math.round(x * view.ratio)} ${top + Math.round(y * view.ratio)}`),
    press: () => step('press'),
    release: () => step('release'),
    screenshot: (file) => step(`screenshot ${file}`),
    close: async () => {
      if (child.exitCode !== null) return;
      const ended = new Promise((resolve) => child.once('exit', resolve));
      child.stdin.end();
      await ended;
    },
  };
}

// ---- the desktop's services for the offline notes: a keyring and polkit's authority of their own ------------------

// The first line a child process prints (a bus address, "ready").
function firstLineOf(child, what) {
  return new Promise((resolve, reject) => {
    let output = '';
    const ended = (code) => reject(new Error(`${what} ended early (${code})`));
    child.once('exit', ended);
    child.once('error', (error) => reject(new Error(`${what} could not run: ${error.message}`)));
    child.stdout.on('data', (chunk) => {
      output += chunk;
      const newline = output.indexOf('\n');
      if (newline < 0) return;
      child.off('exit', ended);
      resolve(output.slice(0, newline).trim());
    });
  });
}

function stopChild(child) {
  if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve();
  const ended = new Promise((resolve) => child.once('exit', resolve));
  child.kill('SIGTERM');
  return ended;
}

// A message bus of our own (dbus-daemon with the session configuration) in dir; resolves with its address.
async function startPrivateBus(env) {
  const bus = spawn('dbus-daemon', ['--session', '--nofork', '--nopidfile', '--print-address=1'], {
    env,
    stdio: ['ignore', 'pipe', 'ignore'],
  });
  return { bus, address: await firstLineOf(bus, 'dbus-daemon') };
}

function busCall(env, bus, ...args) {
  return new Promise((resolve, reject) => {
    const child = spawn('dbus-send', [`--${bus}`, '--print-reply', ...args], { env, stdio: ['ignore', 'pipe', 'pipe'] });
    let output = '';
    child.stdout.on('data', (chunk) => (output += chunk));
    child.stderr.on('data', (chunk) => (output += chunk));
    child.once('exit', (code) => (code === 0 ? resolve(output) : reject(new Error(`dbus-send ${args.join(' ')}: ${output}`))));
  });
}

const KEYRING_PASSWORD = 'throwaway';
const LOGIN_COLLECTION = '/org/freedesktop/secrets/collection/login';

// gnome-keyring in a throw-away home on a session bus of its own, unlocked with a throw-away password. `env` is what
// the application needs to reach it (and no other keyring). lock() locks its login collection the way the desktop's
// screen lock does; unlock() opens it again, as the user typing the password would.
export async function startKeyring() {
  const home = mkdtempSync(join(tmpdir(), 'qm-e2e-keyring-'));
  const runtimeDir = join(home, 'run');
  mkdirSync(runtimeDir, { mode: 0o700 });
  const base = {
    PATH: process.env.PATH,
    HOME: home,
    XDG_RUNTIME_DIR: runtimeDir,
    XDG_DATA_HOME: join(home, 'data'),
    XDG_CONFIG_HOME: join(home, 'config'),
    XDG_CACHE_HOME: join(home, 'cache'),
  };
  const { bus, address } = await startPrivateBus(base);
  const daemonEnv = { ...base, DBUS_SESSION_BUS_ADDRESS: address };
  const daemons = [];
  // Asked before the daemon holds its name, the bus would start another one (the keyring's D-Bus service file), without
  // the password: a loaded machine met that now and then. So the collection is asked about once the name has an owner,
  // a question that starts nothing.
  const waitUnlocked = () =>
    eventually('the unlocked login collection', async () => {
      const owned = await busCall(daemonEnv, 'session', '--dest=org.freedesktop.DBus', '/org/freedesktop/DBus',
        'org.freedesktop.DBus.NameHasOwner', 'string:org.freedesktop.secrets');
      if (!owned.includes('boolean true')) return undefined;
      const answer = await busCall(daemonEnv, 'session', '--dest=org.freedesktop.secrets', LOGIN_COLLECTION,
        'org.freedesktop.DBus.Properties.Get', 'string:org.freedesktop.Secret.Collection', 'string:Locked');
      return answer.includes('boolean false') ? true : undefined;
    });
  const spawnDaemon = async () => {
    const daemon = spawn('gnome-keyring-daemon', ['--foreground', '--unlock', '--components=secrets'], {
      env: daemonEnv,
      stdio: ['pipe', 'ignore', 'ignore'],
    });
    daemons.push(daemon);
    daemon.stdin.end(KEYRING_PASSWORD);
    await waitUnlocked();
  };
  // On a loaded machine a daemon now and then never reports its collection unlocked: a second one usually does.
  const startDaemon = async () => {
    try {
      await spawnDaemon();
    } catch {
      for (const daemon of daemons.splice(0)) await stopChild(daemon);
      await spawnDaemon();
    }
  };
  const stopAll = async () => {
    for (const daemon of daemons.reverse()) await stopChild(daemon);
    await stopChild(bus);
    rmSync(home, { recursive: true, force: true });
  };
  try {
    await startDaemon();
  } catch (error) {
    // Left running, the daemon and its bus would keep the test process alive until the runner's time limit.
    await stopAll();
    throw error;
  }
  return {
    env: { DBUS_SESSION_BUS_ADDRESS: address },
    async lock() {
      await busCall(daemonEnv, 'session', '--dest=org.freedesktop.secrets', '/org/freedesktop/secrets',
        'org.freedesktop.Secret.Service.Lock', `array:objpath:${LOGIN_COLLECTION}`);
    },
    async unlock() {
      // The daemon read the password at its start: a new one takes over the bus name with it, as a login would.
      for (const daemon of daemons.splice(0)) await stopChild(daemon);
      await startDaemon();
    },
    stop: stopAll,
  };
}

export const POLKIT_AUTHORITY = process.env.QM_POLKIT_AUTHORITY;

// polkit's authority as local unlock reaches it: a private bus standing in for the system bus with the test
// authority (QM_POLKIT_AUTHORITY) on it. answer("allow" | "dismiss" | "deny") sets how the next questions are
// answered; asked() lists the action ids asked so far. `env` points the application's system bus there.
export async function startPolkitAuthority() {
  if (!POLKIT_AUTHORITY) throw new Error('QM_POLKIT_AUTHORITY names the built test polkit authority');
  const dir = mkdtempSync(join(tmpdir(), 'qm-e2e-polkit-'));
  const answerFile = join(dir, 'answer');
  writeFileSync(answerFile, 'allow');
  const { bus, address } = await startPrivateBus({ PATH: process.env.PATH, HOME: dir });
  const authority = spawn(POLKIT_AUTHORITY, [address, answerFile], { stdio: ['ignore', 'pipe', 'inherit'] });
  try {
    await firstLineOf(authority, 'the test polkit authority');
  } catch (error) {
    await stopChild(bus);
    throw error;
  }
  return {
    env: { DBUS_SYSTEM_BUS_ADDRESS: address },
    answer(word) {
      writeFileSync(answerFile, word);
    },
    asked() {
      try {
        return readFileSync(`${answerFile}.asked`, 'utf8').split('\n').filter(Boolean);
      } catch {
        return [];
      }
    },
    async stop() {
      await stopChild(authority);
      await stopChild(bus);
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

// The real polkitd on a private bus standing in for the system bus, deciding local unlock by a rule of the test's own.
// The rule (a file in /etc/polkit-1/rules.d, removed by stop()) answers only for `action` and only for a polkitd
// started with QM_E2E_POLKIT_ANSWER, reading that file: "yes" grants, "no" refuses; any other polkitd (the
// machine's own) gets no answer from it and decides as before. polkit grants root everything without asking its
// rules, so when the test runs as root the application reaches the bus through a relay running as an ordinary user
// (bus-relay.mjs). Placing the rule needs root; polkitd() says why it cannot run, or null when it can.
// `env` points the application's system bus there; withAuthority: false leaves polkitd off (a bus with no polkit).
export const POLKITD = '/usr/lib/polkit-1/polkitd';
const RULES_DIR = '/etc/polkit-1/rules.d';
const ORDINARY_USER = 65534;

export function polkitdUnavailable() {
  if (!existsSync(POLKITD)) return `${POLKITD} is not installed (scripts/install-deps.sh installs polkitd)`;
  if (process.getuid() !== 0) return `placing a polkit rule in ${RULES_DIR} needs root`;
  return null;
}

const polkitRule = (action) => `// Written by Quillmark's end-to-end test of local unlock, removed when it ends.
polkit.addRule(function (action, subject) {
  if (action.id !== ${JSON.stringify(action)}) return undefined;
  try {
    var answer = polkit.spawn(["/bin/sh", "-c", 'test -n "$QM_E2E_POLKIT_ANSWER" && cat -- "$QM_E2E_POLKIT_ANSWER"']).trim();
    if (answer === "yes") return polkit.Result.YES;
    if (answer === "no") return polkit.Result.NO;
  } catch (error) {
    // Not the test's polkitd: no answer from this rule.
  }
  return undefined;
});
`;

export async function startPolkitd({ action, withAuthority = true }) {
  const unavailable = polkitdUnavailable();
  if (unavailable) throw new Error(unavailable);
  // polkitd runs as its own user and the relay as another: both reach the bus socket and the answer file here.
  const dir = mkdtempSync(join(tmpdir(), 'qm-e2e-polkitd-'));
  chmodSync(dir, 0o711);
  const answerFile = join(dir, 'answer');
  const busSocket = join(dir, 'system_bus_socket');
  writeFileSync(
    join(dir, 'bus.conf'),
    `<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=${busSocket}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
`,
  );
  const children = [];
  const rule = join(RULES_DIR, `49-qm-e2e-${process.pid}-${dir.slice(-6)}.rules`);
  const stop = async () => {
    for (const child of children.reverse()) await stopChild(child);
    rmSync(rule, { force: true });
    rmSync(dir, { recursive: true, force: true });
  };
  try {
    const bus = spawn('dbus-daemon', [`--config-file=${join(dir, 'bus.conf')}`, '--nofork', '--nopidfile', '--print-address=1'], {
      env: { PATH: process.env.PATH },
      stdio: ['ignore', 'pipe', 'ignore'],
    });
    children.push(bus);
    const busAddress = await firstLineOf(bus, 'the private system bus');
    const relayDir = join(dir, 'relay');
    mkdirSync(relayDir, { mode: 0o700 });
    chownSync(relayDir, ORDINARY_USER, ORDINARY_USER);
    const relaySocket = join(relayDir, 'socket');
    const relay = spawn(process.execPath, [join(dirname(fileURLToPath(import.meta.url)), 'bus-relay.mjs'), relaySocket, busSocket], {
      uid: ORDINARY_USER,
      gid: ORDINARY_USER,
      cwd: '/',
      stdio: ['ignore', 'pipe', 'inherit'],
    });
    children.push(relay);
    await firstLineOf(relay, 'the bus relay');
    if (withAuthority) {
      writeFileSync(answerFile, 'no', { mode: 0o644 });
      writeFileSync(`${rule}.tmp`, polkitRule(action), { mode: 0o644 });
      renameSync(`${rule}.tmp`, rule);
      const polkitd = spawn(POLKITD, ['--no-debug'], {
        env: { PATH: process.env.PATH, DBUS_SYSTEM_BUS_ADDRESS: busAddress, QM_E2E_POLKIT_ANSWER: answerFile },
        stdio: ['ignore', 'ignore', 'inherit'],
      });
      children.push(polkitd);
      const busEnv = { PATH: process.env.PATH, DBUS_SYSTEM_BUS_ADDRESS: busAddress };
      await eventually('polkitd on the private system bus', async () => {
        if (polkitd.exitCode !== null) throw new Error(`polkitd ended (${polkitd.exitCode})`);
        const owned = await busCall(busEnv, 'system', '--dest=org.freedesktop.DBus', '/org/freedesktop/DBus',
          'org.freedesktop.DBus.NameHasOwner', 'string:org.freedesktop.PolicyKit1');
        return owned.includes('boolean true') ? true : undefined;
      });
    }
  } catch (error) {
    await stop();
    throw error;
  }
  return {
    env: { DBUS_SYSTEM_BUS_ADDRESS: `unix:path=${join(dir, 'relay', 'socket')}` },
    answer(word) {
      writeFileSync(answerFile, word);
    },
    stop,
  };
}

// Sets one of the stand-in's test switches (see test-service/CONTRACT.md) over its control path.
export function standInControl(service, operation, body) {
  return new Promise((resolve, reject) => {
    const call = httpsRequest(
      `${service.origin}/__test/${operation}`,
      {
        method: 'POST',
        ca: readFileSync(service.caFile),
        headers: { Authorization: `Bearer ${service.controlToken}`, 'Content-Type': 'application/json' },
      },
      (answer) => {
        let text = '';
        answer.on('data', (chunk) => (text += chunk));
        answer.on('end', () =>
          answer.statusCode === 200 ? resolve(JSON.parse(text)) : reject(new Error(`${operation}: ${answer.statusCode} ${text}`)),
        );
      },
    );
    call.on('error', reject);
    call.end(JSON.stringify(body));
  });
}

// Another client of the stand-in beside the application: the front end's service client run by Node
// (web/client/testing/peer-account.ts under vite-node), one JSON request and answer per line. A second account
// ("register"), or the application's own account read from outside ("signIn", then "tree").
export function startPeerAccount(service) {
  const web = join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'web');
  const child = spawn(join(web, 'node_modules', '.bin', 'vite-node'), ['client/testing/peer-account.ts', service.origin, service.caFile], {
    cwd: web,
    stdio: ['pipe', 'pipe', 'pipe'],
  });
  let stderr = '';
  child.stderr.on('data', (chunk) => (stderr += chunk));
  const waiting = [];
  createInterface({ input: child.stdout }).on('line', (line) => {
    if (line.startsWith('{"ok"')) waiting.shift()?.(JSON.parse(line));
  });
  return {
    ask(request) {
      return new Promise((resolve, reject) => {
        waiting.push((answer) => (answer.ok ? resolve(answer.value) : reject(new Error(`${request.op}: ${answer.error}`))));
        child.stdin.write(`${JSON.stringify(request)}\n`);
      }).catch((error) => {
        throw new Error(`${error.message}\n${stderr}`);
      });
    },
    stop: () => child.kill('SIGTERM'),
  };
}

// The WebDriver id of the page's first element matching the selector.
export async function findElement(app, css) {
  const found = await app.send('POST', '/element', { using: 'css selector', value: css });
  return Object.values(found)[0];
}

// Types into a field as a keyboard would (after what it holds).
export async function typeIntoElement(app, css, text) {
  await app.send('POST', `/element/${await findElement(app, css)}/value`, { text });
}

// Empties a field through the driver, then types into it; a busy machine can drop a key between the page's
// re-renders, so the field is read back and typed again until it holds the text.
export async function clearAndType(app, css, text) {
  for (let attempt = 0; attempt < 3; attempt += 1) {
    await app.send('POST', `/element/${await findElement(app, css)}/clear`, {});
    await typeIntoElement(app, css, text);
    if ((await app.run('return document.querySelector(arguments[0]).value;', [css])) === text) return;
  }
  throw new Error(`${css} does not take "${text}"`);
}

// Empties a field, then types into it.
export async function fillElement(app, css, text) {
  await app.run(
    `const field = document.querySelector(arguments[0]);
     field.value = '';
     field.dispatchEvent(new Event('input', { bubbles: true }));`,
    [css],
  );
  await typeIntoElement(app, css, text);
}

// Clicks the first element the selector finds, once a person could: a disabled control (the sync button while the
// tree loads, say) takes no click, which left a test waiting for what the click was to start.
export async function clickElement(app, css) {
  await app.waitFor(`${css} to take a click`, 'const found = document.querySelector(arguments[0]); return found !== null && !found.disabled;', [css]);
  await app.send('POST', `/element/${await findElement(app, css)}/click`, {});
}

// Waits until the window's height has settled (the sign-in window fits itself to each step).
export async function waitForSteadyWindow(app) {
  let last = -1;
  await eventually('a steady window', async () => {
    const height = await app.run('return window.innerHeight;');
    const steady = height === last;
    last = height;
    if (!steady) await new Promise((resolve) => setTimeout(resolve, 250));
    return steady ? true : undefined;
  });
}

// Waits until the sign-in screen shows the given step (signin, signup, verify, waiting, decide, unlock, create).
export function waitForAuthStep(app, step) {
  return app.waitFor(`the sign-in step "${step}"`, 'return document.querySelector(`.auth-step[data-step="${arguments[0]}"]`) !== null;', [step]);
}

// Waits for the workspace after a sign-in; a sign-in that failed on the screen comes back thrown with its text.
async function waitForWorkspace(app) {
  const outcome = await app.waitFor(
    'the workspace after sign-in',
    `if (document.querySelector('.app:not(.app--login)') !== null) return 'workspace';
     const error = document.querySelector('.signin .auth-error');
     const busy = document.querySelector('.signin [aria-busy="true"]') !== null;
     return error !== null && !busy ? 'error: ' + error.textContent : false;`,
  );
  if (outcome !== 'workspace') throw new Error(`sign-in through the screen failed: ${outcome}`);
}

// Signs in through the sign-in screen as a user would: with an identifier and password, or with a provider
// (`provider`: "google" or "apple"; the stand-in's provider must approve an identity in advance, see
// standInControl "web-sign-in-identity") and the account's encryption passphrase. Resolves once the workspace
// shows. The application needs a keyring for its offline notes (startKeyring's env).
export async function signInThroughScreen(app, { identifier, password, provider, passphrase }) {
  await waitForAuthStep(app, 'signin');
  if (provider !== undefined) {
    // The buttons come once the service said which providers it offers.
    await app.waitFor(`the ${provider} button`, 'return document.querySelector(`.auth-provider--${arguments[0]}:not(:disabled)`) !== null;', [provider]);
    await clickElement(app, `.auth-provider--${provider}`);
    await waitForAuthStep(app, 'unlock');
    await fillElement(app, '#provider-passphrase', passphrase);
    await clickElement(app, '.auth-step[data-step="unlock"] .auth-button--primary');
  } else {
    await fillElement(app, '#identifier', identifier);
    await fillElement(app, '#password', password);
    await clickElement(app, '.auth-step[data-step="signin"] .auth-button--primary');
  }
  await waitForWorkspace(app);
}

// Signs out from the workspace's button and its confirmation; resolves once the sign-in screen shows again.
export async function signOutThroughWorkspace(app) {
  await clickElement(app, '.app:not(.app--login) button[aria-label="Sign out"]');
  await app.waitFor('the sign-out confirmation', "return document.querySelector('.confirm-actions .btn-danger') !== null;");
  await clickElement(app, '.confirm-actions .btn-danger');
  await waitForAuthStep(app, 'signin');
}

// The colour [r, g, b] the screen shows at a point of the page in the window with this title (CSS pixels at scale
// 1): the point is measured from the window's bottom edge, which the page shares with the window.
export function windowPixel(windowTitle, pageX, pageY, pageHeight) {
  if (!X11_TOOL) throw new Error('QM_X11_TOOL names the qm_x11_tool executable');
  const fromBottom = Math.round(pageY) - Math.round(pageHeight);
  const answer = execFileSync(X11_TOOL, ['pixel', windowTitle, String(Math.round(pageX)), String(fromBottom)], {
    encoding: 'utf8',
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  return answer.trim().split(' ').map(Number);
}

// A tray host (QM_TRAY_HOST: a StatusNotifierWatcher) on the session bus that `env` names, so that the application
// can keep to the tray and hide its window. Resolves once it serves; stop() ends it.
export async function startTrayHost(env) {
  const executable = process.env.QM_TRAY_HOST;
  if (!executable) throw new Error('QM_TRAY_HOST names the qm_test_tray_host executable');
  const host = spawn(executable, [], { env: { ...process.env, ...env }, stdio: ['ignore', 'pipe', 'inherit'] });
  await firstLineOf(host, 'the tray host');
  return { stop: () => stopChild(host) };
}

// Calls one of the host's commands from the page, as the front end's bridge does; resolves with its JSON reply.
export async function invokeCommand(app, command, args) {
  return app.runAsync(
    `const response = await fetch('/__ipc/' + encodeURIComponent(args[0]), {
       method: 'POST', body: JSON.stringify(args[1]), headers: { 'Content-Type': 'application/json' }, cache: 'no-store' });
     const text = await response.text();
     if (!response.ok) throw new Error(args[0] + ' failed: ' + response.status + ' ' + text);
     return JSON.parse(text);`,
    [command, args],
  );
}

// Whether a window with this title is on the X screen (mapped and viewable).
export function windowShown(title) {
  try {
    execFileSync(X11_TOOL, ['pixel', title, '1', '1'], { stdio: 'ignore' });
    return true;
  } catch {
    return false;
  }
}

// A recording desktop notification server (QM_NOTIFICATION_SERVER) on the session bus that `env` names, so the
// application's reminders can be read and clicked. shown() lists the notifications it was given (summary, body,
// actions, hints); click(id, action) plays the user clicking one. stop() ends it.
export async function startNotificationServer(env) {
  const executable = process.env.QM_NOTIFICATION_SERVER;
  if (!executable) throw new Error('QM_NOTIFICATION_SERVER names the qm_test_notification_server executable');
  const dir = mkdtempSync(join(tmpdir(), 'qm-e2e-notifications-'));
  const record = join(dir, 'record.jsonl');
  const busEnv = { ...process.env, ...env };
  const server = spawn(executable, [record], { env: busEnv, stdio: ['ignore', 'pipe', 'inherit'] });
  await firstLineOf(server, 'the notification server');
  return {
    shown() {
      try {
        return readFileSync(record, 'utf8').split('\n').filter(Boolean).map((line) => JSON.parse(line));
      } catch {
        return [];
      }
    },
    click: (id, action = 'default') =>
      busCall(busEnv, 'session', '--dest=org.freedesktop.Notifications', '/org/freedesktop/Notifications',
        'app.quillmark.test.NotificationRecorder.Invoke', `uint32:${id}`, `string:${action}`),
    async stop() {
      await stopChild(server);
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

// The [file, word] pairs where a file under dir holds one of the words, in UTF-8 or UTF-16 (what a service or the
// application keeps in the clear).
export function filesHolding(dir, words) {
  const filesUnder = (folder) =>
    readdirSync(folder, { withFileTypes: true }).flatMap((entry) => {
      const path = join(folder, entry.name);
      return entry.isDirectory() ? filesUnder(path) : entry.isFile() ? [path] : [];
    });
  const found = [];
  for (const file of existsSync(dir) ? filesUnder(dir) : []) {
    const bytes = readFileSync(file);
    for (const word of words)
      if (['utf8', 'utf16le'].some((encoding) => bytes.includes(Buffer.from(word, encoding)))) found.push([file, word]);
  }
  return found;
}

// Where one of the byte slices lies on disk: [{ file, slice }] (slice: its index) for every regular file under the
// folders (symbolic links not followed; what cannot be read, or went away meanwhile, is passed over) and, with
// `home`, for every file a process started with that home still holds open after it was removed from one of the
// folders `openRemovedIn` (reached through /proc/<pid>/fd: a removed file shows in no folder, yet its bytes stay on
// disk while it is open).
export function slicesOnDisk(folders, slices, home, { openRemovedIn = [] } = {}) {
  const existing = (list) => [...new Set(list.filter((folder) => folder && existsSync(folder)).map((folder) => realpathSync(folder)))];
  const filesUnder = (folder) => {
    let entries;
    try {
      entries = readdirSync(folder, { withFileTypes: true });
    } catch {
      return [];
    }
    return entries.flatMap((entry) => {
      const path = join(folder, entry.name);
      return entry.isDirectory() ? filesUnder(path) : entry.isFile() ? [{ file: path, read: path }] : [];
    });
  };
  const removedRoots = existing(openRemovedIn);
  const removedOpenFiles = (home === undefined ? [] : processesOfHome(home)).flatMap((pid) => {
    let fds;
    try {
      fds = readdirSync(`/proc/${pid}/fd`);
    } catch {
      return [];
    }
    return fds.flatMap((fd) => {
      try {
        const target = readlinkSync(`/proc/${pid}/fd/${fd}`);
        const removed = target.endsWith(' (deleted)') && removedRoots.some((root) => target.startsWith(`${root}/`));
        return removed ? [{ file: `${target} (held by process ${pid})`, read: `/proc/${pid}/fd/${fd}` }] : [];
      } catch {
        return [];
      }
    });
  });
  const found = [];
  const seen = new Set();
  for (const { file, read } of [...existing(folders).flatMap(filesUnder), ...removedOpenFiles]) {
    // A folder inside another is walked twice.
    if (seen.has(read)) continue;
    seen.add(read);
    let bytes;
    try {
      bytes = readFileSync(read);
    } catch {
      continue;
    }
    slices.forEach((slice, index) => {
      if (bytes.includes(slice)) found.push({ file, slice: index });
    });
  }
  return found;
}

// Waits for the promise; when it fails, saves the window's screenshot under the name first.
export async function screenshotOnFailure(app, name, promise) {
  try {
    return await promise;
  } catch (error) {
    await app.screenshot(name).catch(() => undefined);
    throw error;
  }
}
