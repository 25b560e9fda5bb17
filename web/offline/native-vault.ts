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
  private readonly m_api: VaultNativeApi;
  private readonly m_options: NativeVaultOptions;
  private m_store: VaultStore | null = null;
  private m_tail: Promise<unknown> = Promise.resolve();
  private readonly m_damageListeners = new Set<() => void>();

  constructor(api: VaultNativeApi, options: NativeVaultOptions = {}) {
    this.m_api = api;
    this.m_options = options;
  }

  /** Calls the listener whenever a command answers that the vault's file is damaged; returns the unsubscribe. */
  onDamaged(listener: () => void): () => void {
    this.m_damageListeners.add(listener);
    return () => this.m_damageListeners.delete(listener);
  }

  /** The bridge's invoke, watched for the damaged-file answer. */
  private readonly m_watchedInvoke: VaultNativeApi['invoke'] = async (command, args) => {
    try {
      return await this.m_api.invoke(command, args);
    } catch (error: unknown) {
      if (vaultErrorCode(error) === 'CORRUPT')
        for (const listener of [...this.m_damageListeners]) listener();
      throw error;
    }
  };

  /** Whether the vault's database file is there; creates nothing. */
  async exists(): Promise<boolean> {
    return (await this.m_api.invoke('vault_exists', {})) === true;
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
      await this.m_api.invoke('vault_discard', {});
    });
  }

  private async openUnqueued(): Promise<VaultStore> {
    if (this.m_store !== null) return this.m_store;
    const handle = handleOf(await this.m_api.invoke('vault_open', {}));
    const connection = new VaultConnection(this.m_watchedInvoke, handle);
    try {
      await migrateVaultSchema(connection);
      await retainCachedMedia(connection, this.m_api.invoke, handle);
      const { runtime = defaultRuntime, ...rest } = this.m_options;
      this.m_store = SqliteVaultStore(connection, {
        ...rest,
        runtime,
        mediaStore: new VaultBlobStore(this.m_api, handle),
      });
      return this.m_store;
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
    const store = this.m_store;
    this.m_store = null;
    if (store !== null) await store.close();
  }

  private enqueue<T>(work: () => Promise<T>): Promise<T> {
    const result = this.m_tail.then(work);
    this.m_tail = result.catch(() => undefined);
    return result;
  }
}
