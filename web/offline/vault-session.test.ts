// @vitest-environment node
// The vault store manager and the vault session over fake ports: opening, locking, resetting and discarding with
// their epochs, the hooks in order, and what the session publishes.
import { describe, expect, it, vi } from 'vitest';

import { defaultRuntime } from './runtime';
import { fakeWorld, type FakeWorld, pendingUpdate, SESSION_TEXTS, textNote } from './testing';
import { VaultSession } from './vault-session';
import { VaultStoreManager, type VaultStoreManagerPorts } from './vault-store-manager';

function managerOf(world: FakeWorld, overrides: Partial<VaultStoreManagerPorts> = {}): VaultStoreManager {
  const { deps } = world;
  return new VaultStoreManager(
    {
      client: deps.client,
      isNative: true,
      open: () => deps.vault.open(),
      close: () => deps.vault.close(),
      shred: () => deps.vault.discard(),
      discardBlocked: () => deps.vault.discard(),
      hasSecret: () => deps.vault.exists(),
      authenticate: async () => (await deps.authenticate()) === 'ok',
      clearResume: () => deps.clearResume(),
      beforeOpen: async () => undefined,
      beforeLock: async () => undefined,
      beforeReset: async () => undefined,
      afterDiscard: async () => undefined,
      ready: () => undefined,
      ...overrides,
    },
    defaultRuntime,
  );
}

function sessionOf(world: FakeWorld): VaultSession {
  return new VaultSession(world.deps, SESSION_TEXTS);
}

/** Every snapshot phase the session publishes from now on. */
function phasesOf(session: VaultSession): string[] {
  const phases: string[] = [];
  session.subscribe(() => {
    const snapshot = session.getSnapshot();
    phases.push(snapshot.phase === 'open' ? `open:${snapshot.sync}` : snapshot.phase);
  });
  return phases;
}

async function flush(): Promise<void> {
  for (let i = 0; i < 20; i += 1) await new Promise((resolve) => setImmediate(resolve));
}

describe('the store manager', () => {
  it('fails an open queued before a lock with "Vault store is closed" and leaves no native store open', async () => {
    const world = fakeWorld();
    const manager = managerOf(world);
    const release = world.holdNextOpen();
    const opening = manager.open();
    const locking = manager.lock();
    release();
    await expect(opening).rejects.toThrow('Vault store is closed');
    await locking;
    expect(world.openStores()).toBe(0);
    expect(manager.getStoreKind()).toBe('memory');
    expect(() => manager.getRepository()).toThrow('Vault store is closed');
  });

  it('does not show a vault never associated with an account, and leaves the manager locked', async () => {
    const world = fakeWorld({ vaultUser: null });
    const manager = managerOf(world);
    expect(await manager.openPaused()).toBe(false);
    expect(world.openStores()).toBe(0);
    expect(() => manager.getRepository()).toThrow('Vault store is closed');
  });

  it.each([
    [
      'no vault exists',
      (world: FakeWorld): void => {
        world.exists = false;
      },
    ],
    [
      'local unlock is dismissed',
      (world: FakeWorld): void => {
        world.unlockAnswer = 'canceled';
      },
    ],
  ] as const)('opens nothing when %s', async (_name, arrange) => {
    const world = fakeWorld({ vaultUser: 'user-1' });
    arrange(world);
    expect(await managerOf(world).openPaused()).toBe(false);
    expect(world.log).not.toContain('vault opened');
  });

  it('refuses to promote a client of another account than the vault and drops its keys', async () => {
    const world = fakeWorld({ vaultUser: 'user-1' });
    const manager = managerOf(world);
    await manager.open();
    world.client.signIn('user-2');
    await expect(manager.promote(world.client, { sync: false })).rejects.toThrow(
      'The offline notes on this device belong to a different account',
    );
    expect(world.log).toContain('client locked (resume kept)');
    expect((await manager.getStore().getMeta()).userId).toBe('user-1');
  });

  it('refuses to reset over a pending change without discardPending and changes nothing', async () => {
    const world = fakeWorld({ vaultUser: 'user-1' });
    const manager = managerOf(world);
    await manager.open();
    await world.store.upsertLocal(textNote('n1', 'kept'));
    await world.store.putOutbox(pendingUpdate('n1'));
    await expect(manager.reset()).rejects.toThrow('Cannot switch user: unresolved offline changes');
    expect(world.log).not.toContain('vault discarded');
    expect(await world.store.listOutbox()).toHaveLength(1);
    await manager.reset({ discardPending: true });
    expect(world.log).toContain('vault discarded');
  });

  it('refuses to discard without a failed open, and discards after one', async () => {
    const world = fakeWorld({ vaultUser: 'user-1' });
    const manager = managerOf(world);
    await expect(manager.discardBlocked()).rejects.toThrow('No blocked local vault to discard');
    world.openFailure = 'OPEN_FAILED';
    await expect(manager.open()).rejects.toBe('OPEN_FAILED');
    expect(manager.getLastError()).toBe('OPEN_FAILED');
    await manager.discardBlocked();
    expect(world.exists).toBe(false);
    expect(manager.getLastError()).toBeNull();
  });

  it('still locks the client and closes the store when a lock hook fails', async () => {
    const world = fakeWorld({ vaultUser: 'user-1' });
    const manager = managerOf(world, { beforeLock: async () => Promise.reject(new Error('importer stuck')) });
    await manager.open();
    await expect(manager.lock()).rejects.toThrow('importer stuck');
    expect(world.log.slice(-2)).toEqual(['client locked (resume kept)', 'vault closed']);
    expect(world.openStores()).toBe(0);
  });
});

