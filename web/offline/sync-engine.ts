// Keeps one vault's local store and the service in step: pushes the outbox, reports favourites and visits, then
// pulls the service's changes after the last change it applied (or the whole tree when it has none) and merges
// them without overwriting local work. Every sync of the program runs through one shared queue.

import { type PushResult, pushOutbox } from './outbox';
import type { SyncMeta } from './records';
import type { EngineRuntime } from './runtime';
import { offlineError } from './runtime';
import { SCHEMA_VERSION } from './schema';
import { currentUserId, describeFailure, sameUserId, type ServiceNode, type SyncClient } from './service-port';
import type { SyncChange, VaultStore } from './store';
import { mergeRemoteChanges } from './sync-merges';

export type SyncStatus = 'ok' | 'pending' | 'conflict' | 'error' | 'offline';

export interface SyncResult {
  readonly status: SyncStatus;
  readonly message?: string;
}

// ---- the one queue every sync and every sibling reordering share ---------------------------------------------------

let queueTail: Promise<unknown> = Promise.resolve();

/** Runs the work after everything queued before it has settled, whatever its outcome. */
export function inSyncQueue<T>(work: () => Promise<T>): Promise<T> {
  const result = queueTail.then(work, work);
  queueTail = result.catch(() => undefined);
  return result;
}

function errorMessage(error: unknown): string {
  return describeFailure(error).message;
}

/** A decrypted change as the merges take it. */
type DecryptedChange =
  | { readonly changeSeq: number; readonly type: 'upsert'; readonly node: ServiceNode }
  | { readonly changeSeq: number; readonly type: string; readonly nodeId: string };

export class SyncEngine {
  private readonly store: VaultStore;
  private readonly client: SyncClient;
  private readonly runtime: EngineRuntime;
  /** The account this sync runs for; set only while one runs. */
  private owner: string | null = null;

  constructor(store: VaultStore, client: SyncClient, runtime: EngineRuntime) {
    this.store = store;
    this.client = client;
    this.runtime = runtime;
  }

  syncFull(): Promise<SyncResult> {
    return inSyncQueue(async () => {
      try {
        return await this.syncFullUnlocked();
      } catch (error: unknown) {
        const message = errorMessage(error);
        await this.writeStatus(`error:${message}`).catch(() => undefined);
        return { status: 'error', message };
      }
    });
  }

  /** Associates the vault with the signed-in account; a vault of another account is emptied first. */
  async ensureUser(userId: string): Promise<'ok' | 'wiped'> {
    const meta = await this.store.getMeta();
    if (meta.userId !== null && !sameUserId(meta.userId, userId)) {
      if (await this.store.hasUnresolvedOutbox())
        throw offlineError(this.runtime, 'offlineRepository.cannotSwitchUser');
      await this.store.wipe();
      await this.store.setMeta({ userId, schemaVersion: SCHEMA_VERSION });
      return 'wiped';
    }
    if (meta.userId === null) await this.store.setMeta({ userId });
    return 'ok';
  }

  private async syncFullUnlocked(): Promise<SyncResult> {
    if (!this.client.isAuthenticated()) {
      await this.writeStatus('paused:authentication required');
      return { status: 'offline', message: this.runtime.message('offlineRepository.authRequiredToSync') };
    }
    const meta = await this.store.getMeta();
    const user = currentUserId(this.client);
    if (meta.userId !== null && (user === null || !sameUserId(meta.userId, user))) return this.accountSwitched();
    this.owner = meta.userId ?? user;
    try {
      return await this.syncAsOwner(meta);
    } finally {
      this.owner = null;
    }
  }

  private foreignSession(): boolean {
    if (this.owner === null) return false;
    const user = currentUserId(this.client);
    return user === null || !sameUserId(user, this.owner);
  }

  private async accountSwitched(): Promise<SyncResult> {
    await this.writeStatus('paused:account mismatch');
    return { status: 'error', message: this.runtime.message('offlineRepository.vaultBelongsToOtherAccount') };
  }

  private writeStatus(status: string): Promise<void> {
    return this.store.setMeta({ lastSyncStatus: status });
  }

  private async fail(message: string, status: SyncStatus = 'error'): Promise<SyncResult> {
    await this.writeStatus(`error:${message}`);
    return { status, message };
  }

