// The local store's interface: what the offline repository, the outbox and the sync engine ask of it. Two
// implementations: the SQL store over the open vault and the in-memory store used while no vault is open.

import type {
  AttachmentCacheStats,
  CachedAttachment,
  DownloadedContentStats,
  FavoriteEntry,
  FavoriteIntent,
  GalleryThumbnail,
  LocalMutation,
  LocalNode,
  OutboxOp,
  SearchHit,
  SyncMeta,
  SyncMetaPatch,
  ThumbnailCacheStats,
  VisitEntry,
} from './records';

/** A pulled change as the merges see it; the sync engine's decrypted record carries more. */
export interface SyncChange {
  readonly changeSeq: number;
  readonly type: string;
  readonly nodeId?: string;
  readonly node?: { readonly nodeId: string };
}

export interface OutboxConflict {
  readonly nodeId: string;
  readonly conflictKind: string;
  readonly remoteContentVersion?: number | null;
}

export interface RemoteMergeResult {
  readonly nodes: readonly LocalNode[];
  readonly applied: number;
  readonly skipped: number;
  readonly outboxConflicts: readonly OutboxConflict[];
}

/** The sync engine's pure merges, which the batch store operations run inside their transactions. */
export interface SyncMerges {
  mergeRemoteChanges(input: {
    readonly localRows: readonly LocalNode[];
    readonly changes: readonly SyncChange[];
    readonly syncStartSeq: number;
    readonly outboxByNode: ReadonlyMap<string, OutboxOp>;
  }): RemoteMergeResult;
  mergeBaseline(input: {
    readonly localRows: readonly LocalNode[];
    readonly serverNodes: readonly unknown[];
    readonly syncStartSeq: number;
    readonly dirtyIds: ReadonlySet<string>;
  }): readonly LocalNode[];
}

export type SettleOutcome =
  | { readonly kind: 'ack'; readonly serverVersion: number; readonly serverNode?: LocalNode | null }
  | {
      readonly kind: 'pending';
      readonly blocked?: string | null;
      readonly message?: string | null;
      readonly rejected?: boolean;
    }
  | {
      readonly kind: 'conflict';
      readonly conflictKind: string;
      readonly message: string;
      readonly remoteContentVersion?: number | null;
    };

/** An attachment to record; bytes are kept only when cacheable. */
export interface CachedAttachmentInput {
  readonly attachmentId: string;
  readonly nodeId: string;
  readonly filename: string;
  readonly mimeType: string;
  readonly size: number;
  readonly bytes?: Uint8Array;
  readonly cachedAt: string;
  readonly lastAccessedAt: string;
}

/** One entry of a node's attachment list as the service describes it. */
export interface AttachmentMetadata {
  readonly attachmentId: string;
  readonly filename: string;
  readonly mimeType: string;
  readonly size: number;
  readonly cachedAt: string;
  readonly lastAccessedAt: string;
}

/** Builds a save from the live node, its first unresolved queued entry and the sync state, all read together. */
export type MutationBuilder = (
  node: LocalNode | null,
  outbox: OutboxOp | null,
  meta: SyncMeta,
) => LocalMutation | Promise<LocalMutation>;

export interface VaultStore {
  getMeta(): Promise<SyncMeta>;
  setMeta(patch: SyncMetaPatch): Promise<void>;
  bumpLocalWriteSeq(): Promise<number>;

  /**
   * A mark that changes whenever the vault has been written since it was taken, by this connection or another;
   * null where the store cannot tell (callers then read again).
   */
  changeMark(): Promise<string | null>;
  listTreeNodes(): Promise<LocalNode[]>;
  listNodes(): Promise<LocalNode[]>;
  listAllIncludingTombstones(): Promise<LocalNode[]>;
  getNode(nodeId: string): Promise<LocalNode | null>;
  /** `getNode` and `getOutboxForNode` of one node, read together (opening a note waits for both). */
  getNodeAndOutbox(nodeId: string): Promise<{ readonly node: LocalNode | null; readonly outbox: OutboxOp | null }>;

