// The local store kept in memory while no vault is open. It follows the SQL store operation by operation, with
// no SQL, no media store and no sealing, and a search of its own.

import { extractIndexText, indexTypeOf, SEARCH_RESULT_LIMIT, searchTokens, snippetForMatch } from './index-text';
import {
  type AttachmentCacheStats,
  type CachedAttachment,
  type ContentSnapshot,
  contentSnapshotOf,
  DEFAULT_SYNC_META,
  type DownloadedContentStats,
  type FavoriteEntry,
  type FavoriteIntent,
  type GalleryThumbnail,
  type LocalMutation,
  type LocalNode,
  normalizedNode,
  type OutboxOp,
  type SearchHit,
  type SyncMeta,
  type SyncMetaPatch,
  type ThumbnailCacheStats,
  UNRESOLVED_OUTBOX_STATUSES,
  type VisitEntry,
} from './records';
import { defaultRuntime, type EngineRuntime } from './runtime';
import { serializeStoreCalls } from './serialize';
import {
  type AttachmentMetadata,
  type CachedAttachmentInput,
  DEFAULT_STORE_LIMITS,
  type MutationBuilder,
  type SettleOutcome,
  type StoreLimits,
  type SyncMerges,
  type VaultStore,
} from './store';
import {
  applyBaselineWith,
  compareMostRecentFirst,
  entriesToEvict,
  isCacheableAttachment,
  isStorableThumbnail,
  markOutboxInFlightWith,
  mergeMetaPatch,
  mutateLocalNodeWith,
  nowIso,
  retrievedRowOver,
  settleOutboxWith,
  tombstoneRecord,
} from './store-rules';

export interface MemoryStoreOptions extends Partial<StoreLimits> {
  readonly runtime?: EngineRuntime;
  readonly merges?: SyncMerges;
}

interface StoredContent {
  readonly json: string;
  readonly version: number;
  readonly snapshot: ContentSnapshot;
}

interface StoredNode {
  readonly node: LocalNode;
  readonly content: StoredContent | null;
}

interface StoredAttachment {
  readonly metadata: CachedAttachment;
  readonly bytes: Uint8Array | null;
}

interface StoredVisit {
  readonly accessedAt: string;
  readonly pending: boolean;
}

function contentOf(node: LocalNode): StoredContent | null {
  if (node.contentJson === null || node.deletedLocally) return null;
  return {
    json: node.contentJson,
    version: node.contentSnapshot?.contentVersion ?? node.contentVersion,
    snapshot: node.contentSnapshot ?? {
      label: node.label,
      metadata: node.metadata,
      contentVersion: node.contentVersion,
    },
  };
}

function withoutContent(node: LocalNode): LocalNode {
  const { contentSnapshot: _snapshot, ...rest } = node;
  return { ...rest, contentJson: null };
}

/** The node as a read returns it: a tombstone's content stays hidden. */
function readStored(stored: StoredNode, withContent: boolean): LocalNode {
  const base = withoutContent(stored.node);
  if (!withContent || stored.content === null || stored.node.deletedLocally) return base;
  const snapshot = contentSnapshotOf(base, stored.content.json, stored.content.version, stored.content.snapshot);
  return {
    ...base,
    contentJson: stored.content.json,
    ...(snapshot === undefined ? {} : { contentSnapshot: snapshot }),
  };
}

function byPositionThenLabel(a: LocalNode, b: LocalNode): number {
  return a.position - b.position || (a.label < b.label ? -1 : a.label > b.label ? 1 : 0);
}

function isUnresolved(op: OutboxOp): boolean {
  return UNRESOLVED_OUTBOX_STATUSES.includes(op.status);
}

function utf8Length(text: string): number {
  return new TextEncoder().encode(text).length;
}

function copyThumbnail(thumbnail: GalleryThumbnail): GalleryThumbnail {
  return { ...thumbnail, bytes: thumbnail.bytes.slice() };
}

