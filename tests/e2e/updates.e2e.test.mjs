// The update from a notice to the new version, in the real application run from a throw-away install root as
// 0.9.1: the stand-in offers a 0.9.2 made here (its program a marker that records how it was started), the notice
// comes 10 seconds after the page, the dialog downloads it with progress, and "Restart and update" installs it,
// switches `current` and restarts: the old process ends and the marker runs, told which process it waited for.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readlinkSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';

import {
  APP,
  clickElement,
  eventually,
  openApp,
  removeHome,
  serviceEnvironment,
  standInControl,
  startStandIn,
} from './harness.mjs';

const TEST = 'updates';
const SOURCE = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const MARKER_PROGRAM = process.env.QM_RESTART_MARKER_PROGRAM;

// A gzipped tar holding <version>/bin/quillmark, the marker program (stripped: the stand-in's control takes small
// bodies).
function releaseArchive(root, version) {
  const stage = join(root, 'release');
  mkdirSync(join(stage, version, 'bin'), { recursive: true });
  execFileSync('strip', ['-o', join(stage, version, 'bin', 'quillmark'), MARKER_PROGRAM]);
  chmodSync(join(stage, version, 'bin', 'quillmark'), 0o755);
  const archive = join(root, `quillmark-${version}.tar.gz`);
  execFileSync('tar', ['-C', stage, '-czf', archive, version]);
  return readFileSync(archive);
}

test('a notice, the dialog, the download with progress, then the restart into the installed 0.9.2', async (t) => {
  assert.ok(MARKER_PROGRAM, 'QM_RESTART_MARKER_PROGRAM names the marker program');
  const root = mkdtempSync(join(tmpdir(), 'qm-e2e-updates-'));
  // Hooks run in the order they were added; the home goes after everything that ran in it has stopped.
  const cleanups = [];
  t.after(async () => {
    for (const cleanup of cleanups.reverse()) await cleanup();
    await removeHome(root);
  });
  const install = join(root, 'install');
  execFileSync('bash', [join(SOURCE, 'scripts', 'install-local.sh'), APP, install], {
    env: { ...process.env, QM_NO_DESKTOP_ENTRY: '1', QM_NO_POLKIT_ACTION: '1' },
    stdio: ['ignore', 'ignore', 'inherit'],
  });
  assert.equal(readlinkSync(join(install, 'current')), 'versions/0.9.1');

  const service = await startStandIn(join(root, 'stand-in'));
  cleanups.push(() => service.stop());
  await standInControl(service, 'update-release', {
    version: '0.9.2',
    notes: 'Faster sync.\nNotes stay text: <img src=x onerror="document.title=1">',
    archive_base64: releaseArchive(root, '0.9.2').toString('base64'),
    fault: 'slow-body',
  });

  const marker = join(root, 'marker');
  const app = await openApp({
    test: TEST,
    standIn: false,
    home: root,
    // Through `current`, as the launcher starts it (the harness finds the process by its program file).
    binary: join(install, 'current', 'bin', 'quillmark'),
    env: {
      ...serviceEnvironment(service),
      QUILLMARK_DEV_UPDATE_ENDPOINT: `${service.origin}/downloads/linux/latest.json`,
      QUILLMARK_DEV_UPDATE_PUBKEY: service.updatePublicKey,
      QM_RESTART_MARKER: marker,
    },
  });
  cleanups.push(() => app.close());
  const opened = Date.now();
  const [oldPid] = app.processes();
  assert.ok(oldPid, 'the application runs');

  assert.equal(await app.run("return document.querySelector('.update-notice') === null;"), true);
  const notice = await app.waitFor(
    'the update notice',
    "return document.querySelector('.update-notice')?.textContent ?? null;",
  );
  assert.match(notice, /Quillmark 0\.9\.2 is available\./);
  assert.ok(Date.now() - opened >= 5_000, 'the first check waits about 10 seconds after the page');
  await app.screenshot('notice');

  await clickElement(app, '.update-notice .btn-secondary');
  const dialog = await app.waitFor('the dialog', "return document.querySelector('.update-dialog')?.textContent ?? null;");
  assert.match(dialog, /A new version of Quillmark is available\./);
  assert.equal(await app.run("return document.querySelector('.update-notes img');"), null, 'notes are text');
  assert.equal(await app.run("return document.getElementById('root').hasAttribute('inert');"), true);
  await app.screenshot('dialog');

  await clickElement(app, '.update-dialog .btn-primary');
  await app.waitFor(
    'the progress',
    "const bar = document.querySelector('.update-progress'); return bar !== null && bar.value > 0 && bar.value < bar.max;",
  );
  await app.screenshot('progress');
  await app.waitFor('the downloaded update', "return document.querySelector('.update-dialog')?.textContent.includes('Restart and update') || null;");
  await app.screenshot('ready');

  // The page's call never settles: the process ends.
  await clickElement(app, '.update-dialog .btn-primary').catch(() => undefined);
  const lines = await eventually('the marker program', async () =>
    existsSync(marker) ? readFileSync(marker, 'utf8').trim().split('\n') : undefined,
  );
  assert.deepEqual(lines, ['--automation', `--wait-for-pid=${oldPid}`, `waited ${oldPid} ended`]);
  assert.equal(readlinkSync(join(install, 'current')), 'versions/0.9.2');
  assert.ok(existsSync(join(install, 'versions', '0.9.1')), 'the version that ran stays');
  assert.match(app.driverOutput(), /\[updates\] restarting into .*\/bin\/quillmark/);
});
