// The main window's controller of the offline vault: opens the cached vault after local unlock, attaches the
// signed-in account, runs the sync scheduler, locks, signs out and removes an unreadable vault. Through the
// manager's hooks it pauses and resumes the background work of other parts of the program (capture import,
// reminder planning, video playback, the welcome tree) around every open, lock and reset.

import type { LocalAuthOutcome } from './local-auth';
import type { NativeVault } from './native-vault';
import { OfflineError, type EngineRuntime } from './runtime';
import type { OfflineRepository } from './repository';
import type { VaultStore } from './store';
import type { SyncStatus } from './sync-engine';
import { createSyncScheduler, type SyncScheduler } from './sync-scheduler';
import { type ManagerClient, VaultStoreManager } from './vault-store-manager';

export type VaultSyncState = 'offline' | 'idle' | 'syncing' | SyncStatus;

/** Why local unlock kept the offline notes closed. */
export type UnlockRefusal = Exclude<LocalAuthOutcome, 'ok'>;

export type VaultSnapshot =
  | { readonly phase: 'locked'; readonly unlockRefused?: UnlockRefusal }
  | { readonly phase: 'opening' }
  | {
      readonly phase: 'open';
      readonly repository: OfflineRepository;
      readonly sync: VaultSyncState;
      readonly message?: string;
    }
  | { readonly phase: 'blocked'; readonly message: string; readonly unreadable: boolean };

/** The capture importer as the session drives it; it does nothing until the importer plugs in. */
export interface CaptureImporterPort {
  /** Stops taking captures and waits for the running steps. */
  pause(): Promise<void>;
  resume(store: VaultStore, repository: OfflineRepository): void | Promise<void>;
  /** Forgets queued captures, the native queue too. */
  clear(): Promise<void>;
}

/** The due-reminder planner as the session drives it. */
export interface ReminderPlannerPort {
  pause(): void | Promise<void>;
  resume(store: VaultStore, repository: OfflineRepository): void | Promise<void>;
  refresh(): void | Promise<void>;
  /** Cancels planned notifications and resets the reminder settings. */
  clear(): Promise<void>;
}

export const IDLE_CAPTURE_IMPORTER: CaptureImporterPort = {
  pause: async () => undefined,
  resume: () => undefined,
  clear: async () => undefined,
};

export const IDLE_REMINDER_PLANNER: ReminderPlannerPort = {
  pause: () => undefined,
  resume: () => undefined,
  refresh: () => undefined,
  clear: async () => undefined,
};

/** The service client as the session uses it. */
export interface SessionClient extends ManagerClient {
  readonly auth: ManagerClient['auth'] & { logout(): Promise<void> };
}

export type VaultSessionVault = Pick<NativeVault, 'exists' | 'open' | 'close' | 'discard' | 'onDamaged'>;

export interface VaultSessionDependencies {
  readonly client: SessionClient;
  readonly vault: VaultSessionVault;
  readonly runtime: EngineRuntime;
  /** Local unlock; the vault opens only on "ok". */
  authenticate(): Promise<LocalAuthOutcome>;
  clearResume(): Promise<void>;
  /** Closes every video session, so nothing decrypted outlives the lock. */
  clearDecryptedState(): Promise<void>;
  readonly captures: CaptureImporterPort;
  readonly reminders: ReminderPlannerPort;
  /** Runs after each attach, before the first sync (the welcome tree); its failure is only logged. */
  beforeSync(): Promise<unknown>;
}

export interface VaultSessionTexts {
  (key: 'locked' | 'signInToSync' | 'unlockBeforeSignOut' | 'pendingSync' | 'nothingToDiscard'): string;
}

/**
 * Failures that never make a vault count as unreadable: the vault may well be fine (a full disk, a folder that
 * refuses to be written, a keyring that did not answer), so removing it is never offered for them.
 */
export const PASSING_FAILURE_CODES: readonly string[] = [
  'SECURE_STORAGE',
  'IO',
  'ALREADY_OPEN',
  'CLOSED',
  'INVALID_PATH',
  'DISK_FULL',
];