  private async syncAsOwner(startMeta: SyncMeta): Promise<SyncResult> {
    let meta = startMeta;
    if (meta.schemaVersion !== SCHEMA_VERSION) {
      if (await this.store.hasUnresolvedOutbox())
        return { status: 'error', message: this.runtime.message('offlineRepository.schemaUpgradeBlocked') };
      await this.store.wipe();
      await this.store.setMeta({ schemaVersion: SCHEMA_VERSION });
      meta = await this.store.getMeta();
    }
    await this.writeStatus('syncing');
    await this.store.recoverInFlightOutbox();

    const push = await pushOutbox(this.store, this.client, this.runtime, this.owner);
    if (this.foreignSession()) return this.accountSwitched();
    if (push.reason === 'auth') return this.fail(push.message ?? '');
    if (push.reason === 'transient') return this.fail(push.message ?? '', 'offline');

    await pushFavoritesAndVisits(this.store, this.client, this.runtime).catch(() => undefined);
    if (this.foreignSession()) return this.accountSwitched();

    meta = await this.store.getMeta();
    const pulled = meta.lastChangeSeq === null ? await this.syncBaseline(meta) : await this.syncIncremental(meta);
    if (pulled.status !== 'ok') return pulled;

    const outbox = await this.store.listOutbox();
    const conflicted = outbox.find((op) => op.status === 'conflict');
    if (conflicted !== undefined) {
      const message = conflicted.error ?? this.runtime.message('offlineRepository.conflictResolutionNeeded');
      await this.writeStatus(`conflict:${message}`);
      return { status: 'conflict', message };
    }
    if (push.reason === 'blocked') return this.fail(push.message ?? '');
    if (outbox.length > 0) {
      await this.writeStatus('pending');
      return { status: 'pending' };
    }
    return pulled;
  }

  /** The feed's position: the latest change, or the purge frontier when the service forgot older ones. */
  private static positionOf(
    since: number,
    page: { latestChangeSeq: number; purgeFrontierSeq: number; minChangeSeq: number },
  ) {
    return Math.max(since, page.latestChangeSeq || 0, page.purgeFrontierSeq || page.minChangeSeq || 0);
  }

  private async syncBaseline(meta: SyncMeta): Promise<SyncResult> {
    const s0 = meta.localWriteSeq;
    const since = meta.lastChangeSeq ?? 0;
    let position: number;
    try {
      // Taken before the tree is read, so that changes made meanwhile are pulled again by the next sync.
      position = SyncEngine.positionOf(since, await this.client.nodes.getChanges(since));
    } catch (error: unknown) {
      return this.fail(errorMessage(error));
    }
    let tree: ServiceNode[];
    try {
      tree = await this.client.nodes.getTree(undefined, undefined, { requireComplete: true });
    } catch (error: unknown) {
      return this.fail(errorMessage(error));
    }
    if (this.foreignSession()) return this.accountSwitched();
    try {
      await this.store.applyBaseline(tree, s0, {
        lastFullSyncAt: new Date().toISOString(),
        lastSyncStatus: 'ok',
        lastChangeSeq: position,
      });
    } catch (error: unknown) {
      return this.fail(errorMessage(error));
    }
    return { status: 'ok' };
  }