class MemoryStore implements VaultStore {
  private readonly limits: StoreLimits;
  private readonly merges: SyncMerges | undefined;
  private meta: SyncMeta = DEFAULT_SYNC_META;
  private nodes = new Map<string, StoredNode>();
  private readonly outbox = new Map<string, OutboxOp>();
  private readonly receipts = new Set<string>();
  private readonly thumbnails = new Map<string, GalleryThumbnail>();
  private readonly attachments = new Map<string, StoredAttachment>();
  private readonly favorites = new Map<string, string>();
  private readonly favoriteQueue = new Map<string, { readonly desired: boolean; readonly queuedAt: string }>();
  private readonly storedVisits = new Map<string, StoredVisit>();

  constructor(options: MemoryStoreOptions) {
    this.limits = { ...DEFAULT_STORE_LIMITS, ...definedLimits(options) };
    this.merges = options.merges;
  }

  async getMeta(): Promise<SyncMeta> {
    return this.meta;
  }

  async setMeta(patch: SyncMetaPatch): Promise<void> {
    this.meta = mergeMetaPatch(this.meta, patch);
  }

  async bumpLocalWriteSeq(): Promise<number> {
    this.meta = { ...this.meta, localWriteSeq: this.meta.localWriteSeq + 1 };
    return this.meta.localWriteSeq;
  }

  private liveNodes(): StoredNode[] {
    return [...this.nodes.values()].filter((stored) => !stored.node.deletedLocally);
  }

  async changeMark(): Promise<string | null> {
    return null;
  }

  async listTreeNodes(): Promise<LocalNode[]> {
    return this.liveNodes()
      .map((stored) => readStored(stored, false))
      .sort(byPositionThenLabel);
  }

  async listNodes(): Promise<LocalNode[]> {
    return this.liveNodes()
      .map((stored) => readStored(stored, true))
      .sort(byPositionThenLabel);
  }

  async listAllIncludingTombstones(): Promise<LocalNode[]> {
    return [...this.nodes.values()].map((stored) => readStored(stored, true));
  }

  async getNode(nodeId: string): Promise<LocalNode | null> {
    const stored = this.nodes.get(nodeId);
    return stored === undefined || stored.node.deletedLocally ? null : readStored(stored, true);
  }

  async getNodeAndOutbox(nodeId: string): Promise<{ node: LocalNode | null; outbox: OutboxOp | null }> {
    return { node: await this.getNode(nodeId), outbox: await this.getOutboxForNode(nodeId) };
  }

  private writeNode(node: LocalNode): void {
    this.nodes.set(node.nodeId, { node: withoutContent(normalizedNode(node)), content: contentOf(node) });
  }

  async upsertLocal(node: LocalNode): Promise<void> {
    this.writeNode({ ...node, deletedLocally: false });
  }

  async cacheRetrievedNode(node: LocalNode): Promise<LocalNode | null> {
    if ((await this.getOutboxForNode(node.nodeId)) !== null) return this.getNode(node.nodeId);
    const current = this.nodes.get(node.nodeId)?.node;
    if (current !== undefined && (current.deletedLocally || current.contentVersion > node.contentVersion))
      return this.getNode(node.nodeId);
    this.writeNode(retrievedRowOver(current ?? null, node));
    return this.getNode(node.nodeId);
  }

  async applySiblingPositions(
    orderedIds: readonly string[],
    localWriteSeq: number,
    serverUpdatedAt: string,
  ): Promise<void> {
    const cachedAt = nowIso();
    for (const [position, nodeId] of orderedIds.entries()) {
      const stored = this.nodes.get(nodeId);
      if (stored === undefined) continue;
      this.nodes.set(nodeId, {
        ...stored,
        node: { ...stored.node, position, localWriteSeq, serverUpdatedAt, cachedAt },
      });
    }
  }

  private purgeNodeMedia(nodeId: string): void {
    for (const [id, stored] of this.attachments) if (stored.metadata.nodeId === nodeId) this.attachments.delete(id);
  }

  private dropNodeSideRows(nodeId: string): void {
    for (const [id, thumbnail] of this.thumbnails) if (thumbnail.nodeId === nodeId) this.thumbnails.delete(id);
    this.favorites.delete(nodeId);
    this.favoriteQueue.delete(nodeId);
    this.storedVisits.delete(nodeId);
  }

  private removeNode(nodeId: string): void {
    this.purgeNodeMedia(nodeId);
    this.dropNodeSideRows(nodeId);
    this.nodes.delete(nodeId);
  }

