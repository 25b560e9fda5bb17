// Local unlock through the real polkitd, from a fresh home: the offline notes are written before any sign-in, then
// the application starts without the service and asks polkit on a private system bus. A rule of the test's own
// decides: granted, the notes open; refused, the sign-in screen says so and nothing opens; and with no polkit on
// the bus at all, the screen and the "Open offline notes on this computer" button say why the notes stay locked.
// The action is installed the way the README's run command does (scripts/install-polkit-action.sh).
//
//   QM_APP=… QM_STANDIN=… node --test tests/e2e/local-unlock.e2e.test.mjs      (as root: it places a polkit rule)

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';

import { APP, cleanupsOf, openApp, polkitdUnavailable, startPolkitd } from './harness.mjs';
import { appWithVault, clickButton, holdSession, phase, vaultFiles } from './offline-vault.mjs';

const SOURCE = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const ACTION = `${JSON.parse(readFileSync(join(SOURCE, 'config', 'app.json'), 'utf8')).identifier}.unlock`;

// The build the application under test comes from: the folder above it that holds the configured polkit action.
function buildOf(program) {
  for (let dir = dirname(program); dir !== dirname(dir); dir = dirname(dir)) {
    if (existsSync(join(dir, 'data', 'polkit'))) return dir;
  }
  throw new Error(`no build with data/polkit above ${program}`);
}

const notice = (app) => app.run("return document.querySelector('.auth-offline-notice')?.textContent ?? null;");

const cases = [
  {
    name: 'granted',
    answer: 'yes',
    async expect(app) {
      await app.waitFor('the workspace', "return document.querySelector('.workspace-sidebar') !== null;");
      await holdSession(app);
      await app.waitFor('the notes open', "return window.__vaultSession.getSnapshot().phase === 'open';");
      const notes = await app.runAsync(
        'const repository = window.__vaultSession.getSnapshot().repository;' +
          'return (await repository.getTreeNodes()).map((node) => node.label);',
      );
      assert.deepEqual(notes, ['Kept note']);
      await app.screenshot('granted');
    },
  },
  {
    name: 'refused',
    answer: 'no',
    message: 'Your system password wasn’t confirmed, so the offline notes stay locked. Try again or sign in.',
  },
  {
    name: 'no-polkit',
    withAuthority: false,
    message: 'This computer can’t ask for your system password, so the offline notes stay locked. Sign in to open your notes.',
  },
];

// A case that keeps the notes closed: the sign-in screen's notice, and the same words again from the button.
async function expectLocked(app, { name, message }, home) {
  await app.waitFor(`the sign-in screen's notice (${name})`, "return document.querySelector('.auth-offline-notice') !== null;");
  assert.equal(await notice(app), message);
  await holdSession(app);
  assert.equal(await phase(app), 'locked');
  await app.screenshot(name);
  await clickButton(app, 'Open offline notes on this computer');
  await app.waitFor(
    'the unlock asked again',
    "return window.__vaultSession.getSnapshot().phase === 'locked' && document.querySelector('.auth-offline-notice') !== null;",
  );
  assert.equal(await notice(app), message);
  assert.equal(await app.run("return document.querySelector('.workspace-sidebar');"), null, 'no notes shown');
  await app.run("document.documentElement.dataset.theme = 'dark'; document.documentElement.style.colorScheme = 'dark';");
  await app.screenshot(`${name}-dark`);
  assert.ok(vaultFiles(home).length > 0, 'the vault stays on disk');
}

const unavailable = polkitdUnavailable();

test('local unlock through the real polkitd: granted opens the notes, refused and no polkit say why', { skip: unavailable ?? false }, async (t) => {
  const onEnd = cleanupsOf(t);
  execFileSync('bash', [join(SOURCE, 'scripts', 'install-polkit-action.sh'), buildOf(APP)], { stdio: 'inherit' });
  const setupBus = await startPolkitd({ action: ACTION, withAuthority: false });
  onEnd(() => setupBus.stop());
  const { home, keyring } = await appWithVault('local-unlock', setupBus, onEnd);
  await setupBus.stop();

  for (const item of cases) {
    const system = await startPolkitd({ action: ACTION, withAuthority: item.withAuthority ?? true });
    try {
      if (item.answer) system.answer(item.answer);
      const app = await openApp({ test: `local-unlock-${item.name}`, standIn: false, home, keepHome: true, env: { ...keyring.env, ...system.env } });
      try {
        if (item.expect) await item.expect(app);
        else await expectLocked(app, item, home);
      } finally {
        await app.close();
      }
    } finally {
      await system.stop();
    }
  }
});