describe('opening the cached vault', () => {
  it.each([
    ['MISSING_KEY', true],
    ['OPEN_FAILED', true],
    ['Vault schema 12 is newer than this app supports (9)', true],
    ['ALREADY_OPEN', false],
    ['SECURE_STORAGE', false],
    ['IO', false],
    ['DISK_FULL', false],
    ['CORRUPT', true],
  ] as const)('blocks on %s, offering removal: %s', async (code, unreadable) => {
    const world = fakeWorld({ vaultUser: 'user-1' });
    world.openFailure = code;
    const session = sessionOf(world);
    const phases = phasesOf(session);
    await expect(session.unlockCached()).rejects.toBe(code);
    expect(session.getSnapshot()).toEqual({ phase: 'blocked', message: code, unreadable });
    expect(phases).toEqual(['opening', 'blocked']);
  });

  it('opens offline after local unlock and resumes the importer and planner', async () => {
    const world = fakeWorld({ vaultUser: 'user-1' });
    const session = sessionOf(world);
    expect(await session.unlockCached()).toBe(true);
    expect(session.getSnapshot()).toMatchObject({ phase: 'open', sync: 'offline' });
    expect(world.log).toEqual([
      'client locked (resume kept)',
      'local unlock asked',
      'planner paused',
      'importer paused',
      'vault opened',
      'importer resumed',
      'planner resumed',
    ]);
  });

  it('hands out its snapshot and subscription unbound, as screens read stores', async () => {
    const world = fakeWorld({ vaultUser: 'user-1' });
    const { getSnapshot, subscribe } = sessionOf(world);
    const heard: string[] = [];
    const stop = subscribe(() => heard.push(getSnapshot().phase));
    expect(getSnapshot()).toEqual({ phase: 'locked' });
    stop();
  });

  it('stays locked when local unlock is dismissed', async () => {
    const world = fakeWorld({ vaultUser: 'user-1' });
    world.unlockAnswer = 'canceled';
    const session = sessionOf(world);
    const phases = phasesOf(session);
    expect(await session.unlockCached()).toBe(false);
    expect(phases).toEqual(['opening', 'locked']);
    expect(world.openStores()).toBe(0);
  });

  it.each(['canceled', 'failed', 'unavailable'] as const)(
    'stays locked and says why when local unlock answers %s',
    async (answer) => {
      const world = fakeWorld({ vaultUser: 'user-1' });
      world.unlockAnswer = answer;
      const session = sessionOf(world);
      expect(await session.unlockCached()).toBe(false);
      expect(session.getSnapshot()).toEqual({ phase: 'locked', unlockRefused: answer });
      expect(world.openStores()).toBe(0);
      // A later unlock that passes forgets the refusal.
      world.unlockAnswer = 'ok';
      expect(await session.unlockCached()).toBe(true);
      expect(session.getSnapshot().phase).toBe('open');
      await session.lock();
      expect(session.getSnapshot()).toEqual({ phase: 'locked' });
    },
  );

  it('removes an unreadable vault only from the blocked phase', async () => {
    const world = fakeWorld({ vaultUser: 'user-1' });
    const session = sessionOf(world);
    await expect(session.discardBlocked()).rejects.toThrow('There are no unreadable offline notes to remove.');
    world.openFailure = 'MISSING_KEY';
    await session.unlockCached().catch(() => undefined);
    world.log.length = 0;
    await session.discardBlocked();
    expect(session.getSnapshot()).toEqual({ phase: 'locked' });
    expect(world.log).toEqual([
      'vault discarded',
      'resume cleared',
      'importer cleared',
      'planner cleared',
      'client locked (resume kept)',
    ]);
  });
});