  async tombstone(nodeId: string, localWriteSeq: number): Promise<void> {
    this.purgeNodeMedia(nodeId);
    this.dropNodeSideRows(nodeId);
    const stored = this.nodes.get(nodeId);
    const cachedAt = nowIso();
    if (stored === undefined) {
      this.writeNode(tombstoneRecord(nodeId, localWriteSeq, cachedAt));
      return;
    }
    this.nodes.set(nodeId, { ...stored, node: { ...stored.node, deletedLocally: true, localWriteSeq, cachedAt } });
  }

  /** Drops the cached rows of nodes that are gone or deleted locally. */
  private dropOrphans(): void {
    const live = (nodeId: string): boolean => this.nodes.get(nodeId)?.node.deletedLocally === false;
    for (const [id, thumbnail] of this.thumbnails) if (!live(thumbnail.nodeId)) this.thumbnails.delete(id);
    for (const [id, stored] of this.attachments) if (!live(stored.metadata.nodeId)) this.attachments.delete(id);
    for (const nodeId of this.favorites.keys()) if (!live(nodeId)) this.favorites.delete(nodeId);
    for (const nodeId of this.favoriteQueue.keys()) if (!live(nodeId)) this.favoriteQueue.delete(nodeId);
    for (const nodeId of this.storedVisits.keys()) if (!live(nodeId)) this.storedVisits.delete(nodeId);
  }

  async replaceAll(nodes: readonly LocalNode[]): Promise<void> {
    this.nodes = new Map();
    for (const node of nodes) this.writeNode(node);
    this.dropOrphans();
  }

  async wipe(): Promise<void> {
    this.nodes = new Map();
    for (const collection of [
      this.outbox,
      this.receipts,
      this.thumbnails,
      this.attachments,
      this.favorites,
      this.favoriteQueue,
      this.storedVisits,
    ])
      collection.clear();
    this.meta = DEFAULT_SYNC_META;
  }

  async applyLocalMutation(mutation: LocalMutation): Promise<number> {
    if (mutation.importReceipt !== undefined) {
      if (this.receipts.has(mutation.importReceipt)) return this.meta.localWriteSeq;
      this.receipts.add(mutation.importReceipt);
    }
    const seq = await this.bumpLocalWriteSeq();
    if (mutation.removeNodeId !== undefined) {
      this.removeNode(mutation.removeNodeId);
      this.outbox.delete(mutation.removeNodeId);
    }
    if (mutation.clearOutboxNodeId !== undefined) this.outbox.delete(mutation.clearOutboxNodeId);
    if (mutation.node !== undefined) this.writeNode({ ...mutation.node, localWriteSeq: seq });
    if (mutation.outbox !== undefined)
      this.outbox.set(mutation.outbox.nodeId, { ...mutation.outbox, localWriteSeq: seq });
    return seq;
  }

  mutateLocalNode(nodeId: string, build: MutationBuilder): Promise<LocalNode | null> {
    return mutateLocalNodeWith(this, nodeId, build);
  }

  applyBaseline(serverNodes: readonly unknown[], syncStartSeq: number, metaPatch: SyncMetaPatch): Promise<void> {
    return applyBaselineWith(this, this.merges, serverNodes, syncStartSeq, metaPatch);
  }

  async resolveConflictWithServer(nodeId: string, node: LocalNode | null): Promise<void> {
    if (node !== null) this.writeNode({ ...node, deletedLocally: false });
    else this.removeNode(nodeId);
    this.outbox.delete(nodeId);
  }

  async listOutbox(): Promise<OutboxOp[]> {
    return [...this.outbox.values()].filter(isUnresolved).sort((a, b) => a.localWriteSeq - b.localWriteSeq);
  }

  async getOutboxForNode(nodeId: string): Promise<OutboxOp | null> {
    const op = this.outbox.get(nodeId);
    return op !== undefined && isUnresolved(op) ? op : null;
  }

  async putOutbox(op: OutboxOp | null, nodeId?: string): Promise<void> {
    if (op !== null) this.outbox.set(op.nodeId, op);
    else if (nodeId !== undefined) this.outbox.delete(nodeId);
  }

  async deleteOutbox(opId: string): Promise<void> {
    for (const [nodeId, op] of this.outbox) if (op.opId === opId) this.outbox.delete(nodeId);
  }

