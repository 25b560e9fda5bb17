// Rules both stores follow alike: what may be cached, how the caches are trimmed, how the meta record merges,
// and the store operations built from other store operations.

import { type LocalNode, type OutboxOp, type SyncMeta, type SyncMetaPatch, UNSENT } from './records';
import type { MutationBuilder, SettleOutcome, SyncMerges, VaultStore } from './store';
import { MAX_THUMBNAIL_BYTES } from './store';

export function nowIso(): string {
  return new Date().toISOString();
}

/**
 * The row kept for a node fetched on its own over the row stored for it (or none): the stored change sequence
 * stays, and so does what only the tree's entries tell (the attachment count, the share's status), which a single
 * node's answer does not carry.
 */
export function retrievedRowOver(current: LocalNode | null, fetched: LocalNode): LocalNode {
  const attachmentCount = fetched.attachmentCount ?? current?.attachmentCount;
  return {
    ...fetched,
    localWriteSeq: current?.localWriteSeq ?? 0,
    shareStatus: fetched.shareStatus ?? current?.shareStatus ?? null,
    ...(attachmentCount === undefined ? {} : { attachmentCount }),
  };
}

/** Bytes are worth caching when there are some, they fit one entry and they are not a video. */
export function isCacheableAttachment(byteLength: number, mimeType: string, maxEntryBytes: number): boolean {
  return byteLength > 0 && byteLength <= maxEntryBytes && !mimeType.toLowerCase().startsWith('video/');
}

export function isStorableThumbnail(bytes: Uint8Array, mimeType: string): boolean {
  return bytes.length > 0 && bytes.length <= MAX_THUMBNAIL_BYTES && mimeType.startsWith('image/');
}

export interface LruEntry {
  readonly id: string;
  readonly byteCount: number;
  readonly lastAccessedAt: string;
  readonly cachedAt: string;
}

function descending(a: string, b: string): number {
  return a < b ? 1 : a > b ? -1 : 0;
}

/** Most recently read first, then most recently cached, then the larger id: the order the trim walks. */
export function compareMostRecentFirst(a: LruEntry, b: LruEntry): number {
  return descending(a.lastAccessedAt, b.lastAccessedAt) || descending(a.cachedAt, b.cachedAt) || descending(a.id, b.id);
}

/**
 * Walks the entries most recent first and keeps each one that still fits beside those kept; the rest are
 * evicted. A small old entry may stay where a larger newer one did not fit.
 */
export function entriesToEvict(mostRecentFirst: readonly LruEntry[], limitBytes: number): string[] {
  let total = 0;
  const evicted: string[] = [];
  for (const entry of mostRecentFirst) {
    if (total + entry.byteCount <= limitBytes) total += entry.byteCount;
    else evicted.push(entry.id);
  }
  return evicted;
}

/** The patch over the record; the change sequence never goes down, though a patch may still clear it. */
export function mergeMetaPatch(current: SyncMeta, patch: SyncMetaPatch): SyncMeta {
  const merged: SyncMeta = {
    userId: patch.userId !== undefined ? patch.userId : current.userId,
    schemaVersion: patch.schemaVersion ?? current.schemaVersion,
    localWriteSeq: patch.localWriteSeq ?? current.localWriteSeq,
    lastFullSyncAt: patch.lastFullSyncAt !== undefined ? patch.lastFullSyncAt : current.lastFullSyncAt,
    lastSyncStatus: patch.lastSyncStatus !== undefined ? patch.lastSyncStatus : current.lastSyncStatus,
    lastChangeSeq: patch.lastChangeSeq !== undefined ? patch.lastChangeSeq : current.lastChangeSeq,
  };
  if (
    typeof current.lastChangeSeq === 'number' &&
    typeof merged.lastChangeSeq === 'number' &&
    merged.lastChangeSeq < current.lastChangeSeq
  )
    return { ...merged, lastChangeSeq: current.lastChangeSeq };
  return merged;
}

/** A node with no row yet, deleted here: remembered so that the service's copy is not taken back in. */
export function tombstoneRecord(nodeId: string, localWriteSeq: number, cachedAt: string): LocalNode {
  return {
    nodeId,
    parentNodeId: null,
    ownerUserId: '',
    label: '',
    metadata: { type: 'folder', schema: 'qm.folder.v1' },
    position: 0,
    contentVersion: 0,
    serverUpdatedAt: '',
    localWriteSeq,
    deletedLocally: true,
    cachedAt,
    createdAt: '',
    contentJson: null,
  };
}

/** The node id a change is about: an upsert's node, else the change's own id. */
export function changedNodeId(change: {
  readonly nodeId?: string;
  readonly node?: { readonly nodeId: string };
}): string | null {
  return change.node?.nodeId ?? change.nodeId ?? null;
}

type StoreSteps = Pick<
  VaultStore,
  | 'getMeta'
  | 'getNode'
  | 'getOutboxForNode'
  | 'applyLocalMutation'
  | 'putOutbox'
  | 'deleteOutbox'
  | 'tombstone'
  | 'upsertLocal'
  | 'listOutbox'
  | 'listAllIncludingTombstones'
  | 'replaceAll'
  | 'setMeta'