/** The vault's answer when a read found its file damaged after it opened. */
export const DAMAGED_VAULT_CODE = 'CORRUPT';

function messageOf(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

export class VaultSession {
  private readonly deps: VaultSessionDependencies;
  private readonly texts: VaultSessionTexts;
  private readonly storeManager: VaultStoreManager;
  private readonly listeners = new Set<() => void>();
  private snapshot: VaultSnapshot = { phase: 'locked' };
  private tail: Promise<unknown> = Promise.resolve();
  private epoch = 0;
  private foreground = true;
  private scheduler: SyncScheduler | null = null;
  private unlockRefused: UnlockRefusal | null = null;
  // Start-up begun before the screens were loaded: the first check for a vault and the first unlock take these
  // answers. Dropped once taken, and by a lock, sign-out or discard, so that no later call gets a stale answer.
  private early: { exists: Promise<boolean> | null; unlock: Promise<boolean> | null } | null = null;
  private used = false;

  constructor(deps: VaultSessionDependencies, texts: VaultSessionTexts) {
    this.deps = deps;
    this.texts = texts;
    const { vault, captures, reminders } = deps;
    const pauseWork = async () => {
      this.stopScheduler();
      await reminders.pause();
      await captures.pause();
    };
    this.storeManager = new VaultStoreManager(
      {
        client: deps.client,
        isNative: true,
        open: () => vault.open(),
        close: () => vault.close(),
        shred: () => vault.discard(),
        discardBlocked: () => vault.discard(),
        hasSecret: () => vault.exists(),
        authenticate: async () => {
          const outcome = await deps.authenticate();
          this.unlockRefused = outcome === 'ok' ? null : outcome;
          return outcome === 'ok';
        },
        clearResume: () => deps.clearResume(),
        beforeOpen: pauseWork,
        beforeLock: async () => {
          await pauseWork();
          await deps.clearDecryptedState();
        },
        beforeReset: async () => {
          await pauseWork();
          await deps.clearDecryptedState();
          await captures.clear();
          await reminders.clear();
        },
        afterDiscard: async () => {
          await deps.clearResume();
          await captures.clear();
          await reminders.clear();
        },
        ready: async (store, repository) => {
          this.publish({ phase: 'open', repository, sync: 'offline' });
          await captures.resume(store, repository);
          await reminders.resume(store, repository);
        },
      },
      deps.runtime,
    );
    // Damage found by any read (the tree, a sync, an import) ends the session on the blocked screen, where
    // the vault can be removed and a fresh copy comes from the service after signing in.
    vault.onDamaged(() => this.reportDamaged());
  }

  // Bound, so that a screen may hand them around unbound (as a store's snapshot and subscription are).
  readonly getSnapshot = (): VaultSnapshot => this.snapshot;

  readonly subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  /** For tests and diagnostics: the manager this session drives. */
  get manager(): VaultStoreManager {
    return this.storeManager;
  }

  /**
   * Begins start-up while the screens are still loading: the check for a vault and, when there is one, its local
   * unlock and open, so that the host's work (the key's derivation above all) overlaps the page's. The screens'
   * first `hasVault` and `unlockCached` then take these answers. Does nothing once the session has been used.
   */
  beginStartUp(): void {
    if (this.used) return;
    this.used = true;
    const early: { exists: Promise<boolean> | null; unlock: Promise<boolean> | null } = { exists: null, unlock: null };
    const epoch = this.epoch;
    const exists = this.deps.vault.exists();
    const unlock = exists.then((found) => {
      // A lock while the host was asked wins: nothing opens behind it.
      if (epoch !== this.epoch) return false;
      // Without a vault the screens go to sign-in; a later unlock must ask for itself.
      if (!found && this.early === early) early.unlock = null;
      return found && this.unlockNow({ vaultFound: true });
    });
    // Their failures reach whoever takes them; until then they are not unhandled.
    exists.catch(() => undefined);
    unlock.catch(() => undefined);
    early.exists = exists;
    early.unlock = unlock;
    this.early = early;
  }

  hasVault(): Promise<boolean> {
    this.used = true;
    const early = this.early;
    const exists = early?.exists ?? null;
    if (early === null || exists === null) return this.deps.vault.exists();
    early.exists = null;
    return exists;
  }

  /** Opens the cached vault after local unlock; true when it is open. */
  unlockCached(): Promise<boolean> {
    this.used = true;
    const early = this.early?.unlock ?? null;
    this.early = null;
    return early ?? this.unlockNow();
  }

  private unlockNow(options: { vaultFound?: boolean } = {}): Promise<boolean> {
    const epoch = this.epoch;
    return this.enqueue(async () => {
      if (epoch !== this.epoch) return false;
      if (this.snapshot.phase === 'open') return true;
      this.publish({ phase: 'opening' });
      this.unlockRefused = null;
      try {
        this.deps.client.auth.lock({ clearResume: false });
        const opened = await this.storeManager.openPaused(options);
        if (epoch !== this.epoch) return false;
        const refused = this.unlockRefused;
        if (!opened) this.publish(refused === null ? { phase: 'locked' } : { phase: 'locked', unlockRefused: refused });
        return opened;
      } catch (error: unknown) {
        if (epoch === this.epoch) await this.block(error);
        throw error;
      }
    });
  }

  /** Attaches the signed-in client: the vault is opened when needed, associated, then synced. */
  async attachAuthenticated(): Promise<void> {
    this.used = true;
    const epoch = this.epoch;
    const repository = await this.enqueue(async () => {
      if (epoch !== this.epoch) throw this.error('locked');
      const client = this.deps.client;
      if (!client.isAuthenticated() || (client.getSession()?.userId ?? '') === '') throw this.error('signInToSync');
      const wasOpen = this.snapshot.phase === 'open';
      if (!wasOpen) this.publish({ phase: 'opening' });
      this.stopScheduler();
      try {
        if (!wasOpen) {
          await this.storeManager.open();
          if (epoch !== this.epoch) throw this.error('locked');
        }
        await this.storeManager.promote(client, { sync: false });
        if (epoch !== this.epoch) throw this.error('locked');
        const attached = this.storeManager.getRepository();
        this.publish({ phase: 'open', repository: attached, sync: 'idle' });
        return attached;
      } catch (error: unknown) {
        if (epoch !== this.epoch) throw error;
        if (error instanceof OfflineError && error.code === 'offlineRepository.vaultBelongsToOtherAccount') {
          try {
            await this.deps.clearResume();
          } catch (clearError: unknown) {
            await this.block(clearError);
            throw clearError;
          }
        }
        if (wasOpen) {
          client.auth.lock({ clearResume: false });
          let kept: OfflineRepository | null = null;
          try {
            kept = this.storeManager.getRepository();
          } catch {
            kept = null;
          }
          if (kept !== null) this.publish({ phase: 'open', repository: kept, sync: 'offline' });
        } else {
          await this.block(error);
        }
        throw error;
      }
    });
    if (epoch !== this.epoch) return;
    try {
      await this.deps.beforeSync();
    } catch (error: unknown) {
      console.error('Pre-sync step failed:', error);
    }
    if (epoch !== this.epoch) return;
    this.startSync(repository);
  }

  setForeground(visible: boolean): void {
    this.foreground = visible;
    this.scheduler?.setActive(visible);
  }

  retrySync(): void {
    this.scheduler?.retry();
  }

  /** Acts at once: everything started before it ends without publishing. */
  lock(): Promise<void> {
    this.early = null;
    this.used = true;
    this.epoch += 1;
    this.stopScheduler();
    this.publish({ phase: 'locked' });
    this.deps.client.auth.lock({ clearResume: false });
    return this.storeManager.lock();
  }

  /** Shreds the vault and signs out; refuses while changes wait to be sent unless told to drop them. */
  signOut(options: { discardPending?: boolean } = {}): Promise<void> {
    this.early = null;
    this.used = true;
    return this.enqueue(async () => {
      const snapshot = this.snapshot;
      if (snapshot.phase !== 'open') throw this.error('unlockBeforeSignOut');
      // When the queue cannot even be read, only an explicit discard may throw the vault away.
      if (options.discardPending !== true && (await snapshot.repository.hasUnresolvedOutbox().catch(() => true)))
        throw this.error('pendingSync');
      this.epoch += 1;
      this.stopScheduler();
      this.publish({ phase: 'locked' });
      try {
        await this.storeManager.reset(options);
      } catch (error: unknown) {
        await this.block(error);
        throw error;
      } finally {
        this.deps.client.auth.lock({ clearResume: false });
      }
      await this.deps.client.auth.logout();
    });
  }

  /** Removes a vault that failed to open (its files, media and key), so that the next sign-in starts afresh. */
  discardBlocked(): Promise<void> {
    this.early = null;
    this.used = true;
    return this.enqueue(async () => {
      if (this.snapshot.phase !== 'blocked' || this.storeManager.getLastError() === null)
        throw this.error('nothingToDiscard');
      this.epoch += 1;
      this.stopScheduler();
      await this.storeManager.discardBlocked();
      this.deps.client.auth.lock({ clearResume: false });
      this.publish({ phase: 'locked' });
    });
  }

  /** Starts the scheduler for a repository; its runs publish only while that repository is still the open one. */
  startSync(repository: OfflineRepository): void {
    this.stopScheduler();
    const epoch = this.epoch;
    const valid = () =>
      epoch === this.epoch && this.snapshot.phase === 'open' && this.snapshot.repository === repository;
    const scheduler = createSyncScheduler(async () => {
      if (valid()) this.publish({ phase: 'open', repository, sync: 'syncing' });
      const result = await repository.syncInBackground();
      if (valid()) {
        this.publish({
          phase: 'open',
          repository,
          sync: result.status,
          ...(result.message !== undefined ? { message: result.message } : {}),
        });
        await this.deps.reminders.refresh();
      }
      return result;
    }, this.deps.runtime);
    this.scheduler = scheduler;
    scheduler.setActive(this.foreground);
  }

  /**
   * The vault answered that its file is damaged. The manager records it at once, so that a failure already on
   * its way to `block` counts as unreadable; an open vault is then closed and shown as blocked.
   */
  private reportDamaged(): void {
    this.storeManager.recordDamage(DAMAGED_VAULT_CODE);
    const epoch = this.epoch;
    void this.enqueue(async () => {
      if (epoch !== this.epoch || this.snapshot.phase !== 'open') return;
      this.epoch += 1;
      this.stopScheduler();
      this.deps.client.auth.lock({ clearResume: false });
      await this.block(new Error(DAMAGED_VAULT_CODE));
    });
  }

  /** Locks the manager and shows why the vault cannot be opened. */
  async block(error: unknown): Promise<void> {
    const message = messageOf(error);
    const unreadable = this.storeManager.getLastError() !== null && !PASSING_FAILURE_CODES.includes(message);
    try {
      await this.storeManager.lock();
    } catch {
      // The screen below tells the user; a failing lock must not hide it.
    } finally {
      this.publish({ phase: 'blocked', message, unreadable });
    }
  }

  private stopScheduler(): void {
    this.scheduler?.stop();
    this.scheduler = null;
  }

  private publish(snapshot: VaultSnapshot): void {
    this.snapshot = snapshot;
    for (const listener of [...this.listeners]) listener();
  }

  private error(key: Parameters<VaultSessionTexts>[0]): Error {
    return new Error(this.texts(key));
  }

  private enqueue<T>(work: () => Promise<T>): Promise<T> {
    const result = this.tail.then(work, work);
    this.tail = result.catch(() => undefined);
    return result;
  }
}