  async recoverInFlightOutbox(): Promise<void> {
    for (const [nodeId, op] of this.outbox)
      if (op.status === 'in_flight') this.outbox.set(nodeId, { ...op, status: 'pending' });
  }

  async hasUnresolvedOutbox(): Promise<boolean> {
    return [...this.outbox.values()].some(isUnresolved);
  }

  markOutboxInFlight(op: OutboxOp): Promise<OutboxOp | null> {
    return markOutboxInFlightWith(this, op);
  }

  settleOutbox(sent: OutboxOp, outcome: SettleOutcome): Promise<void> {
    return settleOutboxWith(this, sent, outcome);
  }

  async listFavoriteIds(): Promise<string[]> {
    return [...this.favorites.entries()].sort((a, b) => (a[1] < b[1] ? 1 : a[1] > b[1] ? -1 : 0)).map(([id]) => id);
  }

  async replaceFavorites(favorites: readonly FavoriteEntry[]): Promise<void> {
    this.favorites.clear();
    for (const favorite of favorites) this.favorites.set(favorite.nodeId, favorite.favoritedAt);
  }

  async queueFavorite(nodeId: string, desired: boolean): Promise<void> {
    this.favoriteQueue.set(nodeId, { desired, queuedAt: nowIso() });
  }

  async listFavoriteQueue(): Promise<FavoriteIntent[]> {
    return [...this.favoriteQueue.entries()].map(([nodeId, intent]) => ({ nodeId, desired: intent.desired }));
  }

  async commitFavorite(nodeId: string, desired: boolean): Promise<void> {
    if (desired) this.favorites.set(nodeId, nowIso());
    else this.favorites.delete(nodeId);
    if (this.favoriteQueue.get(nodeId)?.desired === desired) this.favoriteQueue.delete(nodeId);
  }

  async recordVisit(nodeId: string, accessedAt: string): Promise<void> {
    this.storedVisits.set(nodeId, { accessedAt, pending: true });
  }

  private visits(pendingOnly: boolean): VisitEntry[] {
    return [...this.storedVisits.entries()]
      .filter(([, visit]) => !pendingOnly || visit.pending)
      .map(([nodeId, visit]) => ({ nodeId, accessedAt: visit.accessedAt }))
      .sort((a, b) => (a.accessedAt < b.accessedAt ? 1 : a.accessedAt > b.accessedAt ? -1 : 0));
  }

  async listRecentVisits(): Promise<VisitEntry[]> {
    return this.visits(false);
  }

  async listPendingVisits(): Promise<VisitEntry[]> {
    return this.visits(true);
  }

  async replaceRecentVisits(visits: readonly VisitEntry[]): Promise<void> {
    for (const [nodeId, visit] of this.storedVisits) if (!visit.pending) this.storedVisits.delete(nodeId);
    for (const visit of visits)
      if (!this.storedVisits.has(visit.nodeId))
        this.storedVisits.set(visit.nodeId, { accessedAt: visit.accessedAt, pending: false });
  }

  async clearPendingVisit(nodeId: string, accessedAt: string): Promise<void> {
    const visit = this.storedVisits.get(nodeId);
    if (visit !== undefined && visit.accessedAt === accessedAt)
      this.storedVisits.set(nodeId, { ...visit, pending: false });
  }

  async hasImportReceipt(receipt: string): Promise<boolean> {
    return this.receipts.has(receipt);
  }

  /** Live nodes whose content can be fetched again: no queued change of theirs depends on it. */
  private clearableContent(): [string, StoredNode][] {
    return [...this.nodes.entries()].filter(
      ([nodeId, stored]) =>
        stored.content !== null && !stored.node.deletedLocally && !isUnresolvedOp(this.outbox.get(nodeId)),
    );
  }

  async getDownloadedContentStats(): Promise<DownloadedContentStats> {
    const clearable = this.clearableContent();
    return {
      nodeCount: clearable.length,
      bytes: clearable.reduce((sum, [, stored]) => sum + utf8Length(stored.content?.json ?? ''), 0),
    };
  }

  async clearDownloadedContent(): Promise<DownloadedContentStats> {
    const stats = await this.getDownloadedContentStats();
    for (const [nodeId, stored] of this.clearableContent()) this.nodes.set(nodeId, { ...stored, content: null });
    return stats;
  }

