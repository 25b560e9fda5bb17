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
  private readonly m_ports: VaultStoreManagerPorts;
  private readonly m_runtime: EngineRuntime;
  private m_store: VaultStore;
  private m_kind: StoreKind = 'memory';
  private m_preferredKind: StoreKind = 'memory';
  private m_lastError: string | null = null;
  private m_engine: SyncEngine | null = null;
  private m_repository: OfflineRepository | null = null;
  private m_active = true;
  private m_epoch = 0;
  private m_tail: Promise<unknown> = Promise.resolve();

  constructor(ports: VaultStoreManagerPorts, runtime: EngineRuntime) {
    this.m_ports = ports;
    this.m_runtime = runtime;
    this.m_store = this.freshMemoryStore();
  }

  getStore(): VaultStore {
    return this.m_store;
  }

  getStoreKind(): StoreKind {
    return this.m_kind;
  }

  getLastError(): string | null {
    return this.m_lastError;
  }

  /** Records that the open vault turned out damaged, so that removing it is offered as for a failed open. */
  recordDamage(code: string): void {
    this.m_lastError = code;
  }

  getRepository(): OfflineRepository {
    if (!this.m_active) throw this.closed();
    if (this.m_repository === null || this.m_engine === null) {
      this.m_engine = new SyncEngine(this.m_store, this.m_ports.client, this.m_runtime);
      this.m_repository = new OfflineRepository(this.m_store, this.m_ports.client, this.m_engine, this.m_runtime);
    }
    return this.m_repository;
  }

  getSyncEngine(): SyncEngine {
    this.getRepository();
    if (this.m_engine === null) throw this.closed();
    return this.m_engine;
  }

  /** Opens the native vault (or keeps the memory store without one); the kind opened. */
  open(): Promise<StoreKind> {
    const epoch = this.m_epoch;
    return this.enqueue(() => this.openUnlocked(epoch));
  }

  /** Opens the cached vault after local unlock, without a signed-in client; true when it is open. */
  openPaused(): Promise<boolean> {
    const epoch = this.m_epoch;
    return this.enqueue(async () => {
      if (!this.m_ports.isNative || !(await this.m_ports.hasSecret())) return false;
      if (!(await this.m_ports.authenticate()) || epoch !== this.m_epoch) return false;
      await this.openUnlocked(epoch);
      if ((await this.m_store.getMeta()).userId === null) {
        await this.lockUnlocked();
        return false;
      }
      this.checkEpoch(epoch);
      await this.m_ports.ready(this.m_store, this.getRepository());
      return true;
    });
  }

  /** Associates the open store with the client's account and, unless told not to, runs a first sync. */
  async promote(client: ManagerClient, options: { sync?: boolean } = {}): Promise<PromoteResult> {
    const epoch = this.m_epoch;
    const userId = await this.enqueue(async () => {
      const user = client.getSession()?.userId;
      if (user === undefined || user === '') throw offlineError(this.m_runtime, 'session.keysNotRestored');
      const repository = this.getRepository();
      await this.m_ports.beforeOpen();
      const vaultUser = (await this.m_store.getMeta()).userId;
      if (vaultUser !== null && !sameUserId(vaultUser, user)) {
        client.auth.lock({ clearResume: false });
        throw offlineError(this.m_runtime, 'offlineRepository.vaultBelongsToOtherAccount');
      }
      await this.getSyncEngine().ensureUser(user);
      this.checkEpoch(epoch);
      await this.m_ports.ready(this.m_store, repository);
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
    this.m_epoch += 1;
    this.invalidate();
    return this.enqueue(() => this.lockUnlocked());
  }

  /** Throws the vault away (for another account, or on request); refuses unsent changes unless told to drop them. */
  reset(options: { discardPending?: boolean } = {}): Promise<void> {
    this.m_epoch += 1;
    return this.enqueue(async () => {
      if (options.discardPending !== true && (!this.m_active || (await this.m_store.hasUnresolvedOutbox())))
        throw offlineError(this.m_runtime, 'offlineRepository.cannotSwitchUser');
      this.invalidate();
      await this.m_ports.beforeReset();
      if (this.m_preferredKind === 'sqlite' || this.m_kind === 'sqlite') await this.m_ports.shred();
      else await this.m_store.wipe();
      await this.m_ports.clearResume();
      this.m_store = this.freshMemoryStore();
      this.m_kind = 'memory';
      this.m_preferredKind = 'memory';
      this.m_lastError = null;
      this.invalidate();
    });
  }

  /** Removes a vault whose open failed, so that the next open makes a new one. */
  discardBlocked(): Promise<void> {
    this.m_epoch += 1;
    return this.enqueue(async () => {
      if (this.m_lastError === null) throw offlineError(this.m_runtime, 'session.noBlockedVault');
      this.invalidate();
      await this.m_ports.discardBlocked();
      await this.m_ports.afterDiscard();
      this.m_store = this.freshMemoryStore();
      this.m_kind = 'memory';
      this.m_preferredKind = 'sqlite';
      this.m_lastError = null;
    });
  }

  invalidate(): void {
    this.m_active = false;
    this.m_repository = null;
    this.m_engine = null;
  }

  private async openUnlocked(epoch: number): Promise<StoreKind> {
    this.checkEpoch(epoch);
    await this.m_ports.beforeOpen();
    this.checkEpoch(epoch);
    let openedNative = false;
    if (this.m_ports.isNative) {
      this.m_preferredKind = 'sqlite';
      try {
        this.m_store = await this.m_ports.open();
      } catch (error: unknown) {
        this.m_lastError = error instanceof Error ? error.message : String(error);
        this.invalidate();
        throw error;
      }
      openedNative = true;
      this.m_kind = 'sqlite';
      this.m_lastError = null;
    } else {
      this.m_kind = 'memory';
      this.m_preferredKind = 'memory';
    }
    if (epoch !== this.m_epoch) {
      this.invalidate();
      if (openedNative) {
        await this.m_ports.close().catch(() => undefined);
        this.m_store = this.freshMemoryStore();
        this.m_kind = 'memory';
      }
      throw this.closed();
    }
    this.m_active = true;
    this.m_repository = null;
    this.m_engine = null;
    this.getRepository();
    return this.m_kind;
  }

  /** Every step runs even when an earlier one fails: the client is locked and the store closed whatever happens. */
  private async lockUnlocked(): Promise<void> {
    try {
      await this.m_ports.beforeLock();
    } finally {
      try {
        this.m_ports.client.auth.lock({ clearResume: false });
      } finally {
        this.m_preferredKind = this.m_kind;
        this.invalidate();
        if (this.m_kind === 'sqlite') {
          this.m_store = this.freshMemoryStore();
          this.m_kind = 'memory';
          await this.m_ports.close();
        }
      }
    }
  }

  private freshMemoryStore(): VaultStore {
    return MemoryVaultStore({ runtime: this.m_runtime });
  }

  private closed() {
    return offlineError(this.m_runtime, 'vaultStore.closed');
  }

  private checkEpoch(epoch: number): void {
    if (epoch !== this.m_epoch) throw this.closed();
  }

  private enqueue<T>(work: () => Promise<T>): Promise<T> {
    const result = this.m_tail.then(work, work);
    this.m_tail = result.catch(() => undefined);
    return result;
  }
}
