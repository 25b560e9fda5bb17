// Holds the front end's one active store and the repository and sync engine over it: opens the native vault,
// falls back to a store in memory while none is open, associates the store with the signed-in account, and
// locks, resets and discards. An epoch raised by every lock, reset and discard turns each operation that began
// earlier into "Vault store is closed" at its next check, so nothing started before a lock touches the store after.

import { MemoryVaultStore } from './memory-store';
import { OfflineRepository, type RepositoryClient } from './repository';
import { type EngineRuntime, offlineError } from './runtime';
import { sameUserId } from './service-port';
import type { VaultStore } from './store';
import { SyncEngine, type SyncStatus } from './sync-engine';

export type StoreKind = 'memory' | 'sqlite';

/** The service client as the manager uses it: the repository's needs and dropping the in-memory session. */
export interface ManagerClient extends RepositoryClient {
  readonly auth: { lock(options: { clearResume?: boolean }): void };
}

export interface VaultStoreManagerPorts {
  readonly client: ManagerClient;
  /** Whether this platform has a native vault at all. */
  readonly isNative: boolean;
  open(): Promise<VaultStore>;
  close(): Promise<void>;
  /** Removes the native vault with its files and key. */
  shred(): Promise<void>;
  /** The same, for a vault that could not be opened. */
  discardBlocked(): Promise<void>;
  /** Whether a native vault exists. */
  hasSecret(): Promise<boolean>;
  /** Local unlock: true when the owner passed. */
  authenticate(): Promise<boolean>;
  clearResume(): Promise<void>;
  beforeOpen(): Promise<void>;
  beforeLock(): Promise<void>;
  beforeReset(): Promise<void>;
  afterDiscard(): Promise<void>;
  /** Called whenever a store is usable. */
  ready(store: VaultStore, repository: OfflineRepository): void | Promise<void>;
}

export interface PromoteResult {
  readonly phase: 'unlocked';
  readonly userId: string;
  readonly syncStatus: SyncStatus | 'idle';
}

export class VaultStoreManager {
  private readonly ports: VaultStoreManagerPorts;
  private readonly runtime: EngineRuntime;
  private store: VaultStore;
  private kind: StoreKind = 'memory';
  private preferredKind: StoreKind = 'memory';
  private lastError: string | null = null;
  private engine: SyncEngine | null = null;
  private repository: OfflineRepository | null = null;
  private active = true;
  private epoch = 0;
  private tail: Promise<unknown> = Promise.resolve();

  constructor(ports: VaultStoreManagerPorts, runtime: EngineRuntime) {
    this.ports = ports;
    this.runtime = runtime;
    this.store = this.freshMemoryStore();
  }

  getStore(): VaultStore {
    return this.store;
  }

  getStoreKind(): StoreKind {
    return this.kind;
  }

  getLastError(): string | null {
    return this.lastError;
  }

  /** Records that the open vault turned out damaged, so that removing it is offered as for a failed open. */
  recordDamage(code: string): void {
    this.lastError = code;
  }

  getRepository(): OfflineRepository {
    if (!this.active) throw this.closed();
    if (this.repository === null || this.engine === null) {
      this.engine = new SyncEngine(this.store, this.ports.client, this.runtime);
      this.repository = new OfflineRepository(this.store, this.ports.client, this.engine, this.runtime);
    }
    return this.repository;
  }

  getSyncEngine(): SyncEngine {
    this.getRepository();
    if (this.engine === null) throw this.closed();
    return this.engine;
  }

  /** Opens the native vault (or keeps the memory store without one); the kind opened. */
  open(): Promise<StoreKind> {
    const epoch = this.epoch;
    return this.enqueue(() => this.openUnlocked(epoch));
  }

  /**
   * Opens the cached vault after local unlock, without a signed-in client; true when it is open. With `vaultFound`
   * the caller has just been told that the vault exists, and the host is not asked again.
   */
  openPaused(options: { vaultFound?: boolean } = {}): Promise<boolean> {
    const epoch = this.epoch;
    return this.enqueue(async () => {
      if (!this.ports.isNative) return false;
      if (options.vaultFound !== true && !(await this.ports.hasSecret())) return false;
      if (!(await this.ports.authenticate()) || epoch !== this.epoch) return false;
      await this.openUnlocked(epoch);
      if ((await this.store.getMeta()).userId === null) {
        await this.lockUnlocked();
        return false;
      }
      this.checkEpoch(epoch);
      await this.ports.ready(this.store, this.getRepository());
      return true;
    });
  }

