// The offline-first node repository every screen uses while the vault is open. Reads come from the local store
// and fall back to the service; writes to the user's own nodes are applied locally with an outbox entry and sent
// by a background sync; what the service must decide at once (creating in a shared folder, moving, sorting) goes
// to the service first and is then mirrored locally. It also resolves conflicts and passes the store's caches,
// statistics and search through.

import { isJsonObject } from '../client';
import { coalesceOutbox, outboxContentHash, requeuedEntry } from './outbox';
import { type FavoriteEntry, type JsonObject, type LocalNode, type OutboxOp, type SearchHit } from './records';
import { type EngineRuntime, offlineError } from './runtime';
import { metadataInput, sameUserId, type ServiceNode, type SyncClient } from './service-port';
import type { AttachmentMetadata, CachedAttachmentInput, VaultStore } from './store';
import { retrievedRowOver } from './store-rules';
import { inSyncQueue, type SyncEngine, type SyncResult } from './sync-engine';
import { fromServiceNode } from './sync-merges';

type NodeAndOutbox = Awaited<ReturnType<VaultStore['getNodeAndOutbox']>>;

/** A node as callers see it: the service client's decrypted node, read from the vault. */
export type RepositoryNode = ServiceNode & {
  /** Set when the content shown is older than the newest version the vault knows of. */
  readonly cachedLatestVersion?: number;
};

export type RetrieveProgress =
  { readonly phase: 'loading'; readonly loaded: number; readonly total: number } | { readonly phase: 'decrypting' };

export interface GetNodeOptions {
  readonly requireNetwork?: boolean;
  readonly preferNetwork?: boolean;
  readonly onProgress?: (progress: RetrieveProgress) => void;
  /**
   * Told the node fetched from the service as it is about to be kept, before the vault has kept it, when the row
   * read first shows what keeping it will give; the answer still comes once it is kept (or with the keep's failure).
   */
  readonly onFetched?: (node: RepositoryNode) => void;
}

export interface CreateNodeInput {
  readonly nodeId?: string;
  readonly label: string;
  readonly metadata: JsonObject;
  readonly content?: unknown;
  readonly parentNodeId?: string | null;
  readonly position?: number;
}

export interface UpdateNodePatch {
  readonly label?: string;
  readonly metadata?: JsonObject;
  readonly content?: unknown;
  readonly position?: number;
  readonly expectedVersion?: number;
}

/** What the repository asks of the service client beyond the sync engine's needs. */
export interface RepositoryClient extends SyncClient {
  readonly nodes: SyncClient['nodes'] & {
    retrieve(
      nodeId: string,
      includeContent?: boolean,
      onProgress?: (progress: RetrieveProgress) => void,
    ): Promise<ServiceNode>;
    move(nodeId: string, newParentId: string | null, position?: number): Promise<void>;
    reorderSiblings(parentId: string | null, orderedIds: readonly string[]): Promise<unknown>;
  };
  readonly attachments: {
    /** Copies the given attachments to another node; the new id of each old one. */
    copyAttachmentsToNode(
      sourceNodeId: string,
      targetNodeId: string,
      attachmentIds?: readonly string[],
    ): Promise<ReadonlyMap<string, string>>;
  };
}

const NOT_CACHED_TEXT = 'This content is not cached. Sign in to load it.';
const STILL_SYNCING_TEXT = 'This new item is still being encrypted and synced. Try again in a moment.';
const LOCAL_COPY_SUFFIX = ' (local conflict copy)';
const MAX_SYNC_PASSES = 5;

function parsedContent(row: LocalNode): unknown {
  if (row.contentJson === null) return undefined;
  const content: unknown = JSON.parse(row.contentJson);
  return content;
}

const SHARE_FIELDS = [
  'shareId',
  'sharerUserId',
  'sharerUsername',
  'sharerFirstName',
  'sharerLastName',
  'permission',
  'shareCreatedAt',
  'shareStatus',
] as const;

/** The record of a stored node; its content only when cached. */
export function publicNode(row: LocalNode): RepositoryNode {
  const content = parsedContent(row);
  const shared: { [field in (typeof SHARE_FIELDS)[number]]?: string } = {};
  for (const field of SHARE_FIELDS) {
    const value = row[field];
    if (value !== undefined && value !== null) shared[field] = value;
  }
  return {
    nodeId: row.nodeId,
    parentNodeId: row.parentNodeId,
    ownerUserId: row.ownerUserId,
    label: row.label,
    metadata: row.metadata,
    position: row.position,
    createdAt: row.createdAt,
    updatedAt: row.serverUpdatedAt,
    contentVersion: row.contentVersion,
    ...(content !== undefined ? { content } : {}),
    ...shared,
    ...(row.attachmentCount !== undefined ? { attachmentCount: row.attachmentCount } : {}),
  };
}