  async getGalleryThumbnailCacheStats(): Promise<ThumbnailCacheStats> {
    const thumbnails = [...this.thumbnails.values()];
    return { thumbnailCount: thumbnails.length, bytes: thumbnails.reduce((sum, t) => sum + t.bytes.length, 0) };
  }

  async clearGalleryThumbnailCache(): Promise<ThumbnailCacheStats> {
    const stats = await this.getGalleryThumbnailCacheStats();
    this.thumbnails.clear();
    return stats;
  }

  async getCachedAttachmentStats(): Promise<AttachmentCacheStats> {
    const withBytes = [...this.attachments.values()].filter((stored) => stored.metadata.hasBytes);
    return {
      attachmentCount: this.attachments.size,
      fileCount: withBytes.length,
      bytes: withBytes.reduce((sum, stored) => sum + stored.metadata.byteCount, 0),
    };
  }

  async clearCachedAttachments(): Promise<AttachmentCacheStats> {
    const stats = await this.getCachedAttachmentStats();
    this.attachments.clear();
    return stats;
  }

  async searchContent(query: string, limit: number = SEARCH_RESULT_LIMIT): Promise<SearchHit[]> {
    const tokens = searchTokens(query);
    if (tokens.length === 0) return [];
    const hits: SearchHit[] = [];
    for (const stored of this.liveNodes()) {
      if (hits.length >= limit) break;
      const node = readStored(stored, true);
      const snippet = snippetForMatch(extractIndexText(indexTypeOf(node), node.contentJson), tokens);
      if (snippet !== null) hits.push({ nodeId: node.nodeId, snippet });
    }
    return hits;
  }

  async getGalleryThumbnail(nodeId: string, attachmentId: string): Promise<GalleryThumbnail | null> {
    const thumbnail = this.thumbnails.get(attachmentId);
    if (thumbnail === undefined || thumbnail.nodeId !== nodeId) return null;
    const touched = { ...thumbnail, lastAccessedAt: nowIso() };
    this.thumbnails.set(attachmentId, touched);
    return copyThumbnail(touched);
  }

  async putGalleryThumbnail(thumbnail: GalleryThumbnail): Promise<void> {
    if (!isStorableThumbnail(thumbnail.bytes, thumbnail.mimeType)) {
      this.thumbnails.delete(thumbnail.attachmentId);
      return;
    }
    this.thumbnails.set(thumbnail.attachmentId, copyThumbnail(thumbnail));
    const entries = [...this.thumbnails.values()]
      .map((t) => ({
        id: t.attachmentId,
        byteCount: t.bytes.length,
        lastAccessedAt: t.lastAccessedAt,
        cachedAt: t.cachedAt,
      }))
      .sort(compareMostRecentFirst);
    for (const id of entriesToEvict(entries, this.limits.maxThumbnailCacheBytes)) this.thumbnails.delete(id);
  }

  async deleteGalleryThumbnail(attachmentId: string): Promise<void> {
    this.thumbnails.delete(attachmentId);
  }

  async listCachedAttachments(nodeId: string): Promise<CachedAttachment[]> {
    return [...this.attachments.values()]
      .map((stored) => stored.metadata)
      .filter((metadata) => metadata.nodeId === nodeId)
      .sort(
        (a, b) =>
          compareNoCase(a.filename, b.filename) ||
          (a.attachmentId < b.attachmentId ? -1 : a.attachmentId > b.attachmentId ? 1 : 0),
      );
  }

  async getCachedAttachment(nodeId: string, attachmentId: string): Promise<CachedAttachment | null> {
    const stored = this.attachments.get(attachmentId);
    if (stored === undefined || stored.metadata.nodeId !== nodeId) return null;
    const metadata = { ...stored.metadata, lastAccessedAt: nowIso() };
    this.attachments.set(attachmentId, { ...stored, metadata });
    return stored.bytes === null ? metadata : { ...metadata, bytes: stored.bytes.slice() };
  }

