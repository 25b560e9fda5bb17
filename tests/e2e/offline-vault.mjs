// The offline notes as the end-to-end tests of local unlock prepare and read them: a vault written before any
// sign-in, its files in the application's home and the vault session held on the page.

import assert from 'node:assert/strict';
import { existsSync, readdirSync, rmSync } from 'node:fs';
import { join } from 'node:path';

import { eventually, openApp, processesOfHome, startKeyring } from './harness.mjs';

// The vault's folder in the application's home.
export function vaultFolder(home) {
  const search = (dir, depth) => {
    if (depth > 4 || !existsSync(dir)) return null;
    for (const entry of readdirSync(dir, { withFileTypes: true })) {
      if (!entry.isDirectory()) continue;
      const path = join(dir, entry.name);
      if (entry.name === 'offline-vault') return path;
      const found = search(path, depth + 1);
      if (found) return found;
    }
    return null;
  };
  return search(join(home, 'data'), 0);
}

export function vaultFiles(home) {
  const folder = vaultFolder(home);
  return folder && existsSync(folder) ? readdirSync(folder).filter((name) => name.startsWith('vault')) : [];
}

// Makes the vault inside the page (its key goes to the keyring), associates it with an account and writes one
// note into it, as a first sign-in would, without a service: what follows happens before any sign-in.
export async function writeOfflineNotes(app) {
  return app.runAsync(
    `const session = await window.__quillmarkAutomation.mainVaultSession();
     await session.manager.open();
     await session.manager.getStore().setMeta({ userId: 'e2e-user' });
     const repository = session.manager.getRepository();
     await repository.create({ label: 'Kept note', metadata: { type: 'plain_text', schema: 'qm.plaintext.v1' },
       content: { text: 'written before the restart' } });
     return (await repository.getTreeNodes()).map((node) => node.label);`,
  );
}

// The main window's vault session, kept on the page for the synchronous scripts below.
export const holdSession = (app) =>
  app.runAsync('window.__vaultSession = await window.__quillmarkAutomation.mainVaultSession(); return true;');
export const phase = (app) => app.run('return window.__vaultSession.getSnapshot().phase;');

export async function clickButton(app, text) {
  const element = await app.run(
    "return [...document.querySelectorAll('button')].find((b) => b.textContent === arguments[0]) ?? null;",
    [text],
  );
  assert.ok(element, `a button "${text}"`);
  const id = Object.values(element)[0];
  await app.send('POST', `/element/${id}/click`, {});
}

// Waits until the application that used this home and its processes have ended: only then are the vault's files at
// rest (as it quits, the application may still fold the log into the file and remove it).
export const untilEnded = (home) =>
  eventually('the application to end', async () => (processesOfHome(home).length === 0 ? true : undefined));

export async function appWithVault(name, authority, onEnd) {
  const keyring = await startKeyring();
  onEnd(() => keyring.stop());
  const first = await openApp({
    test: `${name}-setup`,
    standIn: false,
    env: { ...keyring.env, ...authority.env },
    keepHome: true,
  });
  onEnd(async () => rmSync(first.home, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 }));
  try {
    assert.deepEqual(await writeOfflineNotes(first), ['Kept note']);
  } finally {
    await first.close();
  }
  await untilEnded(first.home);
  assert.ok(vaultFiles(first.home).length > 0, 'the vault was written');
  return { home: first.home, keyring };
}