/** What finding the to-do lists reads of a tree row as `getTreeNodes` gives it. */
export type TaskListCandidate = Pick<RepositoryNode, 'nodeId' | 'metadata' | 'contentVersion'>;

/** The node as of its cached content when that content is older than the node; otherwise `publicNode`. */
export function snapshotView(row: LocalNode): RepositoryNode {
  const snapshot = row.contentSnapshot;
  if (row.contentJson === null || snapshot === undefined || snapshot.contentVersion >= row.contentVersion)
    return publicNode(row);
  return {
    ...publicNode(row),
    label: snapshot.label,
    metadata: snapshot.metadata,
    contentVersion: snapshot.contentVersion,
    cachedLatestVersion: row.contentVersion,
  };
}

function galleryAttachmentIds(content: unknown): string[] {
  const items = isJsonObject(content) && Array.isArray(content['items']) ? content['items'] : [];
  const ids = new Set<string>();
  for (const item of items) {
    if (!isJsonObject(item)) continue;
    for (const field of ['attachmentId', 'thumbnailAttachmentId'] as const)
      if (typeof item[field] === 'string' && item[field] !== '') ids.add(item[field]);
  }
  return [...ids];
}

function withReplacedAttachmentIds(content: unknown, copied: ReadonlyMap<string, string>): unknown {
  if (!isJsonObject(content) || !Array.isArray(content['items'])) return content;
  const items = content['items'].map((item: unknown) => {
    if (!isJsonObject(item)) return item;
    const next: Record<string, unknown> = { ...item };
    for (const field of ['attachmentId', 'thumbnailAttachmentId'] as const) {
      const id = item[field];
      if (typeof id === 'string' && copied.has(id)) next[field] = copied.get(id);
    }
    return next;
  });
  return { ...content, items };
}

/** A save found no live node to change: the update fetches it from the service and saves again. */
class NodeNotKept extends Error {
  override readonly name = 'NodeNotKept';
}

function hasWritePermission(row: LocalNode, userId: string): boolean {
  return sameUserId(row.ownerUserId, userId) || row.permission === 'edit';
}

export class OfflineRepository {
  private readonly store: VaultStore;
  private readonly client: RepositoryClient;
  private readonly engine: SyncEngine;
  private readonly runtime: EngineRuntime;
  private backgroundSync: Promise<SyncResult> | null = null;
  private syncRequestedByWrite = false;
  // The row of a note being opened, asked for as the press is handled (see `readAhead`).
  private rowReadAhead: { readonly nodeId: string; readonly read: Promise<NodeAndOutbox> } | null = null;

  constructor(store: VaultStore, client: RepositoryClient, engine: SyncEngine, runtime: EngineRuntime) {
    this.store = store;
    this.client = client;
    this.engine = engine;
    this.runtime = runtime;
  }

  // ---- owner rules -------------------------------------------------------------------------------------------

  private clientUserId(): string | null {
    return this.client.getSession()?.userId ?? null;
  }

  private signedIn(): boolean {
    return this.client.isAuthenticated();
  }

  /** The account local writes belong to: the vault's, which must be the signed-in one when both are known. */
  async mutationUserId(): Promise<string> {
    return this.ownerOfWrites((await this.store.getMeta()).userId);
  }

  private ownerOfWrites(vaultUser: string | null): string {
    const clientUser = this.clientUserId();
    if (vaultUser !== null && clientUser !== null && !sameUserId(vaultUser, clientUser))
      throw offlineError(this.runtime, 'offlineRepository.vaultBelongsToOtherAccount');
    const user = vaultUser ?? clientUser;
    if (user === null) throw offlineError(this.runtime, 'offlineRepository.vaultNotAssociated');
    return user;
  }

  /** A service node without an owner belongs to the signed-in user. */
  withOwnerFallback(node: ServiceNode): ServiceNode {
    if (node.ownerUserId !== '') return node;
    return { ...node, ownerUserId: this.clientUserId() ?? '' };
  }

  async currentUserId(): Promise<string | null> {
    return (await this.store.getMeta()).userId ?? this.clientUserId();
  }

  // ---- background sync -----------------------------------------------------------------------------------------