  /** Associates the open store with the client's account and, unless told not to, runs a first sync. */
  async promote(client: ManagerClient, options: { sync?: boolean } = {}): Promise<PromoteResult> {
    const epoch = this.epoch;
    const userId = await this.enqueue(async () => {
      const user = client.getSession()?.userId;
      if (user === undefined || user === '') throw offlineError(this.runtime, 'session.keysNotRestored');
      const repository = this.getRepository();
      await this.ports.beforeOpen();
      const vaultUser = (await this.store.getMeta()).userId;
      if (vaultUser !== null && !sameUserId(vaultUser, user)) {
        client.auth.lock({ clearResume: false });
        throw offlineError(this.runtime, 'offlineRepository.vaultBelongsToOtherAccount');
      }
      await this.getSyncEngine().ensureUser(user);
      this.checkEpoch(epoch);
      await this.ports.ready(this.store, repository);
      return user;
    });
    this.checkEpoch(epoch);
    let syncStatus: PromoteResult['syncStatus'] = 'idle';
    if (options.sync !== false) syncStatus = (await this.getRepository().syncInBackground()).status;
    this.checkEpoch(epoch);
    return { phase: 'unlocked', userId, syncStatus };
  }

  /** Takes effect at once for everything running; the store closes behind whatever is queued. */
  lock(): Promise<void> {
    this.epoch += 1;
    this.invalidate();
    return this.enqueue(() => this.lockUnlocked());
  }

  /** Throws the vault away (for another account, or on request); refuses unsent changes unless told to drop them. */
  reset(options: { discardPending?: boolean } = {}): Promise<void> {
    this.epoch += 1;
    return this.enqueue(async () => {
      if (options.discardPending !== true && (!this.active || (await this.store.hasUnresolvedOutbox())))
        throw offlineError(this.runtime, 'offlineRepository.cannotSwitchUser');
      this.invalidate();
      await this.ports.beforeReset();
      if (this.preferredKind === 'sqlite' || this.kind === 'sqlite') await this.ports.shred();
      else await this.store.wipe();
      await this.ports.clearResume();
      this.store = this.freshMemoryStore();
      this.kind = 'memory';
      this.preferredKind = 'memory';
      this.lastError = null;
      this.invalidate();
    });
  }

  /** Removes a vault whose open failed, so that the next open makes a new one. */
  discardBlocked(): Promise<void> {
    this.epoch += 1;
    return this.enqueue(async () => {
      if (this.lastError === null) throw offlineError(this.runtime, 'session.noBlockedVault');
      this.invalidate();
      await this.ports.discardBlocked();
      await this.ports.afterDiscard();
      this.store = this.freshMemoryStore();
      this.kind = 'memory';
      this.preferredKind = 'sqlite';
      this.lastError = null;
    });
  }

  invalidate(): void {
    this.active = false;
    this.repository = null;
    this.engine = null;
  }

  private async openUnlocked(epoch: number): Promise<StoreKind> {
    this.checkEpoch(epoch);
    await this.ports.beforeOpen();
    this.checkEpoch(epoch);
    let openedNative = false;
    if (this.ports.isNative) {
      this.preferredKind = 'sqlite';
      try {
        this.store = await this.ports.open();
      } catch (error: unknown) {
        this.lastError = error instanceof Error ? error.message : String(error);
        this.invalidate();
        throw error;
      }
      openedNative = true;
      this.kind = 'sqlite';
      this.lastError = null;
    } else {
      this.kind = 'memory';
      this.preferredKind = 'memory';
    }
    if (epoch !== this.epoch) {
      this.invalidate();
      if (openedNative) {
        await this.ports.close().catch(() => undefined);
        this.store = this.freshMemoryStore();
        this.kind = 'memory';
      }
      throw this.closed();
    }
    this.active = true;
    this.repository = null;
    this.engine = null;
    this.getRepository();
    return this.kind;
  }

  /** Every step runs even when an earlier one fails: the client is locked and the store closed whatever happens. */
  private async lockUnlocked(): Promise<void> {
    try {
      await this.ports.beforeLock();
    } finally {
      try {
        this.ports.client.auth.lock({ clearResume: false });
      } finally {
        this.preferredKind = this.kind;
        this.invalidate();
        if (this.kind === 'sqlite') {
          this.store = this.freshMemoryStore();
          this.kind = 'memory';
          await this.ports.close();
        }
      }
    }
  }

  private freshMemoryStore(): VaultStore {
    return MemoryVaultStore({ runtime: this.runtime });
  }

  private closed() {
    return offlineError(this.runtime, 'vaultStore.closed');
  }

  private checkEpoch(epoch: number): void {
    if (epoch !== this.epoch) throw this.closed();
  }

  private enqueue<T>(work: () => Promise<T>): Promise<T> {
    const result = this.tail.then(work, work);
    this.tail = result.catch(() => undefined);
    return result;
  }
}
