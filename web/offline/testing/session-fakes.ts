// Fakes for the vault session and its manager: a vault that opens memory stores or fails with a vault error
// code, a service client whose sign-in a test switches, and ports that write every call into one log, so that a
// test can read the order in which the session drove them.

import {
  defaultRuntime,
  type EngineRuntime,
  type LocalAuthOutcome,
  MemoryVaultStore,
  type SessionClient,
  syncMerges,
  type VaultSessionDependencies,
  type VaultSessionTexts,
  type VaultStore,
} from '..';

export const SESSION_TEXTS: VaultSessionTexts = (key) =>
  ({
    locked: 'The offline notes are locked.',
    signInToSync: 'Sign in to sync',
    unlockBeforeSignOut: 'Unlock your notes before signing out.',
    pendingSync: 'Notes are waiting to sync. Sync them or explicitly discard local changes before signing out.',
    nothingToDiscard: 'There are no unreadable offline notes to remove.',
  })[key];

export interface FakeWorld {
  readonly log: string[];
  readonly deps: VaultSessionDependencies;
  readonly client: SessionClient & { signIn(userId: string | null): void; syncs(): number };
  /** The store the vault hands out while it exists. */
  store: VaultStore;
  exists: boolean;
  /** The vault error code the next open fails with. */
  openFailure: string | null;
  unlockAnswer: LocalAuthOutcome;
  /** Holds the next open until the returned function is called. */
  holdNextOpen(): () => void;
  /** A read of the vault answers that its file is damaged. */
  damage(): void;
  openStores(): number;
}

/** Timers that never fire on their own but say when they are cleared. */
function loggingRuntime(log: string[]): EngineRuntime {
  let next = 1;
  return {
    ...defaultRuntime,
    setTimeout: () => next++ as unknown as ReturnType<typeof setTimeout>,
    clearTimeout: () => log.push('scheduler stopped'),
  };
}

export function fakeWorld(options: { vaultUser?: string | null } = {}): FakeWorld {
  const log: string[] = [];
  let userId: string | null = null;
  let syncs = 0;
  let opened = 0;
  let hold: Promise<void> | null = null;
  const damageListeners = new Set<() => void>();

  const client = {
    isAuthenticated: () => userId !== null,
    getSession: () => (userId === null ? null : { userId }),
    signIn(next: string | null) {
      userId = next;
    },
    syncs: () => syncs,
    auth: {
      lock(lockOptions: { clearResume?: boolean }) {
        log.push(`client locked${lockOptions.clearResume === false ? ' (resume kept)' : ''}`);
        userId = null;
      },
      async logout() {
        log.push('signed out at the service');
        userId = null;
      },
    },
    nodes: {
      getChanges: async () => {
        syncs += 1;
        return {
          nextSince: 0,
          minChangeSeq: 0,
          purgeFrontierSeq: 0,
          latestChangeSeq: 0,
          resetRequired: false,
          hasMore: false,
          changes: [],
        };
      },
      getTree: async () => [],
    },
    attachments: {},
  } as unknown as FakeWorld['client'];

  const world: FakeWorld = {
    log,
    client,
    store: MemoryVaultStore({ merges: syncMerges }),
    exists: true,
    openFailure: null,
    unlockAnswer: 'ok',
    holdNextOpen() {
      let release: () => void = () => undefined;
      hold = new Promise<void>((resolve) => {
        release = resolve;
      });
      return release;
    },
    openStores: () => opened,
    damage() {
      log.push('vault damaged');
      for (const listener of [...damageListeners]) listener();
    },
    deps: {
      client,
      runtime: loggingRuntime(log),
      vault: {
        exists: async () => world.exists,
        async open() {
          if (hold !== null) {
            const waiting = hold;
            hold = null;
            await waiting;
          }
          if (world.openFailure !== null) throw world.openFailure;
          opened += 1;
          log.push('vault opened');
          return world.store;
        },
        async close() {
          if (opened > 0) opened -= 1;
          log.push('vault closed');
        },
        async discard() {
          opened = 0;
          world.exists = false;
          log.push('vault discarded');
        },
        onDamaged(listener) {
          damageListeners.add(listener);
          return () => damageListeners.delete(listener);
        },
      },
      authenticate: async () => {
        log.push('local unlock asked');
        return world.unlockAnswer;
      },
      clearResume: async () => {
        log.push('resume cleared');
      },
      clearDecryptedState: async () => {
        log.push('video sessions closed');
      },
      captures: {
        pause: async () => {
          log.push('importer paused');
        },
        resume: () => {
          log.push('importer resumed');
        },
        clear: async () => {
          log.push('importer cleared');
        },
      },
      reminders: {
        pause: () => {
          log.push('planner paused');
        },
        resume: () => {
          log.push('planner resumed');
        },
        refresh: () => {
          log.push('planner refreshed');
        },
        clear: async () => {
          log.push('planner cleared');
        },
      },
      beforeSync: async () => {
        log.push('welcome tree');
      },
    },
  };
  if (options.vaultUser !== undefined && options.vaultUser !== null)
    void world.store.setMeta({ userId: options.vaultUser });
  return world;
}