  /** One background sync at a time; a write during it makes it run once more, up to five passes in all. */
  startBackgroundSync(requestedByWrite = false): Promise<SyncResult> {
    if (!this.signedIn())
      return Promise.resolve({
        status: 'offline',
        message: this.runtime.message('offlineRepository.authRequiredToSync'),
      });
    if (requestedByWrite) this.syncRequestedByWrite = true;
    if (this.backgroundSync !== null) return this.backgroundSync;
    const running = (async () => {
      let result: SyncResult = { status: 'ok' };
      for (let pass = 0; pass < MAX_SYNC_PASSES; pass += 1) {
        this.syncRequestedByWrite = false;
        result = await this.engine.syncFull();
        const again = this.syncRequestedByWrite && this.signedIn();
        if (!again || result.status === 'error' || result.status === 'offline') break;
      }
      return result;
    })();
    const forget = () => {
      if (this.backgroundSync === running) this.backgroundSync = null;
    };
    this.backgroundSync = running;
    running.then(forget, forget);
    return running;
  }

  syncInBackground(): Promise<SyncResult> {
    return this.startBackgroundSync(false);
  }

  private syncAfterWrite(): void {
    this.startBackgroundSync(true).catch(() => undefined);
  }

  // ---- reads -------------------------------------------------------------------------------------------------

  /** Changes whenever the vault has been written; null when the store cannot tell. */
  changeMark(): Promise<string | null> {
    return this.store.changeMark();
  }

  async getTreeNodes(): Promise<RepositoryNode[]> {
    // The tree's rows carry no content; a copy without it is made only for a store that gave some.
    return (await this.store.listTreeNodes()).map((row) =>
      publicNode(row.contentJson === null ? row : { ...row, contentJson: null }),
    );
  }

  private async cacheFromServer(node: ServiceNode): Promise<RepositoryNode> {
    const wanted = fromServiceNode(this.withOwnerFallback(node), 0);
    const stored = await this.store.cacheRetrievedNode(wanted);
    if (stored === null || stored.deletedLocally)
      throw offlineError(this.runtime, 'offlineRepository.itemNoLongerAvailableLocal');
    if (stored.contentJson === null && stored.contentVersion > node.contentVersion)
      throw offlineError(this.runtime, 'offlineRepository.newerVersionRetry');
    return snapshotView(stored);
  }

  /**
   * `stored` is the node's row as read before the fetch, with no entry of it in the outbox: when it is older than
   * the fetched node (or the same), keeping it gives the fetched node, which `onFetched` is told at once.
   */
  private async fetchAndCache(
    nodeId: string,
    options: GetNodeOptions,
    stored: LocalNode | null = null,
  ): Promise<RepositoryNode> {
    const node = await this.client.nodes.retrieve(nodeId, true, options.onProgress);
    if (options.onFetched !== undefined && stored !== null && node.content !== undefined) {
      const wanted = fromServiceNode(this.withOwnerFallback(node), 0);
      if (stored.contentVersion <= wanted.contentVersion)
        options.onFetched(publicNode(retrievedRowOver(stored, wanted)));
    }
    return this.cacheFromServer(node);
  }

  /**
   * Asks the vault now for a node's row and queued entry, which the next `getNode` of it takes when it comes before
   * the page's next task. Opening a note draws the press before the editor reads the note; read only then, its answer
   * would wait behind that drawing and the frame after it. Resolves once the read has left for the host, when no other
   * vault call is ahead of it: the store's queue and the connection's each hand it on a turn later.
   */
  async readAhead(nodeId: string): Promise<void> {
    const read = this.store.getNodeAndOutbox(nodeId);
    // A read no one takes fails quietly; the one who takes it sees its failure.
    read.catch(() => undefined);
    const ahead = { nodeId, read };
    this.rowReadAhead = ahead;
    setTimeout(() => {
      if (this.rowReadAhead === ahead) this.rowReadAhead = null;
    }, 0);
    await Promise.resolve();
  }

  private readNodeAndOutbox(nodeId: string): Promise<NodeAndOutbox> {
    const ahead = this.rowReadAhead;
    this.rowReadAhead = null;
    return ahead !== null && ahead.nodeId === nodeId ? ahead.read : this.store.getNodeAndOutbox(nodeId);
  }