  upsertLocal(node: LocalNode): Promise<void>;
  cacheRetrievedNode(node: LocalNode): Promise<LocalNode | null>;
  applySiblingPositions(orderedIds: readonly string[], localWriteSeq: number, serverUpdatedAt: string): Promise<void>;
  tombstone(nodeId: string, localWriteSeq: number): Promise<void>;
  replaceAll(nodes: readonly LocalNode[]): Promise<void>;
  wipe(): Promise<void>;
  applyLocalMutation(mutation: LocalMutation): Promise<number>;
  mutateLocalNode(nodeId: string, build: MutationBuilder): Promise<LocalNode | null>;
  /** Only the SQL store has it; the sync engine takes its generic path without. */
  applySyncChanges?(changes: readonly SyncChange[], syncStartSeq: number): Promise<boolean>;
  applyBaseline(serverNodes: readonly unknown[], syncStartSeq: number, metaPatch: SyncMetaPatch): Promise<void>;
  resolveConflictWithServer(nodeId: string, node: LocalNode | null): Promise<void>;

  listOutbox(): Promise<OutboxOp[]>;
  getOutboxForNode(nodeId: string): Promise<OutboxOp | null>;
  putOutbox(op: OutboxOp | null, nodeId?: string): Promise<void>;
  deleteOutbox(opId: string): Promise<void>;
  recoverInFlightOutbox(): Promise<void>;
  hasUnresolvedOutbox(): Promise<boolean>;
  markOutboxInFlight(op: OutboxOp): Promise<OutboxOp | null>;
  settleOutbox(sent: OutboxOp, outcome: SettleOutcome): Promise<void>;

  listFavoriteIds(): Promise<string[]>;
  replaceFavorites(favorites: readonly FavoriteEntry[]): Promise<void>;
  queueFavorite(nodeId: string, desired: boolean): Promise<void>;
  listFavoriteQueue(): Promise<FavoriteIntent[]>;
  commitFavorite(nodeId: string, desired: boolean): Promise<void>;
  recordVisit(nodeId: string, accessedAt: string): Promise<void>;
  listRecentVisits(): Promise<VisitEntry[]>;
  replaceRecentVisits(visits: readonly VisitEntry[]): Promise<void>;
  listPendingVisits(): Promise<VisitEntry[]>;
  clearPendingVisit(nodeId: string, accessedAt: string): Promise<void>;

  hasImportReceipt(receipt: string): Promise<boolean>;

  getDownloadedContentStats(): Promise<DownloadedContentStats>;
  clearDownloadedContent(): Promise<DownloadedContentStats>;
  getGalleryThumbnailCacheStats(): Promise<ThumbnailCacheStats>;
  clearGalleryThumbnailCache(): Promise<ThumbnailCacheStats>;
  getCachedAttachmentStats(): Promise<AttachmentCacheStats>;
  clearCachedAttachments(): Promise<AttachmentCacheStats>;

  searchContent(query: string, limit?: number): Promise<SearchHit[]>;

  /** Only the SQL store has it; `getGalleryThumbnail` works on both. */
  getGalleryThumbnails?(nodeId: string, attachmentIds: readonly string[]): Promise<GalleryThumbnail[]>;
  getGalleryThumbnail(nodeId: string, attachmentId: string): Promise<GalleryThumbnail | null>;
  putGalleryThumbnail(thumbnail: GalleryThumbnail): Promise<void>;
  deleteGalleryThumbnail(attachmentId: string): Promise<void>;

  listCachedAttachments(nodeId: string): Promise<CachedAttachment[]>;
  getCachedAttachment(nodeId: string, attachmentId: string): Promise<CachedAttachment | null>;
  putCachedAttachment(record: CachedAttachmentInput): Promise<void>;
  replaceCachedAttachmentMetadata(nodeId: string, records: readonly AttachmentMetadata[]): Promise<void>;
  deleteCachedAttachment(attachmentId: string): Promise<void>;

  close(): Promise<void>;
}

export interface StoreLimits {
  /** Sum of the cached attachment bytes; the least recently read go first. */
  readonly maxAttachmentCacheBytes: number;
  /** Largest attachment whose bytes are cached. */
  readonly maxAttachmentCacheEntryBytes: number;
  /** Sum of the cached thumbnail bytes. */
  readonly maxThumbnailCacheBytes: number;
}

export const DEFAULT_STORE_LIMITS: StoreLimits = {
  maxAttachmentCacheBytes: 512 * 1024 * 1024,
  maxAttachmentCacheEntryBytes: 32 * 1024 * 1024,
  maxThumbnailCacheBytes: 100 * 1024 * 1024,
};

export const MAX_THUMBNAIL_BYTES = 2 * 1024 * 1024;
export const THUMBNAIL_READ_GROUP = 8;