describe('start-up begun before the screens load', () => {
  it("unlocks and opens at once, and the screens' first check and unlock take those answers", async () => {
    const world = fakeWorld({ vaultUser: 'user-1' });
    const exists = vi.spyOn(world.deps.vault, 'exists');
    const session = sessionOf(world);
    session.beginStartUp();
    await flush();
    expect(world.log).toContain('vault opened');
    expect(session.getSnapshot()).toMatchObject({ phase: 'open', sync: 'offline' });
    expect(await session.hasVault()).toBe(true);
    expect(await session.unlockCached()).toBe(true);
    // The host was asked once whether the vault exists: the open did not ask again what start-up had just heard.
    expect(exists).toHaveBeenCalledTimes(1);
    expect(world.log.filter((line) => line === 'local unlock asked')).toHaveLength(1);
    expect(world.openStores()).toBe(1);
  });

  it.each([
    { name: 'no vault', answer: 'ok' as const },
    { name: 'a refused unlock', answer: 'canceled' as const },
    { name: 'a lock', answer: 'ok' as const },
  ])('asks again for any unlock after the first, after $name', async ({ name, answer }) => {
    const world = fakeWorld({ vaultUser: 'user-1' });
    world.exists = name !== 'no vault';
    world.unlockAnswer = answer;
    const session = sessionOf(world);
    session.beginStartUp();
    expect(await session.hasVault()).toBe(name !== 'no vault');
    if (name === 'no vault') world.exists = true;
    else expect(await session.unlockCached()).toBe(answer === 'ok');
    if (name === 'a lock') await session.lock();
    world.unlockAnswer = 'ok';
    expect(await session.unlockCached()).toBe(true);
    expect(session.getSnapshot().phase).toBe('open');
    expect(world.log.filter((line) => line === 'local unlock asked')).toHaveLength(name === 'no vault' ? 1 : 2);
  });

  it('opens nothing when the session is locked while the host is asked whether a vault exists', async () => {
    const world = fakeWorld({ vaultUser: 'user-1' });
    let answer: (found: boolean) => void = () => undefined;
    vi.spyOn(world.deps.vault, 'exists').mockReturnValueOnce(new Promise((resolve) => (answer = resolve)));
    const session = sessionOf(world);
    session.beginStartUp();
    await session.lock();
    answer(true);
    await flush();
    expect(world.log).not.toContain('local unlock asked');
    expect(world.openStores()).toBe(0);
    expect(session.getSnapshot().phase).toBe('locked');
  });

  it('begins nothing once the screens have asked for themselves', async () => {
    const world = fakeWorld({ vaultUser: 'user-1' });
    const session = sessionOf(world);
    expect(await session.hasVault()).toBe(true);
    session.beginStartUp();
    await flush();
    expect(world.log).not.toContain('local unlock asked');
    expect(await session.unlockCached()).toBe(true);
    expect(world.log.filter((line) => line === 'local unlock asked')).toHaveLength(1);
  });
});

describe('attaching the signed-in account', () => {
  it('opens, associates and syncs, after the welcome tree', async () => {
    const world = fakeWorld();
    world.client.signIn('user-1');
    const session = sessionOf(world);
    const phases = phasesOf(session);
    await session.attachAuthenticated();
    await flush();
    expect(phases).toEqual(['opening', 'open:offline', 'open:idle', 'open:syncing', 'open:ok']);
    expect((await world.store.getMeta()).userId).toBe('user-1');
    expect(world.log.indexOf('welcome tree')).toBeLessThan(world.log.indexOf('planner refreshed'));
  });

  it('keeps syncing when the welcome tree fails, and says so in the log', async () => {
    const world = fakeWorld();
    world.client.signIn('user-1');
    const failing = { ...world.deps, beforeSync: async () => Promise.reject(new Error('no welcome')) };
    const errors = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const session = new VaultSession(failing, SESSION_TEXTS);
    await session.attachAuthenticated();
    await flush();
    expect(errors).toHaveBeenCalledWith('Pre-sync step failed:', expect.any(Error));
    expect(session.getSnapshot()).toMatchObject({ sync: 'ok' });
    errors.mockRestore();
  });

  it('keeps the notes open offline for another account, dropping its session and the resume record', async () => {
    const world = fakeWorld({ vaultUser: 'user-1' });
    const session = sessionOf(world);
    await session.unlockCached();
    world.client.signIn('user-2');
    world.log.length = 0;
    await expect(session.attachAuthenticated()).rejects.toThrow(
      'The offline notes on this device belong to a different account',
    );
    expect(session.getSnapshot()).toMatchObject({ phase: 'open', sync: 'offline' });
    expect(world.client.isAuthenticated()).toBe(false);
    expect(world.log).toContain('resume cleared');
    expect(world.client.syncs()).toBe(0);
  });

  it('publishes nothing and starts no scheduler when locked during the attach', async () => {
    const world = fakeWorld();
    world.client.signIn('user-1');
    const session = sessionOf(world);
    const release = world.holdNextOpen();
    const attaching = session.attachAuthenticated();
    await flush();
    const phases = phasesOf(session);
    const locking = session.lock();
    release();
    await locking;
    await expect(attaching).rejects.toThrow(/The offline notes are locked\.|Vault store is closed/);
    await flush();
    expect(phases).toEqual(['locked']);
    expect(world.client.syncs()).toBe(0);
    expect(world.openStores()).toBe(0);
  });

  it('refuses without a signed-in client', async () => {
    await expect(sessionOf(fakeWorld()).attachAuthenticated()).rejects.toThrow('Sign in to sync');
  });
});