  async getNode(nodeId: string, options: GetNodeOptions = {}): Promise<RepositoryNode> {
    const { node: row, outbox: entry } = await this.readNodeAndOutbox(nodeId);
    if (entry?.opType === 'delete') throw offlineError(this.runtime, 'offlineRepository.itemDeletedLocally');
    if (options.requireNetwork === true && entry !== null)
      throw new Error(this.runtime.message('offlineRepository.resolvePendingBeforeLatest'));
    if (options.requireNetwork === true && !this.signedIn())
      throw new Error(this.runtime.message('offlineRepository.signInToLoadLatest'));
    const local = (found: LocalNode) => (entry !== null ? publicNode(found) : snapshotView(found));
    if (row !== null && (entry !== null || row.contentJson !== null) && options.preferNetwork !== true)
      return local(row);
    if (options.preferNetwork === true && entry === null && this.signedIn()) {
      try {
        return await this.fetchAndCache(nodeId, options, row);
      } catch (error: unknown) {
        if (options.requireNetwork === true || row === null || row.contentJson === null) throw error;
        return snapshotView(row);
      }
    }
    if (row !== null && (entry !== null || row.contentJson !== null)) return local(row);
    if (!this.signedIn()) throw new Error(NOT_CACHED_TEXT);
    return this.fetchAndCache(nodeId, options, entry === null ? row : null);
  }

  /**
   * Every to-do list of the tree with its content; lists that cannot be loaded are left out. A caller that has just
   * read the tree's rows passes them, and the tree of a large vault is not read a second time.
   */
  async getTaskListBodies(
    skip?: (nodeId: string) => boolean,
    treeRows?: readonly TaskListCandidate[],
  ): Promise<RepositoryNode[]> {
    const lists = (treeRows ?? (await this.store.listTreeNodes())).filter(
      (row) => row.metadata['type'] === 'todo' && skip?.(row.nodeId) !== true,
    );
    const bodies: RepositoryNode[] = [];
    for (const tree of lists) {
      try {
        const row = await this.store.getNode(tree.nodeId);
        const snapshotVersion = row?.contentSnapshot?.contentVersion ?? row?.contentVersion ?? 0;
        const fresh = row !== null && row.contentJson !== null && snapshotVersion >= tree.contentVersion;
        bodies.push(fresh ? snapshotView(row) : await this.getNode(tree.nodeId, { preferNetwork: true }));
      } catch {
        // A list that fails to load is left out; the others still count.
      }
    }
    return bodies;
  }

  // ---- local writes ------------------------------------------------------------------------------------------

  private async storeServiceNode(node: ServiceNode): Promise<RepositoryNode> {
    const seq = await this.store.bumpLocalWriteSeq();
    await this.store.upsertLocal(fromServiceNode(this.withOwnerFallback(node), seq));
    return this.withOwnerFallback(node);
  }

  async create(input: CreateNodeInput, importReceipt?: string): Promise<RepositoryNode> {
    const parentNodeId = input.parentNodeId ?? null;
    const owner = await this.mutationUserId();
    const nodeId = input.nodeId ?? this.runtime.randomUUID();
    if (parentNodeId !== null) {
      const parent = await this.store.getNode(parentNodeId);
      if (parent === null) throw offlineError(this.runtime, 'offlineRepository.destinationFolderNotCached');
      if (parent.shareId !== undefined && parent.shareId !== null && parent.shareId !== '') {
        if (importReceipt !== undefined)
          throw offlineError(this.runtime, 'offlineRepository.importsRequireOwnedFolder');
        if (!this.signedIn()) throw offlineError(this.runtime, 'offlineRepository.signInToCreateShared');
        const created = await this.client.nodes.create({
          nodeId,
          label: input.label,
          metadata: metadataInput(input.metadata),
          ...(input.content !== undefined ? { content: input.content } : {}),
          parentNodeId,
        });
        return this.storeServiceNode(created);
      }
      if (!sameUserId(parent.ownerUserId, owner))
        throw offlineError(this.runtime, 'offlineRepository.noPermissionCreate');
    }
    const now = new Date().toISOString();
    const position = input.position ?? 0;
    const payload = { label: input.label, metadata: input.metadata, content: input.content, parentNodeId, position };
    const coalesced = coalesceOutbox({
      existing: null,
      opType: 'create',
      nodeId,
      parentNodeId,
      localWriteSeq: 0,
      payload,
      baseContentVersion: null,
      opId: this.runtime.randomUUID(),
      message: this.runtime.message,
      now,
    });
    if (coalesced.kind !== 'upsert') throw new Error('create algebra failed');
    const node: LocalNode = {
      nodeId,
      parentNodeId,
      ownerUserId: owner,
      label: input.label,
      metadata: input.metadata,
      position,
      contentVersion: 1,
      serverUpdatedAt: now,
      localWriteSeq: 0,
      deletedLocally: false,
      cachedAt: now,
      createdAt: now,
      contentJson: input.content !== undefined ? JSON.stringify(input.content) : null,
    };
    await this.store.applyLocalMutation({
      node,
      outbox: coalesced.op,
      ...(importReceipt !== undefined ? { importReceipt } : {}),
    });
    this.syncAfterWrite();
    const stored = await this.store.getNode(nodeId);
    return publicNode(stored ?? node);
  }

