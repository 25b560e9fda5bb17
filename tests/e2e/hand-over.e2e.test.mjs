// The small launcher the desktop entry names, in the real application: with no instance running it becomes the full
// program (same process); with one running, a `quillmark://quick-note` link is handed to it over D-Bus and the
// launcher ends at once, having loaded neither GTK nor WebKit (the dynamic loader's own record says what it loaded).

import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, readlinkSync, realpathSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { test } from 'node:test';

import { APP, cleanupsOf, eventually, homeDirectories, removeHome, startKeyring, windowShown } from './harness.mjs';

const LAUNCHER = join(dirname(APP), 'quillmark-launch');

function launch(env, args) {
  const child = spawn(LAUNCHER, args, { env: { ...process.env, ...env }, stdio: ['ignore', 'ignore', 'pipe'] });
  let output = '';
  child.stderr.on('data', (chunk) => (output += chunk));
  const ended = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal, output })));
  return { child, ended, stop: () => (child.exitCode === null ? (child.kill('SIGTERM'), ended) : ended) };
}

test('the launcher starts the program, then hands a link to it without loading GTK or WebKit', async (t) => {
  const onEnd = cleanupsOf(t);
  const keyring = await startKeyring();
  onEnd(async () => keyring.stop());
  const home = mkdtempSync(join(tmpdir(), 'qm-e2e-hand-over-'));
  onEnd(() => removeHome(home));
  const env = { ...homeDirectories(home), ...keyring.env };

  // No instance yet: the launcher's process becomes the full program.
  const running = launch(env, []);
  onEnd(() => running.stop());
  await eventually('the main window', async () => (windowShown('Quillmark') ? true : undefined));
  assert.equal(readlinkSync(`/proc/${running.child.pid}/exe`), realpathSync(APP));

  // A link handed to the running instance: the launcher ends once the instance has taken it.
  const handOver = launch({ ...env, LD_DEBUG: 'files' }, ['quillmark://quick-note']);
  const handed = await handOver.ended;
  assert.equal(handed.code, 0, handed.output);
  await eventually('the quick-note window', async () => (windowShown('Quick Note') ? true : undefined));
  const loaded = handed.output.split('\n').filter((line) => line.includes('file='));
  assert.ok(loaded.some((line) => line.includes('libgio-2.0')), 'the loader recorded what it loaded');
  for (const library of ['libgtk-3', 'libwebkit2gtk', 'libjavascriptcoregtk']) {
    assert.ok(!loaded.some((line) => line.includes(library)), `${library} is not loaded`);
  }
  assert.equal(running.child.exitCode, null, 'the instance keeps running');
});
