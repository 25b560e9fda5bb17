// The records the local store takes and returns, and how they are read from the vault's rows.

import { isJsonObject, type JsonObject } from '../client';
import type { SqlColumnValue, VaultRow } from './values';

export type { JsonObject };

/** The node state some cached content belongs to, when the node has moved on since. */
export interface ContentSnapshot {
  readonly label: string;
  readonly metadata: JsonObject;
  readonly contentVersion: number;
}

export interface LocalNode {
  readonly nodeId: string;
  readonly parentNodeId: string | null;
  readonly ownerUserId: string;
  readonly label: string;
  readonly metadata: JsonObject;
  readonly position: number;
  readonly contentVersion: number;
  readonly serverUpdatedAt: string;
  readonly localWriteSeq: number;
  readonly deletedLocally: boolean;
  readonly cachedAt: string;
  readonly createdAt: string;
  readonly shareId?: string | null;
  readonly sharerUserId?: string | null;
  readonly sharerUsername?: string | null;
  readonly sharerFirstName?: string | null;
  readonly sharerLastName?: string | null;
  readonly permission?: string | null;
  readonly shareCreatedAt?: string | null;
  readonly shareStatus?: string | null;
  readonly attachmentCount?: number;
  readonly contentJson: string | null;
  readonly contentSnapshot?: ContentSnapshot;
}

export interface SyncMeta {
  readonly userId: string | null;
  readonly schemaVersion: number;
  readonly localWriteSeq: number;
  readonly lastFullSyncAt: string | null;
  readonly lastSyncStatus: string | null;
  readonly lastChangeSeq: number | null;
}

export type SyncMetaPatch = { readonly [K in keyof SyncMeta]?: SyncMeta[K] };

export type OutboxOpType = 'create' | 'update' | 'delete';
export type OutboxStatus = 'pending' | 'in_flight' | 'conflict';
export const UNRESOLVED_OUTBOX_STATUSES: readonly OutboxStatus[] = ['pending', 'in_flight', 'conflict'];

/** What a create or update sends; kept as the parsed object, so that its hash covers exactly what was stored. */
export interface OutboxPayload {
  readonly label?: string;
  readonly metadata?: JsonObject;
  readonly content?: unknown;
  readonly parentNodeId?: string | null;
  readonly position?: number;
  readonly [field: string]: unknown;
}

export interface OutboxOp {
  readonly opId: string;
  readonly opType: OutboxOpType;
  readonly nodeId: string;
  readonly parentNodeId: string | null;
  readonly baseContentVersion: number | null;
  readonly payload: OutboxPayload | null;
  readonly contentHash: string;
  readonly localWriteSeq: number;
  readonly status: OutboxStatus;
  readonly conflictKind: string | null;
  readonly remoteContentVersion: number | null;
  readonly error: string | null;
  readonly sentLocalWriteSeq: number | null;
  readonly sentOpType: OutboxOpType | null;
  readonly sentContentHash: string | null;
  readonly sentBaseContentVersion: number | null;
  readonly sentPayload: OutboxPayload | null;
  readonly createdAt: string;
  readonly updatedAt: string;
}

/** What an entry holds of a sending when nothing of it was sent, or the service refused what was. */
export const UNSENT = {
  sentLocalWriteSeq: null,
  sentOpType: null,
  sentContentHash: null,
  sentBaseContentVersion: null,
  sentPayload: null,
} as const;

/** The state of an entry waiting for its first sending: pending, with no conflict, error or sending. */
export const QUEUED_AFRESH = {
  status: 'pending',
  conflictKind: null,
  remoteContentVersion: null,
  error: null,
  ...UNSENT,
} as const;

export interface LocalMutation {
  readonly node?: LocalNode;
  readonly outbox?: OutboxOp;
  readonly importReceipt?: string;
  readonly removeNodeId?: string;
  readonly clearOutboxNodeId?: string;
}

export interface CachedAttachment {
  readonly attachmentId: string;
  readonly nodeId: string;
  readonly filename: string;
  readonly mimeType: string;
  readonly size: number;
  readonly hasBytes: boolean;
  readonly byteCount: number;
  readonly cachedAt: string;
  readonly lastAccessedAt: string;
  readonly bytes?: Uint8Array;
}

export type MediaKind = 'image' | 'video';

export interface GalleryThumbnail {
  readonly attachmentId: string;
  readonly nodeId: string;
  readonly mediaKind: MediaKind;
  readonly mimeType: string;
  readonly bytes: Uint8Array;
  readonly cachedAt: string;
  readonly lastAccessedAt: string;
}

export interface DownloadedContentStats {
  readonly nodeCount: number;
  readonly bytes: number;
}

export interface ThumbnailCacheStats {
  readonly thumbnailCount: number;
  readonly bytes: number;
}

export interface AttachmentCacheStats {
  readonly attachmentCount: number;
  readonly fileCount: number;
  readonly bytes: number;
}