  private async syncIncremental(meta: SyncMeta): Promise<SyncResult> {
    const since = meta.lastChangeSeq ?? 0;
    const s0 = meta.localWriteSeq;
    let page;
    try {
      page = await this.client.nodes.getChanges(since);
    } catch (error: unknown) {
      return this.fail(errorMessage(error));
    }
    if (page.resetRequired) return this.syncBaseline(meta);
    const target = SyncEngine.positionOf(since, page);
    const kept: (typeof page.changes)[number][] = [];
    for (;;) {
      let endedEarly = false;
      for (const change of page.changes) {
        if (change.changeSeq > target) {
          endedEarly = true;
          break;
        }
        kept.push(change);
      }
      const reached = (kept.at(-1)?.changeSeq ?? since) >= target;
      if (!page.hasMore || reached || endedEarly) break;
      try {
        page = await this.client.nodes.getChanges(page.nextSince);
      } catch (error: unknown) {
        return this.fail(errorMessage(error));
      }
      if (page.resetRequired) return this.syncBaseline(meta);
    }
    const finished = { lastFullSyncAt: new Date().toISOString(), lastChangeSeq: target };
    if (kept.length === 0) {
      await this.store.setMeta({ ...finished, lastSyncStatus: 'ok' });
      return { status: 'ok' };
    }
    if (this.foreignSession()) return this.accountSwitched();

    const changes: DecryptedChange[] = [];
    for (const change of kept) {
      if (change.type !== 'upsert') {
        changes.push({ changeSeq: change.changeSeq, type: change.type, nodeId: change.nodeId });
        continue;
      }
      if (change.encryptedNode === undefined) throw new Error(`Sync update ${change.nodeId} is missing encrypted data`);
      const node = await this.client.nodes.decryptEncryptedNode(change.encryptedNode);
      if (node === null) throw new Error(`Sync update ${change.nodeId} could not be decrypted`);
      changes.push({ changeSeq: change.changeSeq, type: 'upsert', node });
    }
    if (this.foreignSession()) return this.accountSwitched();

    try {
      const conflicts = await this.applyChanges(changes, s0);
      await this.store.setMeta({ ...finished, lastSyncStatus: conflicts ? 'conflict' : 'ok' });
      if (!conflicts) return { status: 'ok' };
      return this.store.applySyncChanges !== undefined
        ? { status: 'conflict' }
        : { status: 'conflict', message: this.runtime.message('offlineRepository.conflictResolutionNeeded') };
    } catch (error: unknown) {
      return this.fail(errorMessage(error));
    }
  }

  /** Merges the changes into the rows; true when some collided with queued local changes. */
  private async applyChanges(changes: readonly SyncChange[], s0: number): Promise<boolean> {
    const store = this.store;
    if (store.applySyncChanges !== undefined) return store.applySyncChanges(changes, s0);
    const outbox = await store.listOutbox();
    const merged = mergeRemoteChanges({
      localRows: await store.listAllIncludingTombstones(),
      changes,
      syncStartSeq: s0,
      outboxByNode: new Map(outbox.map((op) => [op.nodeId, op])),
    });
    for (const conflict of merged.outboxConflicts) {
      const op = outbox.find((entry) => entry.nodeId === conflict.nodeId);
      if (op !== undefined)
        await store.putOutbox({
          ...op,
          status: 'conflict',
          conflictKind: conflict.conflictKind,
          remoteContentVersion: conflict.remoteContentVersion ?? null,
        });
    }
    await store.replaceAll(merged.nodes);
    return merged.outboxConflicts.length > 0;
  }
}

// ---- favourites and visits -------------------------------------------------------------------------------------

/** Sends queued favourite changes and reports visits; a visit that cannot be reported is not retried. */
export async function pushFavoritesAndVisits(
  store: VaultStore,
  client: SyncClient,
  runtime: EngineRuntime,
): Promise<PushResult> {
  if (!client.isAuthenticated())
    return { reason: 'auth', processed: 0, message: runtime.message('offlineRepository.authRequiredToSync') };
  const favorites = await store.listFavoriteQueue();
  const visits = await store.listPendingVisits();
  let processed = 0;
  for (const intent of favorites) {
    try {
      if (client.favorites === undefined) throw new Error('This client cannot report favourites');
      if (intent.desired) await client.favorites.addFavorite(intent.nodeId);
      else {
        try {
          await client.favorites.removeFavorite(intent.nodeId);
        } catch (error: unknown) {
          if (describeFailure(error).statusCode !== 404) throw error;
        }
      }
    } catch (error: unknown) {
      return { reason: 'transient', processed, message: errorMessage(error) };
    }
    await store.commitFavorite(intent.nodeId, intent.desired);
    processed += 1;
  }
  // Without the recent-nodes group the visits stay queued for a client that can report them.
  const recent = client.recent;
  for (const visit of recent === undefined ? [] : visits) {
    await recent?.trackNodeAccess(visit.nodeId).catch(() => undefined);
    await store.clearPendingVisit(visit.nodeId, visit.accessedAt);
    processed += 1;
  }
  return favorites.length === 0 && visits.length === 0 ? { reason: 'empty', processed } : { reason: 'ok', processed };
}
