// A full disk at start in the real application: the data directory is a small file system of its own (a tmpfs the
// test mounts, which needs the superuser), filled to the last block after the offline notes were written and closed.
// The blocked-vault screen says the disk is full and offers only "Try again" (light, dark, German); once the filler
// is deleted, "Try again" opens the same vault with every note and its queued changes.
//
// The page's own storage lives on that disk too and cannot even be opened while it is full, so the page cannot keep
// a language across a reload: for the German screen that storage moves to another disk first.
//
//   QM_APP=… QM_POLKIT_AUTHORITY=build/test/tests/qm_test_polkit_authority node --test tests/e2e/disk-full.e2e.test.mjs

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { closeSync, mkdirSync, mkdtempSync, openSync, readdirSync, rmSync, symlinkSync, writeSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';

import {
  STEP_LIMIT_MS,
  cleanupsOf,
  eventually,
  openApp,
  processesOfHome,
  removeHome,
  startKeyring,
  startPolkitAuthority,
} from './harness.mjs';

// Mounts a tmpfs of `size` at dir; the reason when this user may not mount one.
function mountSmallDisk(dir, size) {
  try {
    execFileSync('mount', ['-t', 'tmpfs', '-o', `size=${size},mode=0700`, 'qm-e2e-disk-full', dir], { stdio: 'pipe' });
    return true;
  } catch (error) {
    return String(error.stderr || error.message).trim();
  }
}

// Unmounts dir once the application's last process has let go of it (its web processes outlive it a moment);
// after the step limit it is detached anyway, so that no mount outlives the test.
async function unmount(dir) {
  for (const deadline = Date.now() + STEP_LIMIT_MS; Date.now() < deadline; ) {
    try {
      execFileSync('umount', [dir], { stdio: 'pipe' });
      return;
    } catch (error) {
      if (!/busy/i.test(String(error.stderr))) break;
    }
    await new Promise((resolve) => setTimeout(resolve, 200));
  }
  execFileSync('umount', ['--lazy', dir], { stdio: 'pipe' });
}

// Appends to one file until the file system has no block left.
function fillDisk(file) {
  const handle = openSync(file, 'a');
  try {
    for (const chunk of [Buffer.alloc(1 << 20, 0x46), Buffer.alloc(512, 0x46), Buffer.alloc(1, 0x46)]) {
      for (;;) {
        try {
          writeSync(handle, chunk);
        } catch (error) {
          if (error.code === 'ENOSPC') break;
          throw error;
        }
      }
    }
  } finally {
    closeSync(handle);
  }
}

// Three notes written into a new vault without a service, as a first sign-in would leave them: each waits in the
// queue for the service. The vault is then closed, as quitting closes it.
async function writeOfflineNotes(app) {
  return app.runAsync(
    `const session = await window.__quillmarkAutomation.mainVaultSession();
     await session.manager.open();
     await session.manager.getStore().setMeta({ userId: 'e2e-user' });
     const repository = session.manager.getRepository();
     for (const label of ['First kept note', 'Second kept note', 'Third kept note'])
       await repository.create({ label, metadata: { type: 'plain_text', schema: 'qm.plaintext.v1' },
         content: { text: label + ' written before the disk filled' } });
     const written = { notes: (await repository.getTreeNodes()).map((node) => node.label).sort(),
       queued: (await repository.listOutbox()).length };
     await session.manager.lock();
     return written;`,
  );
}

const blockedButtons = (app) =>
  app.run("return [...document.querySelectorAll('.blocked-vault button')].map((b) => b.textContent);");
const blockedText = (app) => app.run("return document.querySelector('.blocked-vault')?.textContent ?? null;");
// Waits for the blocked-vault screen in the language; on a timeout the error tells what the page shows instead.
async function waitForBlocked(app, language) {
  try {
    await app.waitFor(
      `the blocked-vault screen in ${language}`,
      "return document.documentElement.lang === arguments[0] && document.querySelector('.blocked-vault h1') !== null;",
      [language],
    );
  } catch (error) {
    const shown = await app
      .run("return document.documentElement.lang + ': ' + document.body.innerText.slice(0, 400);")
      .catch((failure) => `nothing readable (${failure.message})`);
    throw new Error(`${error.message}; the page shows ${shown}`);
  }
}

async function clickButton(app, text) {
  const element = await app.run(
    "return [...document.querySelectorAll('button')].find((b) => b.textContent === arguments[0]) ?? null;",
    [text],
  );
  assert.ok(element, `a button "${text}"`);
  await app.send('POST', `/element/${Object.values(element)[0]}/click`, {});
}

async function showLanguage(app, language) {
  await app.run('localStorage.setItem("quillmark.mac.account-language", arguments[0]); location.reload();', [language]);
  await waitForBlocked(app, language);
}

const setTheme = (app, theme) =>
  app.run(`document.documentElement.dataset.theme = '${theme}'; document.documentElement.style.colorScheme = '${theme}';`);

test('a full disk at start says so without offering removal, and once space is freed the same vault opens whole', async (t) => {
  const onEnd = cleanupsOf(t);
  const home = mkdtempSync(join(tmpdir(), 'qm-e2e-disk-full-'));
  onEnd(() => removeHome(home));
  const data = join(home, 'data');
  mkdirSync(data);
  const mounted = mountSmallDisk(data, '16m');
  if (mounted !== true) {
    t.skip(`no file system of its own can be mounted here: ${mounted}`);
    return;
  }
  onEnd(() => unmount(data));
  const authority = await startPolkitAuthority();
  onEnd(() => authority.stop());
  const keyring = await startKeyring();
  onEnd(() => keyring.stop());
  const env = { ...keyring.env, ...authority.env };
  // Each application is closed once: by the test, or when it ends early.
  const running = new Set();
  onEnd(async () => {
    for (const app of running) await app.close();
  });
  const startApp = async (name) => {
    const app = await openApp({ test: name, standIn: false, home, env });
    running.add(app);
    return app;
  };
  // Ends an application and waits until none of its processes still holds a file on the small disk.
  const closeApp = async (app) => {
    running.delete(app);
    await app.close();
    await eventually('the application to end', async () => (processesOfHome(home).length === 0 ? true : undefined));
  };

  const first = await startApp('disk-full-setup');
  const written = await writeOfflineNotes(first);
  await closeApp(first);
  assert.deepEqual(written, { notes: ['First kept note', 'Second kept note', 'Third kept note'], queued: 3 });

  // A start on the full disk: the page's own storage, on the same disk, cannot be opened either.
  const filler = join(data, 'filler');
  fillDisk(filler);
  const whole = await startApp('disk-full');
  await waitForBlocked(whole, 'en');
  assert.deepEqual(await blockedButtons(whole), ['Try again'], 'no removal is offered');
  assert.match(await blockedText(whole), /The disk is full/);
  await whole.screenshot('blocked-disk-full');
  await setTheme(whole, 'dark');
  await whole.screenshot('blocked-disk-full-dark');
  await closeApp(whole);

  // The page's storage moves to another disk, so that the page can keep its language across a reload; the vault's
  // disk is full again.
  const appFolder = readdirSync(data, { withFileTypes: true }).find((entry) => entry.isDirectory());
  const webData = join(data, appFolder.name, 'web');
  rmSync(webData, { recursive: true, force: true });
  mkdirSync(join(home, 'web-elsewhere'));
  symlinkSync(join(home, 'web-elsewhere'), webData);
  fillDisk(filler);
  const app = await startApp('disk-full-de');
  await waitForBlocked(app, 'en');
  await showLanguage(app, 'de');
  assert.deepEqual(await blockedButtons(app), ['Erneut versuchen'], 'no removal is offered');
  assert.match(await blockedText(app), /Der Datenträger ist voll/);
  await app.screenshot('blocked-disk-full-de');
  await showLanguage(app, 'en');

  rmSync(filler);
  await app.runAsync('window.__vaultSession = await window.__quillmarkAutomation.mainVaultSession(); return true;');
  await clickButton(app, 'Try again');
  await app.waitFor('the notes open', "return window.__vaultSession.getSnapshot().phase === 'open';");
  const opened = await app.runAsync(
    `const repository = window.__vaultSession.getSnapshot().repository;
     return { notes: (await repository.getTreeNodes()).map((node) => node.label).sort(),
       queued: (await repository.listOutbox()).length };`,
  );
  assert.deepEqual(opened, written, 'every note and its queued change are there');
  await app.waitFor(
    'the workspace with every note in the tree',
    "return document.querySelector('.blocked-vault') === null && document.querySelector('.workspace') !== null &&" +
      " arguments[0].every((label) => document.querySelector('.workspace-sidebar').innerText.includes(label));",
    [written.notes],
  );
  await app.screenshot('opened-after-space-freed');
});