export interface SearchHit {
  readonly nodeId: string;
  /** The matched text with U+0002 before and U+0003 after each matched term. */
  readonly snippet: string;
}

export interface FavoriteEntry {
  readonly nodeId: string;
  readonly favoritedAt: string;
}

export interface FavoriteIntent {
  readonly nodeId: string;
  readonly desired: boolean;
}

export interface VisitEntry {
  readonly nodeId: string;
  readonly accessedAt: string;
}

export const DEFAULT_SYNC_META: SyncMeta = {
  userId: null,
  schemaVersion: 9,
  localWriteSeq: 0,
  lastFullSyncAt: null,
  lastSyncStatus: null,
  lastChangeSeq: null,
};

// ---- reading rows ----------------------------------------------------------------------------------------------

export function textOr<T extends string | null>(value: SqlColumnValue | undefined, fallback: T): string | T {
  return typeof value === 'string' ? value : fallback;
}

export function numberOr<T extends number | null>(value: SqlColumnValue | undefined, fallback: T): number | T {
  return typeof value === 'number' ? value : fallback;
}

/** 1, a true value or the text "1" count as true; anything else as false. */
export function flagOf(value: unknown): boolean {
  return value === 1 || value === true || value === '1';
}

/** Parses stored JSON that must be an object; an empty text reads as {}. A malformed one fails the read. */
export function parseObjectColumn(value: SqlColumnValue | undefined, column: string): JsonObject {
  const text = typeof value === 'string' ? value : '';
  if (text === '') return {};
  const parsed: unknown = JSON.parse(text);
  if (!isJsonObject(parsed)) throw new Error(`Stored ${column} is not a JSON object`);
  return parsed;
}

/** A stored snapshot, or null when the column is empty or does not hold one. */
export function parseSnapshot(value: SqlColumnValue | undefined): ContentSnapshot | null {
  if (typeof value !== 'string' || value === '') return null;
  let parsed: unknown;
  try {
    parsed = JSON.parse(value);
  } catch {
    return null;
  }
  if (!isJsonObject(parsed)) return null;
  return {
    label: typeof parsed['label'] === 'string' ? parsed['label'] : '',
    metadata: isJsonObject(parsed['metadata']) ? parsed['metadata'] : {},
    contentVersion: typeof parsed['contentVersion'] === 'number' ? parsed['contentVersion'] : 1,
  };
}

/**
 * The snapshot a node's cached content carries: only while the content is older than the node. An empty stored
 * snapshot means the content belongs to the row's own label and metadata at the cached version.
 */
export function contentSnapshotOf(
  node: Pick<LocalNode, 'label' | 'metadata' | 'contentVersion'>,
  contentJson: string | null,
  cachedContentVersion: number,
  storedSnapshot: ContentSnapshot | null,
): ContentSnapshot | undefined {
  if (contentJson === null || cachedContentVersion >= node.contentVersion) return undefined;
  return storedSnapshot ?? { label: node.label, metadata: node.metadata, contentVersion: cachedContentVersion };
}

/** A node row, with its content when the query joined it (content_json, cached_content_version, snapshot_json). */
export function localNodeFromRow(row: VaultRow): LocalNode {
  const base = {
    nodeId: textOr(row['node_id'], ''),
    parentNodeId: textOr(row['parent_node_id'], null),
    ownerUserId: textOr(row['owner_user_id'], ''),
    label: textOr(row['label'], ''),
    metadata: parseObjectColumn(row['metadata_json'], 'metadata_json'),
    position: numberOr(row['position'], 0),
    contentVersion: numberOr(row['content_version'], 1),
    serverUpdatedAt: textOr(row['server_updated_at'], ''),
    localWriteSeq: numberOr(row['local_write_seq'], 0),
    deletedLocally: flagOf(row['deleted_locally']),
    cachedAt: textOr(row['cached_at'], ''),
    createdAt: textOr(row['created_at'], ''),
    shareId: textOr(row['share_id'], null),
    sharerUserId: textOr(row['sharer_user_id'], null),
    sharerUsername: textOr(row['sharer_username'], null),
    sharerFirstName: textOr(row['sharer_first_name'], null),
    sharerLastName: textOr(row['sharer_last_name'], null),
    permission: textOr(row['permission'], null),
    shareCreatedAt: textOr(row['share_created_at'], null),
    shareStatus: textOr(row['share_status'], null),
  };
  const attachmentCount = numberOr(row['attachment_count'], null);
  const contentJson = textOr(row['content_json'], null);
  const snapshot = contentSnapshotOf(
    base,
    contentJson,
    numberOr(row['cached_content_version'], 1),
    parseSnapshot(row['snapshot_json']),
  );
  return {
    ...base,
    ...(attachmentCount === null ? {} : { attachmentCount }),
    contentJson,
    ...(snapshot === undefined ? {} : { contentSnapshot: snapshot }),
  };
}