  async update(nodeId: string, patch: UpdateNodePatch, importReceipt?: string): Promise<RepositoryNode> {
    // The node, its queued entry and the vault's account are read together with the save, in one store call.
    let stored: LocalNode | null;
    try {
      stored = await this.saveUpdate(nodeId, patch, importReceipt, false);
    } catch (error: unknown) {
      if (!(error instanceof NodeNotKept)) throw error;
      if (importReceipt !== undefined) throw offlineError(this.runtime, 'offlineRepository.importsRequireCachedNode');
      if (!this.signedIn()) throw offlineError(this.runtime, 'offlineRepository.notCachedSignInToEdit');
      // Kept first, so that the change goes to the service through the outbox like every other.
      await this.fetchAndCache(nodeId, {});
      stored = await this.saveUpdate(nodeId, patch, importReceipt, true);
    }
    this.syncAfterWrite();
    if (stored === null) throw offlineError(this.runtime, 'offlineRepository.itemNoLongerAvailable');
    return publicNode(stored);
  }

  /** Rejects with `NodeNotKept` when the node is not kept here and was not `fetched` just before. */
  private saveUpdate(
    nodeId: string,
    patch: UpdateNodePatch,
    importReceipt: string | undefined,
    fetched: boolean,
  ): Promise<LocalNode | null> {
    return this.store.mutateLocalNode(nodeId, (row, queued, meta) => {
      if (row === null || row.deletedLocally) {
        if (!fetched) throw new NodeNotKept();
        throw offlineError(this.runtime, 'offlineRepository.itemNoLongerAvailable');
      }
      const owner = this.ownerOfWrites(meta.userId);
      if (!hasWritePermission(row, owner)) throw offlineError(this.runtime, 'offlineRepository.noPermissionEdit');
      const label = patch.label ?? row.label;
      const metadata = patch.metadata ?? row.metadata;
      const position = patch.position ?? row.position;
      const content = 'content' in patch ? patch.content : parsedContent(row);
      const snapshotVersion = row.contentSnapshot?.contentVersion;
      const coalesced = coalesceOutbox({
        existing: queued,
        opType: 'update',
        nodeId,
        parentNodeId: row.parentNodeId,
        localWriteSeq: 0,
        payload: { label, metadata, content, parentNodeId: row.parentNodeId, position },
        baseContentVersion: patch.expectedVersion ?? snapshotVersion ?? row.contentVersion,
        opId: this.runtime.randomUUID(),
        message: this.runtime.message,
      });
      if (coalesced.kind === 'reject') throw new Error(coalesced.reason);
      if (coalesced.kind !== 'upsert') throw new Error('update algebra failed');
      const { contentSnapshot: _older, ...current } = row;
      const node: LocalNode = {
        ...current,
        contentVersion: snapshotVersion ?? row.contentVersion,
        label,
        metadata,
        position,
        contentJson: content === undefined ? null : JSON.stringify(content),
        cachedAt: new Date().toISOString(),
      };
      return { node, outbox: coalesced.op, ...(importReceipt !== undefined ? { importReceipt } : {}) };
    });
  }