  async putCachedAttachment(record: CachedAttachmentInput): Promise<void> {
    const touchedAt = record.lastAccessedAt === '' ? nowIso() : record.lastAccessedAt;
    const existing = this.attachments.get(record.attachmentId);
    const offered = record.bytes;
    const cacheable =
      offered !== undefined &&
      isCacheableAttachment(offered.length, record.mimeType, this.limits.maxAttachmentCacheEntryBytes);
    const base = {
      attachmentId: record.attachmentId,
      nodeId: record.nodeId,
      filename: record.filename,
      mimeType: record.mimeType,
      size: Math.max(0, record.size),
    };
    if (offered === undefined && existing !== undefined) {
      this.attachments.set(record.attachmentId, { ...existing, metadata: { ...existing.metadata, ...base } });
      return;
    }
    const bytes = cacheable ? offered.slice() : null;
    this.attachments.set(record.attachmentId, {
      metadata: {
        ...base,
        hasBytes: bytes !== null,
        byteCount: bytes?.length ?? 0,
        cachedAt: record.cachedAt === '' ? touchedAt : record.cachedAt,
        lastAccessedAt: touchedAt,
      },
      bytes,
    });
    if (bytes !== null) this.trimAttachments();
  }

  private trimAttachments(): void {
    const entries = [...this.attachments.values()]
      .filter((stored) => stored.metadata.hasBytes)
      .map(({ metadata }) => ({
        id: metadata.attachmentId,
        byteCount: metadata.byteCount,
        lastAccessedAt: metadata.lastAccessedAt,
        cachedAt: metadata.cachedAt,
      }))
      .sort(compareMostRecentFirst);
    for (const id of entriesToEvict(entries, this.limits.maxAttachmentCacheBytes)) {
      const stored = this.attachments.get(id);
      if (stored !== undefined)
        this.attachments.set(id, { metadata: { ...stored.metadata, hasBytes: false, byteCount: 0 }, bytes: null });
    }
  }

  async replaceCachedAttachmentMetadata(nodeId: string, records: readonly AttachmentMetadata[]): Promise<void> {
    const listed = new Set(records.map((record) => record.attachmentId));
    for (const [id, stored] of this.attachments)
      if (stored.metadata.nodeId === nodeId && !listed.has(id)) this.attachments.delete(id);
    for (const record of records) {
      const existing = this.attachments.get(record.attachmentId);
      const described = { filename: record.filename, mimeType: record.mimeType, size: Math.max(0, record.size) };
      if (existing !== undefined) {
        this.attachments.set(record.attachmentId, { ...existing, metadata: { ...existing.metadata, ...described } });
        continue;
      }
      this.attachments.set(record.attachmentId, {
        metadata: {
          attachmentId: record.attachmentId,
          nodeId,
          ...described,
          hasBytes: false,
          byteCount: 0,
          cachedAt: record.cachedAt,
          lastAccessedAt: record.lastAccessedAt,
        },
        bytes: null,
      });
    }
  }

  async deleteCachedAttachment(attachmentId: string): Promise<void> {
    this.attachments.delete(attachmentId);
  }

  async close(): Promise<void> {
    // Nothing is held outside this object.
  }
}

function isUnresolvedOp(op: OutboxOp | undefined): boolean {
  return op !== undefined && isUnresolved(op);
}

/** Case-insensitive order like SQLite's NOCASE: ASCII letters only. */
function compareNoCase(a: string, b: string): number {
  const foldAscii = (text: string): string => text.replace(/[A-Z]/g, (letter) => letter.toLowerCase());
  const left = foldAscii(a);
  const right = foldAscii(b);
  return left < right ? -1 : left > right ? 1 : 0;
}

function definedLimits(options: Partial<StoreLimits>): Partial<StoreLimits> {
  return {
    ...(options.maxAttachmentCacheBytes === undefined
      ? {}
      : { maxAttachmentCacheBytes: options.maxAttachmentCacheBytes }),
    ...(options.maxAttachmentCacheEntryBytes === undefined
      ? {}
      : { maxAttachmentCacheEntryBytes: options.maxAttachmentCacheEntryBytes }),
    ...(options.maxThumbnailCacheBytes === undefined ? {} : { maxThumbnailCacheBytes: options.maxThumbnailCacheBytes }),
  };
}

/** The in-memory store, its operations run one at a time like the SQL store's. */
export function MemoryVaultStore(options: MemoryStoreOptions = {}): VaultStore {
  return serializeStoreCalls<VaultStore>(new MemoryStore(options), options.runtime ?? defaultRuntime);
}
