// New Note from Selection in the real application: text selected in another program (a helper client owns the
// PRIMARY selection) becomes a capture when `quillmark --new-note-from-selection` starts the application, whose main
// window stays out of sight (a tray host shows its icon); the same request forwarded to the running instance with
// nothing selected queues nothing and shows the empty toast. The queue is prepared, and read back, by automation
// runs on the same home (those own no bus name, so the request itself goes to a plain instance). Pictures of the
// screen with each toast go to build/screenshots/new-note-from-selection/.

import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';
import { promisify } from 'node:util';

import {
  APP,
  X11_TOOL,
  cleanupsOf,
  desktopScreenshot,
  eventually,
  homeDirectories,
  openApp,
  removeHome,
  screenshotFolder,
  startKeyring,
} from './harness.mjs';

const USER = 'e2e-user';
const SELECTED = 'Words selected in another program';
const TRAY_HOST = process.env.QM_TRAY_HOST;
const screens = screenshotFolder('new-note-from-selection');

// A helper program that prints "ready" once it is set up and runs until it is ended.
async function startHelper(program, args, env, what) {
  const child = spawn(program, args, { env: { ...process.env, ...env }, stdio: ['ignore', 'pipe', 'inherit'] });
  let output = '';
  child.stdout.on('data', (chunk) => (output += chunk));
  await eventually(what, async () => (output.includes('ready') ? true : undefined));
  return child;
}

async function stop(child, limitMs = 10_000) {
  if (child.exitCode !== null || child.signalCode !== null) return;
  const ended = new Promise((resolve) => child.once('exit', resolve));
  child.kill('SIGTERM');
  const timer = setTimeout(() => child.kill('SIGKILL'), limitMs);
  await ended;
  clearTimeout(timer);
}

// The committed captures of the application's queue in this home.
function committedCaptures(home) {
  const found = [];
  const search = (dir, depth) => {
    if (depth > 4 || !existsSync(dir)) return;
    for (const entry of readdirSync(dir, { withFileTypes: true })) {
      if (!entry.isDirectory()) continue;
      if (entry.name.endsWith('.capture')) found.push(entry.name);
      else search(join(dir, entry.name), depth + 1);
    }
  };
  search(join(home, 'data'), 0);
  return found;
}

const viewable = (title) =>
  new Promise((resolve, reject) =>
    execFile(X11_TOOL, ['viewable', title], (error, stdout) => (error ? reject(error) : resolve(stdout.trim() === 'yes'))),
  );

async function callFromMainPage(app, command, args) {
  return app.runAsync(
    `const response = await fetch('/__ipc/' + args[0], {
       method: 'POST', body: JSON.stringify(args[1]), headers: { 'Content-Type': 'application/json' } });
     return { status: response.status, body: await response.json().catch(() => null) };`,
    [command, args],
  );
}

test('the selection becomes a capture; with nothing selected the empty toast shows', async (t) => {
  assert.ok(TRAY_HOST, 'QM_TRAY_HOST names the test tray host');
  const onEnd = cleanupsOf(t);
  const keyring = await startKeyring();
  onEnd(() => keyring.stop());
  const home = mkdtempSync(join(tmpdir(), 'qm-e2e-selection-'));
  onEnd(() => removeHome(home));

  const prepare = await openApp({ test: 'new-note-from-selection-prepare', standIn: false, env: keyring.env, home });
  try {
    assert.equal((await callFromMainPage(prepare, 'capture_prepare', { userId: USER })).status, 200);
  } finally {
    await prepare.close();
  }

  const env = { ...homeDirectories(home), ...keyring.env };
  const trayHost = await startHelper(TRAY_HOST, [], keyring.env, 'the tray host');
  onEnd(() => stop(trayHost));
  const selection = await startHelper(X11_TOOL, ['select', SELECTED], {}, 'the selection in another program');
  onEnd(() => stop(selection));

  // The first start is through the request: the capture is queued and the main window stays out of sight.
  const running = spawn(APP, ['--new-note-from-selection'], {
    env: { ...process.env, ...env },
    stdio: ['ignore', 'inherit', 'inherit'],
  });
  onEnd(() => stop(running));
  await eventually('the capture in the queue', async () => (committedCaptures(home).length === 1 ? true : undefined));
  await desktopScreenshot(screens, 'saved-toast');
  assert.equal(await viewable('Quillmark'), false, 'the main window is out of sight');

  // Nothing selected any more: the request goes to the running instance, which queues nothing.
  await stop(selection);
  const forwarded = await promisify(execFile)(APP, ['--new-note-from-selection'], {
    env: { ...process.env, ...env },
    timeout: 20_000,
  });
  assert.equal(forwarded.stdout, '');
  await new Promise((resolve) => setTimeout(resolve, 1500));
  await desktopScreenshot(screens, 'empty-toast');
  assert.equal(committedCaptures(home).length, 1);
  await stop(running);

  // The capture as the front end will read it.
  const check = await openApp({ test: 'new-note-from-selection-check', standIn: false, env: keyring.env, home });
  try {
    const next = await callFromMainPage(check, 'capture_next', { userId: USER });
    assert.equal(next.status, 200);
    assert.equal(next.body.capture.version, 3);
    assert.equal(next.body.capture.text, SELECTED);
    assert.equal(next.body.capture.title, '');
  } finally {
    await check.close();
  }
});