  /**
   * Deletes locally and queues the deletion. A node whose creation was never sent vanishes with its entry, and
   * so do the never-sent creations below it: the service would refuse them without their parent.
   */
  async delete(nodeId: string): Promise<void> {
    const owner = await this.mutationUserId();
    const queued = await this.store.getOutboxForNode(nodeId);
    if (queued !== null && queued.opType === 'create' && queued.sentLocalWriteSeq === null) {
      const row = await this.store.getNode(nodeId);
      if (row !== null && !sameUserId(row.ownerUserId, owner))
        throw offlineError(this.runtime, 'offlineRepository.onlyOwnerCanDelete');
      for (const below of await this.unsentCreatesBelow(nodeId)) await this.cancelUnsentCreate(below);
    }
    await this.store.mutateLocalNode(nodeId, (row, entry) => {
      if (row !== null && !sameUserId(row.ownerUserId, owner))
        throw offlineError(this.runtime, 'offlineRepository.onlyOwnerCanDelete');
      const coalesced = coalesceOutbox({
        existing: entry,
        opType: 'delete',
        nodeId,
        parentNodeId: row?.parentNodeId ?? null,
        localWriteSeq: 0,
        payload: null,
        baseContentVersion: row?.contentVersion ?? null,
        opId: this.runtime.randomUUID(),
        message: this.runtime.message,
      });
      if (coalesced.kind === 'cancel') return { removeNodeId: nodeId };
      if (coalesced.kind === 'reject') throw new Error(coalesced.reason);
      if (coalesced.kind !== 'upsert') throw new Error('delete algebra failed');
      const node: LocalNode = row
        ? { ...row, deletedLocally: true }
        : {
            nodeId,
            parentNodeId: null,
            ownerUserId: owner,
            label: '',
            metadata: { type: 'folder', schema: 'qm.folder.v1' },
            position: 0,
            contentVersion: 1,
            serverUpdatedAt: '',
            localWriteSeq: 0,
            deletedLocally: true,
            cachedAt: new Date().toISOString(),
            createdAt: '',
            contentJson: null,
          };
      return { node, outbox: coalesced.op };
    });
    this.syncAfterWrite();
  }

  /** The never-sent creates whose parent chain leads to the node, deepest first. */
  private async unsentCreatesBelow(nodeId: string): Promise<OutboxOp[]> {
    const creates = (await this.store.listOutbox()).filter(
      (op) => op.opType === 'create' && op.sentLocalWriteSeq === null,
    );
    const byParent = new Map<string, OutboxOp[]>();
    for (const op of creates) {
      const parent = op.payload?.parentNodeId ?? op.parentNodeId;
      if (parent === null || parent === undefined) continue;
      byParent.set(parent, [...(byParent.get(parent) ?? []), op]);
    }
    const found: OutboxOp[] = [];
    const visit = (parent: string, seen: Set<string>) => {
      for (const child of byParent.get(parent) ?? []) {
        if (seen.has(child.nodeId)) continue;
        seen.add(child.nodeId);
        visit(child.nodeId, seen);
        found.push(child);
      }
    };
    visit(nodeId, new Set([nodeId]));
    return found;
  }

  private async cancelUnsentCreate(op: OutboxOp): Promise<void> {
    await this.store.mutateLocalNode(op.nodeId, (_row, entry) =>
      entry !== null && entry.opId === op.opId && entry.opType === 'create' && entry.sentLocalWriteSeq === null
        ? { removeNodeId: op.nodeId }
        : {},
    );
  }

  // ---- online-first operations -------------------------------------------------------------------------------

  async move(nodeId: string, newParentId: string | null, position: number): Promise<void> {
    const row = await this.store.getNode(nodeId);
    if (row === null) throw offlineError(this.runtime, 'offlineRepository.nodeNotAvailableLocal');
    if ((await this.store.getOutboxForNode(nodeId)) !== null)
      throw offlineError(this.runtime, 'offlineRepository.syncBeforeMoving');
    if (newParentId !== null && (await this.store.getOutboxForNode(newParentId)) !== null)
      throw offlineError(this.runtime, 'offlineRepository.syncDestinationBeforeMoving');
    await this.client.nodes.move(nodeId, newParentId, position);
    await this.store.mutateLocalNode(nodeId, (current, entry) => {
      if (current === null || current.deletedLocally) return {};
      const now = new Date().toISOString();
      const node = { ...current, parentNodeId: newParentId, position, serverUpdatedAt: now, cachedAt: now };
      if (entry === null) return { node };
      const payload = entry.payload === null ? null : { ...entry.payload, parentNodeId: newParentId, position };
      const hashed = { parentNodeId: newParentId, payload, contentHash: outboxContentHash(payload) };
      return { node, outbox: { ...entry, ...hashed } };
    });
    await this.placeAmongSiblings(nodeId, newParentId, position);
  }

  // The position of a move is the node's index among the user's own children of the new parent: the service puts
  // it there and numbers those children again. The local rows follow at once, so that a tree built from them before
  // the next sync shows the order the user chose, not the moved node tied with the sibling it was put before.
  private async placeAmongSiblings(nodeId: string, parentId: string | null, index: number): Promise<void> {
    const userId = await this.currentUserId();
    const siblings = (await this.store.listTreeNodes())
      .filter(
        (row) =>
          row.nodeId !== nodeId &&
          (row.parentNodeId ?? null) === parentId &&
          (userId === null || row.ownerUserId === '' || row.ownerUserId === userId),
      )
      .sort(
        (a, b) =>
          a.position - b.position ||
          (a.createdAt < b.createdAt ? -1 : a.createdAt > b.createdAt ? 1 : 0) ||
          (a.nodeId < b.nodeId ? -1 : a.nodeId > b.nodeId ? 1 : 0),
      )
      .map((row) => row.nodeId);
    const at = Math.min(Math.max(0, index), siblings.length);
    const ordered = [...siblings.slice(0, at), nodeId, ...siblings.slice(at)];
    await this.store.applySiblingPositions(ordered, await this.store.bumpLocalWriteSeq(), new Date().toISOString());
  }

