// Files opened with the application become captures in the real application: `quillmark <file>` handed to a
// running instance, and `quillmark <file>` as the first start, which keeps the main window out of sight while a
// tray host shows the icon. The queue is prepared for an account by an automation run first, as the front end
// does after sign-in; captures are read back through the page's commands.

import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';
import { pathToFileURL } from 'node:url';

import {
  APP,
  cleanupsOf,
  desktopScreenshot,
  eventually,
  homeDirectories,
  invokeCommand,
  openApp,
  removeHome,
  screenshotFolder,
  startKeyring,
  startTrayHost,
  windowShown,
} from './harness.mjs';

const TEST = 'open-files';

// Committed captures on disk, wherever the application keeps its queue in this home.
function capturesOnDisk(home) {
  const found = [];
  const search = (dir, depth) => {
    if (depth > 5) return;
    for (const entry of readdirSync(dir, { withFileTypes: true })) {
      if (!entry.isDirectory()) continue;
      if (entry.name.endsWith('.capture')) found.push(entry.name);
      else search(join(dir, entry.name), depth + 1);
    }
  };
  search(home, 0);
  return found;
}


// The queue's captures for the account, in order, read through an automation run's page.
async function queuedFiles(env, home) {
  const app = await openApp({ test: TEST, standIn: false, home, env });
  try {
    const names = [];
    let after = null;
    for (;;) {
      const { capture: manifest } = await invokeCommand(app, 'capture_next', { userId: 'u1', after });
      if (manifest === null) return names;
      names.push(manifest.files.map((file) => file.name).join(','));
      after = manifest.id;
    }
  } finally {
    await app.close();
  }
}

function launch(env, args) {
  const child = spawn(APP, args, { env: { ...process.env, ...env }, stdio: ['ignore', 'ignore', 'pipe'] });
  let output = '';
  child.stderr.on('data', (chunk) => (output += chunk));
  const ended = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal, output })));
  return { child, ended, stop: () => (child.exitCode === null ? (child.kill('SIGTERM'), ended) : ended) };
}

test('opened files are captured, by a running instance and at a first start that stays in the tray', async (t) => {
  const onEnd = cleanupsOf(t);
  const keyring = await startKeyring();
  onEnd(() => keyring.stop());
  const tray = await startTrayHost(keyring.env);
  onEnd(() => tray.stop());
  const home = mkdtempSync(join(tmpdir(), 'qm-e2e-open-files-'));
  onEnd(() => removeHome(home));
  const files = mkdtempSync(join(tmpdir(), 'qm-e2e-opened-'));
  onEnd(async () => rmSync(files, { recursive: true, force: true }));
  const first = join(files, 'first note.txt');
  const second = join(files, 'second.txt');
  writeFileSync(first, 'opened while running');
  writeFileSync(second, 'opened at the start');
  const env = { ...homeDirectories(home), ...keyring.env };
  const screens = screenshotFolder(TEST);

  // The queue is bound to an account, as the front end does once signed in.
  const preparing = await openApp({ test: TEST, standIn: false, home, env });
  await invokeCommand(preparing, 'capture_prepare', { userId: 'u1' });
  await preparing.close();

  // A running instance takes a file from a second launch, which hands it over and ends.
  const running = launch(env, []);
  onEnd(() => running.stop());
  // A window that never shows names what the application printed, which is all there is to go on afterwards.
  await eventually('the running main window', async () => (windowShown('Quillmark') ? true : undefined)).catch(
    async (error) => {
      throw new Error(`${error.message}; the application printed:\n${(await running.stop()).output}`);
    },
  );
  const handOver = launch(env, [pathToFileURL(first).href]);
  const handed = await handOver.ended;
  assert.equal(handed.code, 0, handed.output);
  await eventually('the first capture on disk', async () => (capturesOnDisk(home).length === 1 ? true : undefined));
  assert.ok(windowShown('Quillmark'), 'a running instance keeps its window');
  const ranOutput = (await running.stop()).output + handed.output;

  // A first start made to open a file keeps its window out of sight: the application stays in the tray.
  const capturing = launch(env, [second]);
  onEnd(() => capturing.stop());
  await eventually('the second capture on disk', async () => (capturesOnDisk(home).length === 2 ? true : undefined));
  await new Promise((resolve) => setTimeout(resolve, 500));
  assert.ok(!windowShown('Quillmark'), 'the main window stays hidden');
  await desktopScreenshot(screens, 'first-start-for-capture-desktop');
  assert.equal(capturing.child.exitCode, null, 'the application keeps running in the tray');
  const output = ranOutput + (await capturing.stop()).output;
  for (const name of ['first note', 'second.txt']) assert.ok(!output.includes(name), `${name} is never logged`);

  assert.deepEqual(await queuedFiles(env, home), ['first note.txt', 'second.txt']);
});