describe('locking and signing out', () => {
  async function attached() {
    const world = fakeWorld();
    world.client.signIn('user-1');
    const session = sessionOf(world);
    await session.attachAuthenticated();
    await flush();
    world.log.length = 0;
    return { world, session };
  }

  it('locks in order: scheduler stopped, planner and importer paused, video sessions closed, then the store closed', async () => {
    const { world, session } = await attached();
    await session.lock();
    expect(world.log).toEqual([
      'scheduler stopped',
      'client locked (resume kept)',
      'planner paused',
      'importer paused',
      'video sessions closed',
      'client locked (resume kept)',
      'vault closed',
    ]);
    expect(session.getSnapshot()).toEqual({ phase: 'locked' });
  });

  it('refuses to sign out over pending changes unless told to discard them', async () => {
    const { world, session } = await attached();
    await world.store.upsertLocal(textNote('n1', 'unsent', { ownerUserId: 'user-1' }));
    await world.store.putOutbox(pendingUpdate('n1'));
    await expect(session.signOut()).rejects.toThrow(
      'Notes are waiting to sync. Sync them or explicitly discard local changes before signing out.',
    );
    expect(session.getSnapshot().phase).toBe('open');
    await session.signOut({ discardPending: true });
    expect(world.log).toEqual([
      'scheduler stopped',
      'planner paused',
      'importer paused',
      'video sessions closed',
      'importer cleared',
      'planner cleared',
      'vault discarded',
      'resume cleared',
      'client locked (resume kept)',
      'signed out at the service',
    ]);
    expect(session.getSnapshot()).toEqual({ phase: 'locked' });
  });

  it('signs out over a queue it cannot read only when told to discard it', async () => {
    const { world, session } = await attached();
    world.store.hasUnresolvedOutbox = () => Promise.reject(new Error('SQL'));
    await expect(session.signOut()).rejects.toThrow(
      'Notes are waiting to sync. Sync them or explicitly discard local changes before signing out.',
    );
    await session.signOut({ discardPending: true });
    expect(world.log.slice(-3)).toEqual(['resume cleared', 'client locked (resume kept)', 'signed out at the service']);
    expect(session.getSnapshot()).toEqual({ phase: 'locked' });
  });

  it('closes a vault found damaged while open and offers its removal, then the next sign-in starts afresh', async () => {
    const { world, session } = await attached();
    world.damage();
    await flush();
    expect(session.getSnapshot()).toEqual({ phase: 'blocked', message: 'CORRUPT', unreadable: true });
    expect(world.log).toEqual([
      'vault damaged',
      'scheduler stopped',
      'client locked (resume kept)',
      'planner paused',
      'importer paused',
      'video sessions closed',
      'client locked (resume kept)',
      'vault closed',
    ]);
    world.log.length = 0;
    await session.discardBlocked();
    expect(world.log).toContain('vault discarded');
    expect(session.getSnapshot()).toEqual({ phase: 'locked' });
  });

  it('counts damage found by a read during the attach as unreadable, though the open itself went through', async () => {
    const world = fakeWorld();
    world.client.signIn('user-1');
    const session = sessionOf(world);
    const getMeta = world.store.getMeta.bind(world.store);
    world.store.getMeta = async () => {
      world.damage();
      throw new Error('CORRUPT');
    };
    await expect(session.attachAuthenticated()).rejects.toThrow('CORRUPT');
    await flush();
    expect(session.getSnapshot()).toEqual({ phase: 'blocked', message: 'CORRUPT', unreadable: true });
    world.store.getMeta = getMeta;
  });

  it('refuses to sign out while locked', async () => {
    await expect(sessionOf(fakeWorld()).signOut()).rejects.toThrow('Unlock your notes before signing out.');
  });

  it('stops scheduled syncs while hidden and syncs at once when shown', async () => {
    const { world, session } = await attached();
    const before = world.client.syncs();
    session.setForeground(false);
    session.retrySync();
    await flush();
    expect(world.client.syncs()).toBe(before);
    session.setForeground(true);
    await flush();
    expect(world.client.syncs()).toBe(before + 1);
  });
});