  async reorderSiblings(parentId: string | null, orderedIds: readonly string[]): Promise<void> {
    await inSyncQueue(async () => {
      for (const id of parentId === null ? orderedIds : [parentId, ...orderedIds])
        if ((await this.store.getOutboxForNode(id)) !== null)
          throw offlineError(this.runtime, 'offlineRepository.syncBeforeSorting');
      await this.client.nodes.reorderSiblings(parentId, orderedIds);
      const seq = await this.store.bumpLocalWriteSeq();
      await this.store.applySiblingPositions(orderedIds, seq, new Date().toISOString());
    });
  }

  /** Before attachments go to a new node, its creation must have reached the service. */
  async ensureRemoteNode(nodeId: string): Promise<void> {
    const entry = await this.store.getOutboxForNode(nodeId);
    if (entry?.opType !== 'create') return;
    const result = await this.syncInBackground();
    const after = await this.store.getOutboxForNode(nodeId);
    if (after?.opType === 'create') throw new Error(result.message ?? STILL_SYNCING_TEXT);
  }

  // ---- favourites --------------------------------------------------------------------------------------------

  /** The favourites as last heard from the service, newest first: the sidebar's list while offline. */
  listFavoriteIds(): Promise<string[]> {
    return this.store.listFavoriteIds();
  }

  /** Keeps the service's favourites as the offline copy, in place of the one before. */
  keepFavorites(favorites: readonly FavoriteEntry[]): Promise<void> {
    return this.store.replaceFavorites(favorites);
  }

  // ---- conflicts ---------------------------------------------------------------------------------------------

  hasUnresolvedOutbox(): Promise<boolean> {
    return this.store.hasUnresolvedOutbox();
  }

  listOutbox(): Promise<OutboxOp[]> {
    return this.store.listOutbox();
  }

  async listConflicts(): Promise<OutboxOp[]> {
    return (await this.store.listOutbox()).filter((op) => op.status === 'conflict');
  }

  /**
   * A copy of a conflicting side at the root, made like any other new node. A gallery's copy needs copies of its
   * attachments on the service, so it is made empty, sent, given the copies and then its items.
   */
  async createConflictCopy(sourceNodeId: string, input: CreateNodeInput): Promise<RepositoryNode> {
    const ids = input.metadata['type'] === 'gallery' ? galleryAttachmentIds(input.content) : [];
    if (ids.length === 0) return this.create(input);
    const emptied = isJsonObject(input.content) ? { ...input.content, items: [] } : { items: [] };
    const created = await this.create({ ...input, content: emptied });
    try {
      await this.ensureRemoteNode(created.nodeId);
      const copied = await this.client.attachments.copyAttachmentsToNode(sourceNodeId, created.nodeId, ids);
      return await this.update(created.nodeId, { content: withReplacedAttachmentIds(input.content, copied) });
    } catch (error: unknown) {
      // The empty copy goes again, on the service too once the deletion is sent.
      await this.delete(created.nodeId).catch(() => undefined);
      await this.syncInBackground().catch(() => undefined);
      throw error;
    }
  }

  private async conflictEntry(nodeId: string): Promise<OutboxOp> {
    const entry = await this.store.getOutboxForNode(nodeId);
    if (entry === null || entry.status !== 'conflict')
      throw offlineError(this.runtime, 'offlineRepository.conflictNoLongerExists');
    return entry;
  }

