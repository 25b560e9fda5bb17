// The vault on disk as the front end sees it: opening it (migration included) hands out the one SQL store,
// and open, close and discard run one at a time.

import { type VaultNativeApi, VaultConnection, vaultErrorCode } from './connection';
import { retainCachedMedia, VaultBlobStore } from './media';
import { defaultRuntime, type EngineRuntime } from './runtime';
import { migrateVaultSchema } from './schema';
import { SqliteVaultStore } from './sqlite-store';
import type { StoreLimits, SyncMerges, VaultStore } from './store';

export interface NativeVaultOptions extends Partial<StoreLimits> {
  readonly runtime?: EngineRuntime;
  readonly merges?: SyncMerges;
}

function handleOf(reply: unknown): string {
  if (typeof reply !== 'string' || reply === '') throw new Error('Malformed vault handle');
  return reply;
}

export class NativeVault {
  private readonly api: VaultNativeApi;
  private readonly options: NativeVaultOptions;
  private store: VaultStore | null = null;
  private tail: Promise<unknown> = Promise.resolve();
  private readonly damageListeners = new Set<() => void>();

  constructor(api: VaultNativeApi, options: NativeVaultOptions = {}) {
    this.api = api;
    this.options = options;
  }

  /** Calls the listener whenever a command answers that the vault's file is damaged; returns the unsubscribe. */
  onDamaged(listener: () => void): () => void {
    this.damageListeners.add(listener);
    return () => this.damageListeners.delete(listener);
  }

  /** The bridge's invoke, watched for the damaged-file answer. */
  private readonly watchedInvoke: VaultNativeApi['invoke'] = async (command, args) => {
    try {
      return await this.api.invoke(command, args);
    } catch (error: unknown) {
      if (vaultErrorCode(error) === 'CORRUPT') for (const listener of [...this.damageListeners]) listener();
      throw error;
    }
  };

  /** Whether the vault's database file is there; creates nothing. */
  async exists(): Promise<boolean> {
    return (await this.api.invoke('vault_exists', {})) === true;
  }

  open(): Promise<VaultStore> {
    return this.enqueue(() => this.openUnqueued());
  }

  close(): Promise<void> {
    return this.enqueue(() => this.closeUnqueued());
  }

  /** Closes the vault and removes its files, media and key. */
  discard(): Promise<void> {
    return this.enqueue(async () => {
      await this.closeUnqueued();
      await this.api.invoke('vault_discard', {});
    });
  }

  private async openUnqueued(): Promise<VaultStore> {
    if (this.store !== null) return this.store;
    const handle = handleOf(await this.api.invoke('vault_open', {}));
    const connection = new VaultConnection(this.watchedInvoke, handle);
    try {
      await migrateVaultSchema(connection);
      await retainCachedMedia(connection, this.api.invoke, handle);
      const { runtime = defaultRuntime, ...rest } = this.options;
      this.store = SqliteVaultStore(connection, {
        ...rest,
        runtime,
        mediaStore: new VaultBlobStore(this.api, handle),
      });
      return this.store;
    } catch (error) {
      try {
        await connection.close();
      } catch {
        // The open's own error is what the caller needs to see.
      }
      throw error;
    }
  }

  private async closeUnqueued(): Promise<void> {
    const store = this.store;
    this.store = null;
    if (store !== null) await store.close();
  }

  private enqueue<T>(work: () => Promise<T>): Promise<T> {
    const result = this.tail.then(work);
    this.tail = result.catch(() => undefined);
    return result;
  }
}
