// The pure merges of pulled service state into the local rows. Both stores run them inside their own
// transactions; a row written locally after the sync started is never overwritten or removed by that sync.

import { type LocalNode, type OutboxOp, shareFieldsOrNull } from './records';
import type { ServiceNode } from './service-port';
import type { RemoteMergeResult, SyncChange, SyncMerges } from './store';
import { changedNodeId } from './store-rules';

export type RemoteDecision =
  | { readonly kind: 'preserve' }
  | { readonly kind: 'conflict'; readonly conflictKind: string; readonly remoteContentVersion?: number };

/** What a pulled change means for a node whose own change is still queued. */
export function decideRemoteChange(input: {
  readonly entry: OutboxOp;
  readonly remote: { readonly type: string; readonly contentVersion?: number | null };
}): RemoteDecision {
  const { entry, remote } = input;
  if (remote.type === 'access_lost') return { kind: 'conflict', conflictKind: 'access' };
  if (remote.type === 'deleted') return { kind: 'conflict', conflictKind: 'deleted' };
  const remoteVersion = remote.contentVersion;
  if (remoteVersion === undefined || remoteVersion === null) return { kind: 'preserve' };
  if (entry.opType === 'create' && entry.baseContentVersion === null) return { kind: 'preserve' };
  if (entry.baseContentVersion === null) return { kind: 'preserve' };
  if (remoteVersion <= entry.baseContentVersion) return { kind: 'preserve' };
  return { kind: 'conflict', conflictKind: 'version', remoteContentVersion: remoteVersion };
}

export function mayApplyRemoteUpsert(local: LocalNode | null | undefined, remoteVersion: number, syncStartSeq: number) {
  if (local === null || local === undefined) return true;
  return !(local.localWriteSeq > syncStartSeq || local.deletedLocally || local.contentVersion > remoteVersion);
}

export function mayApplyRemoteDelete(local: LocalNode, syncStartSeq: number): boolean {
  return local.localWriteSeq <= syncStartSeq;
}

/** The local row for a decrypted service node; its content is kept only when the node carries it. */
export function fromServiceNode(node: ServiceNode, localWriteSeq = 0, now = new Date().toISOString()): LocalNode {
  return {
    nodeId: node.nodeId,
    parentNodeId: node.parentNodeId,
    ownerUserId: node.ownerUserId,
    label: node.label,
    metadata: node.metadata,
    position: node.position,
    contentVersion: node.contentVersion,
    serverUpdatedAt: node.updatedAt,
    localWriteSeq,
    deletedLocally: false,
    cachedAt: now,
    createdAt: node.createdAt,
    ...shareFieldsOrNull(node),
    ...(node.attachmentCount !== undefined ? { attachmentCount: node.attachmentCount } : {}),
    contentJson: node.content !== undefined ? JSON.stringify(node.content) : null,
  };
}

/**
 * A service row that came without content keeps the content cached before, marked as belonging to the state it
 * was cached for, so that it stays readable and is shown as older when the node has moved on.
 */
export function keepCachedContent(row: LocalNode, previous: LocalNode | null | undefined): LocalNode {
  if (previous === null || previous === undefined || row.contentJson !== null || previous.contentJson === null)
    return row;
  return {
    ...row,
    contentJson: previous.contentJson,
    contentSnapshot: previous.contentSnapshot ?? {
      label: previous.label,
      metadata: previous.metadata,
      contentVersion: previous.contentVersion,
    },
  };
}

function isServiceNode(value: unknown): value is ServiceNode {
  return (
    typeof value === 'object' &&
    value !== null &&
    typeof Reflect.get(value, 'nodeId') === 'string' &&
    typeof Reflect.get(value, 'contentVersion') === 'number'
  );
}

function serviceNodeOf(change: SyncChange): ServiceNode | null {
  return change.type === 'upsert' && isServiceNode(change.node) ? change.node : null;
}

export function mergeRemoteChanges(input: {
  readonly localRows: readonly LocalNode[];
  readonly changes: readonly SyncChange[];
  readonly syncStartSeq: number;
  readonly outboxByNode: ReadonlyMap<string, OutboxOp>;
}): RemoteMergeResult {
  const changes = [...input.changes].sort((a, b) => a.changeSeq - b.changeSeq);
  const rows = new Map(input.localRows.map((row) => [row.nodeId, row]));
  const outboxConflicts: { nodeId: string; conflictKind: string; remoteContentVersion: number | null }[] = [];
  let applied = 0;
  let skipped = 0;
  for (const change of changes) {
    const nodeId = changedNodeId(change);
    if (nodeId === null) {
      skipped += 1;
      continue;
    }
    const node = serviceNodeOf(change);
    const local = rows.get(nodeId);
    const entry = input.outboxByNode.get(nodeId);
    if (entry !== undefined) {
      const decision = decideRemoteChange({
        entry,
        remote: node !== null ? { type: 'upsert', contentVersion: node.contentVersion } : { type: change.type },
      });
      if (decision.kind === 'conflict')
        outboxConflicts.push({
          nodeId,
          conflictKind: decision.conflictKind,
          remoteContentVersion: decision.remoteContentVersion ?? null,
        });
      skipped += 1;
      continue;
    }
    if (change.type === 'upsert') {
      if (node === null || !mayApplyRemoteUpsert(local, node.contentVersion, input.syncStartSeq)) {
        skipped += 1;
        continue;
      }
      rows.set(nodeId, keepCachedContent(fromServiceNode(node, local?.localWriteSeq ?? 0), local));
      applied += 1;
      continue;
    }
    if (local === undefined) {
      applied += 1;
    } else if (!mayApplyRemoteDelete(local, input.syncStartSeq)) {
      skipped += 1;
    } else {
      rows.delete(nodeId);
      applied += 1;
    }
  }
  return { nodes: [...rows.values()], applied, skipped, outboxConflicts };
}

/** The rows a full reload keeps: local work, and the service's nodes where no local work stands in the way. */
export function mergeBaseline(input: {
  readonly localRows: readonly LocalNode[];
  readonly serverNodes: readonly unknown[];
  readonly syncStartSeq: number;
  readonly dirtyIds: ReadonlySet<string>;
}): LocalNode[] {
  const { syncStartSeq, dirtyIds } = input;
  const local = new Map(input.localRows.map((row) => [row.nodeId, row]));
  const kept = new Map<string, LocalNode>();
  for (const row of input.localRows)
    if (dirtyIds.has(row.nodeId) || (row.deletedLocally && row.localWriteSeq > syncStartSeq)) kept.set(row.nodeId, row);
  const sent = new Set<string>();
  for (const value of input.serverNodes) {
    if (!isServiceNode(value)) continue;
    sent.add(value.nodeId);
    const row = local.get(value.nodeId);
    if (dirtyIds.has(value.nodeId)) continue;
    if (!mayApplyRemoteUpsert(row, value.contentVersion, syncStartSeq)) {
      if (row !== undefined) kept.set(row.nodeId, row);
      continue;
    }
    kept.set(value.nodeId, keepCachedContent(fromServiceNode(value, row?.localWriteSeq ?? 0), row));
  }
  for (const row of input.localRows)
    if (!sent.has(row.nodeId) && (dirtyIds.has(row.nodeId) || row.localWriteSeq > syncStartSeq))
      kept.set(row.nodeId, row);
  return [...kept.values()];
}

/** The merges as the stores take them. */
export const syncMerges: SyncMerges = { mergeRemoteChanges, mergeBaseline };