  async resolveConflictKeepMine(nodeId: string, makeCopy = true): Promise<SyncResult> {
    const entry = await this.conflictEntry(nodeId);
    if (entry.conflictKind !== 'version' || entry.opType === 'create')
      throw offlineError(this.runtime, 'offlineRepository.conflictKeepLocalOnly');
    const server = await this.client.nodes.retrieve(nodeId, true);
    const row = await this.store.getNode(nodeId);
    if (row === null && entry.opType !== 'delete')
      throw offlineError(this.runtime, 'offlineRepository.localNoteUnavailable');
    if (makeCopy) {
      const label = server.label === '' ? this.runtime.message('offlineRepository.untitled') : server.label;
      await this.createConflictCopy(nodeId, {
        label: this.runtime.message('offlineRepository.serverConflictCopy', { label }),
        metadata: server.metadata,
        content: server.content,
        position: server.position,
        parentNodeId: null,
      });
    }
    const now = new Date().toISOString();
    await this.store.applyLocalMutation({
      ...(row !== null ? { node: { ...row, contentVersion: server.contentVersion } } : {}),
      outbox: requeuedEntry(entry, server.contentVersion, now),
    });
    return this.engine.syncFull();
  }

  /**
   * Takes the service's side. A create refused because its parent or access is gone has no service version to
   * take: its entry and row go, its text kept at the root when a copy is asked for.
   */
  async resolveConflictTakeServer(nodeId: string, makeCopy: boolean): Promise<SyncResult> {
    const entry = await this.conflictEntry(nodeId);
    const gone = entry.conflictKind === 'deleted' || entry.conflictKind === 'access';
    if (entry.opType === 'create' && !gone)
      throw offlineError(this.runtime, 'offlineRepository.noConfirmedServerVersion');
    const row = (await this.store.listAllIncludingTombstones()).find((node) => node.nodeId === nodeId) ?? null;
    if (makeCopy && row !== null && !row.deletedLocally) {
      const label = row.label === '' ? this.runtime.message('offlineRepository.untitled') : row.label;
      await this.createConflictCopy(nodeId, {
        label: `${label}${LOCAL_COPY_SUFFIX}`,
        metadata: row.metadata,
        content: parsedContent(row),
        position: row.position,
        parentNodeId: null,
      });
    }
    if (gone) await this.store.resolveConflictWithServer(nodeId, null);
    else {
      const server = await this.client.nodes.retrieve(nodeId, true);
      await this.store.resolveConflictWithServer(
        nodeId,
        fromServiceNode(this.withOwnerFallback(server), row?.localWriteSeq ?? 0),
      );
    }
    return this.engine.syncFull();
  }

  // ---- the store's caches, statistics and search --------------------------------------------------------------

  searchContent(query: string, limit?: number): Promise<SearchHit[]> {
    return this.store.searchContent(query, limit);
  }

  getDownloadedContentStats() {
    return this.store.getDownloadedContentStats();
  }

  clearDownloadedContent() {
    return this.store.clearDownloadedContent();
  }

  getGalleryThumbnailCacheStats() {
    return this.store.getGalleryThumbnailCacheStats();
  }

  clearGalleryThumbnailCache() {
    return this.store.clearGalleryThumbnailCache();
  }

  getCachedAttachmentStats() {
    return this.store.getCachedAttachmentStats();
  }

  clearCachedAttachments() {
    return this.store.clearCachedAttachments();
  }

  /** Without a batch read, one read per id; ids that fail to read are left out. */
  async getGalleryThumbnails(nodeId: string, attachmentIds: readonly string[]) {
    if (this.store.getGalleryThumbnails !== undefined) return this.store.getGalleryThumbnails(nodeId, attachmentIds);
    const found = [];
    for (const id of attachmentIds) {
      const thumbnail = await this.store.getGalleryThumbnail(nodeId, id).catch(() => null);
      if (thumbnail !== null) found.push(thumbnail);
    }
    return found;
  }

  getGalleryThumbnail(nodeId: string, attachmentId: string) {
    return this.store.getGalleryThumbnail(nodeId, attachmentId);
  }

  putGalleryThumbnail(thumbnail: Parameters<VaultStore['putGalleryThumbnail']>[0]) {
    return this.store.putGalleryThumbnail(thumbnail);
  }

  deleteGalleryThumbnail(attachmentId: string) {
    return this.store.deleteGalleryThumbnail(attachmentId);
  }

  listCachedAttachments(nodeId: string) {
    return this.store.listCachedAttachments(nodeId);
  }

  getCachedAttachment(nodeId: string, attachmentId: string) {
    return this.store.getCachedAttachment(nodeId, attachmentId);
  }

  putCachedAttachment(record: CachedAttachmentInput) {
    return this.store.putCachedAttachment(record);
  }

  replaceCachedAttachmentMetadata(nodeId: string, records: readonly AttachmentMetadata[]) {
    return this.store.replaceCachedAttachmentMetadata(nodeId, records);
  }

  deleteCachedAttachment(attachmentId: string) {
    return this.store.deleteCachedAttachment(attachmentId);
  }
}