export function syncMetaFromRow(row: VaultRow | undefined): SyncMeta {
  if (row === undefined) return DEFAULT_SYNC_META;
  const changeSeq = row['last_change_seq'];
  return {
    userId: textOr(row['user_id'], null),
    schemaVersion: numberOr(row['schema_version'], 9),
    localWriteSeq: numberOr(row['local_write_seq'], 0),
    lastFullSyncAt: textOr(row['last_full_sync_at'], null),
    lastSyncStatus: textOr(row['last_sync_status'], null),
    lastChangeSeq: typeof changeSeq === 'number' ? changeSeq : null,
  };
}

function opTypeOf(value: SqlColumnValue | undefined): OutboxOpType | null {
  return value === 'create' || value === 'update' || value === 'delete' ? value : null;
}

function statusOf(value: SqlColumnValue | undefined): OutboxStatus {
  if (value === 'pending' || value === 'in_flight' || value === 'conflict') return value;
  throw new Error(`Unknown outbox status ${String(value)}`);
}

function parsePayload(value: SqlColumnValue | undefined): OutboxPayload | null {
  if (typeof value !== 'string' || value === '') return null;
  const parsed: unknown = JSON.parse(value);
  if (!isJsonObject(parsed)) throw new Error('Stored outbox payload is not a JSON object');
  const { label, metadata, parentNodeId, position } = parsed;
  const wellTyped =
    (label === undefined || typeof label === 'string') &&
    (metadata === undefined || isJsonObject(metadata)) &&
    (parentNodeId === undefined || parentNodeId === null || typeof parentNodeId === 'string') &&
    (position === undefined || typeof position === 'number');
  if (!wellTyped) throw new Error('Stored outbox payload has mistyped fields');
  return parsed;
}

export function outboxOpFromRow(row: VaultRow): OutboxOp {
  const opType = opTypeOf(row['op_type']);
  if (opType === null) throw new Error(`Unknown outbox operation ${String(row['op_type'])}`);
  return {
    opId: textOr(row['op_id'], ''),
    opType,
    nodeId: textOr(row['node_id'], ''),
    parentNodeId: textOr(row['parent_node_id'], null),
    baseContentVersion: numberOr(row['base_content_version'], null),
    payload: parsePayload(row['payload_json']),
    contentHash: textOr(row['content_hash'], ''),
    localWriteSeq: numberOr(row['local_write_seq'], 0),
    status: statusOf(row['status']),
    conflictKind: textOr(row['conflict_kind'], null),
    remoteContentVersion: numberOr(row['remote_content_version'], null),
    error: textOr(row['error'], null),
    sentLocalWriteSeq: numberOr(row['sent_local_write_seq'], null),
    sentOpType: opTypeOf(row['sent_op_type']),
    sentContentHash: textOr(row['sent_content_hash'], null),
    sentBaseContentVersion: numberOr(row['sent_base_content_version'], null),
    sentPayload: parsePayload(row['sent_payload_json']),
    createdAt: textOr(row['created_at'], ''),
    updatedAt: textOr(row['updated_at'], ''),
  };
}

export function cachedAttachmentFromRow(row: VaultRow): CachedAttachment {
  return {
    attachmentId: textOr(row['attachment_id'], ''),
    nodeId: textOr(row['node_id'], ''),
    filename: textOr(row['filename'], ''),
    mimeType: textOr(row['mime_type'], 'application/octet-stream'),
    size: Math.max(0, numberOr(row['size'], 0)),
    hasBytes: flagOf(row['has_bytes']),
    byteCount: Math.max(0, numberOr(row['byte_count'], 0)),
    cachedAt: textOr(row['cached_at'], ''),
    lastAccessedAt: textOr(row['last_accessed_at'], ''),
  };
}

type ShareFieldName =
  | 'shareId'
  | 'sharerUserId'
  | 'sharerUsername'
  | 'sharerFirstName'
  | 'sharerLastName'
  | 'permission'
  | 'shareCreatedAt'
  | 'shareStatus';

/** A node's share fields with the absent ones as null, as the store keeps them. */
export function shareFieldsOrNull(node: { readonly [K in ShareFieldName]?: string | null }): {
  [K in ShareFieldName]: string | null;
} {
  return {
    shareId: node.shareId ?? null,
    sharerUserId: node.sharerUserId ?? null,
    sharerUsername: node.sharerUsername ?? null,
    sharerFirstName: node.sharerFirstName ?? null,
    sharerLastName: node.sharerLastName ?? null,
    permission: node.permission ?? null,
    shareCreatedAt: node.shareCreatedAt ?? null,
    shareStatus: node.shareStatus ?? null,
  };
}

/** A node as the store reads it back: absent share fields as null, no attachment count when none was given. */
export function normalizedNode(node: LocalNode): LocalNode {
  const { attachmentCount, ...rest } = node;
  return {
    ...rest,
    metadata: node.metadata ?? {},
    ...shareFieldsOrNull(node),
    ...(attachmentCount === undefined || attachmentCount === null ? {} : { attachmentCount }),
  };
}