>;

export async function mutateLocalNodeWith(
  store: StoreSteps,
  nodeId: string,
  build: MutationBuilder,
): Promise<LocalNode | null> {
  const node = await store.getNode(nodeId);
  const outbox = await store.getOutboxForNode(nodeId);
  await store.applyLocalMutation(await build(node, outbox, await store.getMeta()));
  return store.getNode(nodeId);
}

/** Marks the entry as sent, keeping an earlier snapshot so that a resend repeats exactly what went out. */
export async function markOutboxInFlightWith(
  store: Pick<StoreSteps, 'getOutboxForNode' | 'putOutbox'>,
  op: OutboxOp,
): Promise<OutboxOp | null> {
  const current = await store.getOutboxForNode(op.nodeId);
  if (
    current === null ||
    current.opId !== op.opId ||
    current.localWriteSeq !== op.localWriteSeq ||
    current.status !== 'pending'
  )
    return null;
  const snapshot =
    current.sentLocalWriteSeq !== null
      ? {}
      : {
          sentLocalWriteSeq: current.localWriteSeq,
          sentOpType: current.opType,
          sentContentHash: current.contentHash,
          sentBaseContentVersion: current.baseContentVersion,
          sentPayload: current.payload,
        };
  const inFlight: OutboxOp = { ...current, status: 'in_flight', updatedAt: nowIso(), ...snapshot };
  await store.putOutbox(inFlight);
  return inFlight;
}

function isSameSending(current: OutboxOp, sent: OutboxOp): boolean {
  return (
    current.opId === sent.opId &&
    current.sentLocalWriteSeq === sent.sentLocalWriteSeq &&
    current.sentOpType === sent.sentOpType &&
    current.sentContentHash === sent.sentContentHash &&
    current.sentBaseContentVersion === sent.sentBaseContentVersion
  );
}

/** Applies the service's answer to the entry it was sent for; an answer for an entry that moved on is ignored. */
export async function settleOutboxWith(
  store: Pick<StoreSteps, 'getOutboxForNode' | 'getNode' | 'putOutbox' | 'deleteOutbox' | 'tombstone' | 'upsertLocal'>,
  sent: OutboxOp,
  outcome: SettleOutcome,
): Promise<void> {
  const current = await store.getOutboxForNode(sent.nodeId);
  if (current === null || !isSameSending(current, sent)) return;
  const now = nowIso();
  if (outcome.kind === 'pending') {
    await store.putOutbox({
      ...current,
      status: 'pending',
      conflictKind: outcome.blocked ?? null,
      error: outcome.message ?? null,
      ...(outcome.rejected === true ? UNSENT : {}),
      updatedAt: now,
    });
    return;
  }
  if (outcome.kind === 'conflict') {
    await store.putOutbox({
      ...current,
      status: 'conflict',
      conflictKind: outcome.conflictKind,
      error: outcome.message,
      remoteContentVersion: outcome.remoteContentVersion ?? null,
      updatedAt: now,
    });
    return;
  }
  const unchangedSinceSent = current.localWriteSeq === current.sentLocalWriteSeq;
  if (unchangedSinceSent || (current.sentOpType === 'delete' && current.opType === 'delete')) {
    if (current.sentOpType === 'delete') await store.tombstone(current.nodeId, current.localWriteSeq);
    else if (outcome.serverNode)
      await store.upsertLocal({
        ...outcome.serverNode,
        localWriteSeq: current.localWriteSeq,
        contentVersion: outcome.serverVersion,
      });
    await store.deleteOutbox(current.opId);
    return;
  }
  // Local writes happened while the request was out: keep them and send again on the acknowledged version.
  const local = await store.getNode(current.nodeId);
  if (local !== null && current.opType !== 'delete')
    await store.upsertLocal({ ...local, contentVersion: outcome.serverVersion });
  await store.putOutbox({
    ...current,
    opType: current.opType === 'create' ? 'update' : current.opType,
    status: 'pending',
    baseContentVersion: outcome.serverVersion,
    ...UNSENT,
    updatedAt: now,
  });
}

export function requireMerges(merges: SyncMerges | undefined): SyncMerges {
  if (merges === undefined) throw new Error('The sync merges were not given to this store');
  return merges;
}

export async function applyBaselineWith(
  store: StoreSteps,
  merges: SyncMerges | undefined,
  serverNodes: readonly unknown[],
  syncStartSeq: number,
  metaPatch: SyncMetaPatch,
): Promise<void> {
  const { mergeBaseline } = requireMerges(merges);
  const outbox = await store.listOutbox();
  const localRows = await store.listAllIncludingTombstones();
  const kept = mergeBaseline({
    localRows,
    serverNodes,
    syncStartSeq,
    dirtyIds: new Set(outbox.map((op) => op.nodeId)),
  });
  await store.replaceAll(kept);
  await store.setMeta(metaPatch);
}
