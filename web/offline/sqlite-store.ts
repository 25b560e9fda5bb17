// The local store over the open vault's SQL. Every value reaches the database as a bound parameter; the only
// text put into statements is this file's own. Attachment bytes go to the media store, sealed.

import {
  type BatchStatement,
  type ChangeMark,
  type GuardedBatchResult,
  inTransaction,
  rolledBackTransactions,
  type SqlConnection,
  StatementBatch,
  type SqlWriter,
  withTransaction,
} from './connection';
import { extractIndexText, indexTypeOf } from './index-text';
import { type MediaStore, isValidMediaId, mediaCacheKey, openMediaBlob, sealMediaBlob } from './media';
import {
  type AttachmentCacheStats,
  type CachedAttachment,
  cachedAttachmentFromRow,
  type DownloadedContentStats,
  type FavoriteEntry,
  type FavoriteIntent,
  flagOf,
  type GalleryThumbnail,
  type LocalMutation,
  type LocalNode,
  localNodeFromRow,
  numberOr,
  type OutboxOp,
  outboxOpFromRow,
  type SearchHit,
  type SyncMeta,
  type SyncMetaPatch,
  syncMetaFromRow,
  textOr,
  type ThumbnailCacheStats,
  type VisitEntry,
} from './records';
import { defaultRuntime, type EngineRuntime } from './runtime';
import { SCHEMA_VERSION } from './schema';
import {
  indexNodeText,
  rebuildSearchIndex,
  removeIndexRow,
  removeIndexRows,
  searchIndexedContent,
} from './search-index';
import { serializeStoreCalls } from './serialize';
import {
  type AttachmentMetadata,
  type CachedAttachmentInput,
  DEFAULT_STORE_LIMITS,
  type MutationBuilder,
  type SettleOutcome,
  type StoreLimits,
  type SyncChange,
  type SyncMerges,
  THUMBNAIL_READ_GROUP,
  type VaultStore,
} from './store';
import {
  applyBaselineWith,
  changedNodeId,
  entriesToEvict,
  isCacheableAttachment,
  isStorableThumbnail,
  markOutboxInFlightWith,
  mergeMetaPatch,
  nowIso,
  requireMerges,
  retrievedRowOver,
  settleOutboxWith,
  tombstoneRecord,
} from './store-rules';
import type { SqlColumnValue, SqlParam, ValueArrays, VaultRow } from './values';

export interface SqliteStoreOptions extends Partial<StoreLimits> {
  readonly mediaStore: MediaStore;
  readonly runtime?: EngineRuntime;
  readonly merges?: SyncMerges;
}

const NODE_COLUMNS = [
  'node_id',
  'parent_node_id',
  'owner_user_id',
  'label',
  'metadata_json',
  'position',
  'content_version',
  'server_updated_at',
  'created_at',
  'local_write_seq',
  'deleted_locally',
  'cached_at',
  'share_id',
  'sharer_user_id',
  'sharer_username',
  'sharer_first_name',
  'sharer_last_name',
  'permission',
  'share_created_at',
  'share_status',
  'attachment_count',
] as const;

const OUTBOX_COLUMNS = [
  'op_id',
  'op_type',
  'node_id',
  'parent_node_id',
  'base_content_version',
  'payload_json',
  'content_hash',
  'local_write_seq',
  'status',
  'conflict_kind',
  'remote_content_version',
  'error',
  'sent_local_write_seq',
  'sent_op_type',
  'sent_content_hash',
  'sent_base_content_version',
  'sent_payload_json',
  'created_at',
  'updated_at',
] as const;

function placeholders(count: number): string {
  return Array.from({ length: count }, () => '?').join(', ');
}

function upsertSql(table: string, columns: readonly string[], key: string, keep: readonly string[] = []): string {
  const updates = columns
    .filter((column) => column !== key && !keep.includes(column))
    .map((column) => `${column} = excluded.${column}`)
    .join(', ');
  return `INSERT INTO ${table} (${columns.join(', ')}) VALUES (${placeholders(columns.length)})
    ON CONFLICT(${key}) DO UPDATE SET ${updates}`;
}

const UPSERT_NODE = upsertSql('nodes', NODE_COLUMNS, 'node_id');
const UPSERT_OUTBOX = upsertSql('outbox', OUTBOX_COLUMNS, 'op_id', ['created_at']);
const UPSERT_CONTENT = `INSERT INTO node_content (node_id, content_json, snapshot_json, content_version, cached_at)
  VALUES (?, ?, ?, ?, ?)
  ON CONFLICT(node_id) DO UPDATE SET content_json = excluded.content_json, snapshot_json = excluded.snapshot_json,
    content_version = excluded.content_version, cached_at = excluded.cached_at`;

const NODE_WITH_CONTENT = `SELECT n.*, c.content_json AS content_json, c.content_version AS cached_content_version,
    c.snapshot_json AS snapshot_json
  FROM nodes n LEFT JOIN node_content c ON c.node_id = n.node_id`;

const NODE_BY_ID = `${NODE_WITH_CONTENT} WHERE n.node_id = ?`;

/** The node of a read by id, tombstones included. */
function firstNode(rows: readonly VaultRow[]): LocalNode | null {
  return rows[0] === undefined ? null : localNodeFromRow(rows[0]);
}

/** The node unless it is a tombstone. */
function liveNode(node: LocalNode | null): LocalNode | null {
  return node === null || node.deletedLocally ? null : node;
}

// The tree's rows after a rowid, a page per reply in the table's own order (no sort), in the compact form. The
// engine only reads the columns here: building the reply's text with its JSON functions cost it several times the
// read (each value and each growth of the text a separate allocation, wiped when freed). A page's size is an
// expression, not a bare parameter, as everywhere a statement is paged: the planner reads a bare LIMIT's value, which
// ties the compiled statement to it, and the vault would compile it again for every page.
const TREE_PAGE_SQL = `SELECT rowid AS read_order, ${NODE_COLUMNS.join(', ')}
  FROM nodes WHERE deleted_locally = 0 AND rowid > ? ORDER BY rowid LIMIT ? + 0`;
const READ_ORDER = 'read_order';

/** Where each column is in a reply of the compact form; a column missing from the reply fails it. */
function columnIndexes(arrays: ValueArrays, wanted: readonly string[]): number[] {
  return wanted.map((column) => {
    const index = arrays.columns.indexOf(column);
    if (index < 0) throw new Error('Malformed vault reply');
    return index;
  });
}

/** SQLite's kinds in the order it sorts them: NULL, numbers, text, blobs. */
function sortClassOf(value: SqlColumnValue | undefined): number {
  if (value === null || value === undefined) return 0;
  if (typeof value === 'number') return 1;
  return typeof value === 'string' ? 2 : 3;
}

// A UTF-16 code unit moved so that the units compare as the code points they belong to: the surrogates (U+D800 to
// U+DFFF) go above U+E000 to U+FFFF, as the characters beyond U+FFFF they encode are.
function inCodePointOrder(unit: number): number {
  if (unit >= 0xe000) return unit - 0x800;
  return unit >= 0xd800 ? unit + 0x2000 : unit;
}

/** Text in the engine's order (its bytes, UTF-8: the order of code points), not JavaScript's (UTF-16 code units). */
function compareText(a: string, b: string): number {
  const length = Math.min(a.length, b.length);
  for (let i = 0; i < length; i += 1) {
    const x = a.charCodeAt(i);
    const y = b.charCodeAt(i);
    if (x !== y) return inCodePointOrder(x) - inCodePointOrder(y);
  }
  return a.length - b.length;
}

/** Two column values in the order of the engine's ORDER BY (the binary collation). */
function compareSqlValues(a: SqlColumnValue | undefined, b: SqlColumnValue | undefined): number {
  const byClass = sortClassOf(a) - sortClassOf(b);
  if (byClass !== 0) return byClass;
  if (typeof a === 'number' && typeof b === 'number') return a < b ? -1 : a > b ? 1 : 0;
  if (typeof a === 'string' && typeof b === 'string') return compareText(a, b);
  if (a instanceof Uint8Array && b instanceof Uint8Array) {
    const length = Math.min(a.length, b.length);
    for (let i = 0; i < length; i += 1) if (a[i] !== b[i]) return (a[i] ?? 0) - (b[i] ?? 0);
    return a.length - b.length;
  }
  return 0;
}

/** The tree's order (position, then name, then the order of writing), as `ORDER BY position, label, rowid`. */
function inTreeOrder([rowidA, a]: readonly [number, VaultRow], [rowidB, b]: readonly [number, VaultRow]): number {
  return compareSqlValues(a['position'], b['position']) || compareSqlValues(a['label'], b['label']) || rowidA - rowidB;
}

/** The rowid of a row of a reply whose `read_order` column is at `at`. */
function readOrderOf(values: readonly SqlColumnValue[], at: number): number {
  const rowid = values[at];
  if (typeof rowid !== 'number') throw new Error('Malformed vault reply');
  return rowid;
}

/** The rows of a page of the tree (see TREE_PAGE_SQL) by their rowid, keyed by their columns again. */
function nodeRowsOf(arrays: ValueArrays): Array<[number, VaultRow]> {
  const [orderAt = -1, ...at] = columnIndexes(arrays, [READ_ORDER, ...NODE_COLUMNS]);
  return arrays.rows.map((values) => {
    const row: Record<string, SqlColumnValue> = {};
    NODE_COLUMNS.forEach((column, index) => (row[column] = values[at[index] ?? -1] ?? null));
    return [readOrderOf(values, orderAt), row];
  });
}

const UNRESOLVED = "status IN ('pending', 'in_flight', 'conflict')";
const META_COLUMNS = [
  'user_id',
  'schema_version',
  'local_write_seq',
  'last_full_sync_at',
  'last_sync_status',
  'last_change_seq',
] as const;
const META_SQL = `SELECT ${META_COLUMNS.join(', ')} FROM sync_meta WHERE id = 1`;
// What a save reads, in one statement: the node with its content, its first unresolved queued entry and the sync
// state, each table's columns under a prefix of its own (`outbox_`, `meta_`) where they would clash, and the vault's
// change mark as of this read (`mark_`). A save's batch reads it back after its writes.
const SAVE_READ = `SELECT n.*, c.content_json AS content_json, c.content_version AS cached_content_version,
    c.snapshot_json AS snapshot_json, ${OUTBOX_COLUMNS.map((column) => `o.${column} AS outbox_${column}`).join(', ')},
    ${META_COLUMNS.map((column) => `m.${column} AS meta_${column}`).join(', ')},
    total_changes() AS mark_changes, v.data_version AS mark_data_version
  FROM (SELECT 1) AS one
  JOIN pragma_data_version v
  LEFT JOIN nodes n ON n.node_id = ?
  LEFT JOIN node_content c ON c.node_id = n.node_id
  LEFT JOIN outbox o ON o.rowid = (SELECT rowid FROM outbox WHERE node_id = ? AND ${UNRESOLVED} ORDER BY rowid LIMIT 1)
  LEFT JOIN sync_meta m ON m.id = 1`;

/** The sync state with the vault's mark as of this read, in the columns of SAVE_READ; a row even without the state. */
const META_READ = `SELECT ${META_COLUMNS.map((column) => `m.${column} AS meta_${column}`).join(', ')},
    total_changes() AS mark_changes, v.data_version AS mark_data_version
  FROM (SELECT 1) AS one
  JOIN pragma_data_version v
  LEFT JOIN sync_meta m ON m.id = 1`;
const UPSERT_META = `INSERT INTO sync_meta (id, user_id, schema_version, local_write_seq, last_full_sync_at,
    last_sync_status, last_change_seq) VALUES (1, ?, ?, ?, ?, ?, ?)
  ON CONFLICT(id) DO UPDATE SET user_id = excluded.user_id, schema_version = excluded.schema_version,
    local_write_seq = excluded.local_write_seq, last_full_sync_at = excluded.last_full_sync_at,
    last_sync_status = excluded.last_sync_status, last_change_seq = excluded.last_change_seq`;
// What a guarded batch reads when it has nothing to read back.
const NOTHING_READ = { sql: 'SELECT 1 AS done', values: [] };

/** The sync state in a row of SAVE_READ or META_READ, under their `meta_` prefix. */
function metaOfRead(row: VaultRow): SyncMeta {
  return syncMetaFromRow(row['meta_schema_version'] === null ? undefined : unprefixed(row, 'meta_'));
}

function metaRowValues(meta: SyncMeta): SqlParam[] {
  return [
    meta.userId,
    meta.schemaVersion,
    meta.localWriteSeq,
    meta.lastFullSyncAt,
    meta.lastSyncStatus,
    meta.lastChangeSeq,
  ];
}

/**
 * What keeping a fetched node must know, in one statement: the stored row with its content, whether an entry of
 * the node waits in the outbox, and the vault's mark (its count of changed rows before the write among it).
 */
const RETRIEVED_READ = `SELECT n.*, c.content_json AS content_json,
    c.content_version AS cached_content_version, c.snapshot_json AS snapshot_json,
    EXISTS (SELECT 1 FROM outbox WHERE node_id = ? AND ${UNRESOLVED}) AS queued,
    total_changes() AS mark_changes, v.data_version AS mark_data_version
  FROM (SELECT 1) AS one
  JOIN pragma_data_version v
  LEFT JOIN nodes n ON n.node_id = ?
  LEFT JOIN node_content c ON c.node_id = n.node_id`;

/** Of the sync state, the tree reads only whose vault it is. */
function isQuietMetaWrite(current: SyncMeta, next: SyncMeta): boolean {
  return next.userId === current.userId;
}

/** The change mark a save's read took along (see SAVE_READ). */
function markOfRead(row: VaultRow): ChangeMark {
  const changes = row['mark_changes'];
  const dataVersion = row['mark_data_version'];
  if (typeof changes !== 'number' || typeof dataVersion !== 'number') throw new Error('Malformed vault reply');
  return { changes, dataVersion };
}

/** How often a save reads again when the vault changed between its read and its batch, before it gives up. */
const SAVE_READ_ATTEMPTS = 3;

/** What a save of a node knows before it is built: a read of SAVE_READ and the vault's mark when it was true. */
interface SaveBasis {
  readonly nodeId: string;
  readonly row: VaultRow;
  readonly mark: ChangeMark;
}

/**
 * The connection, calling `onWrite` before every call that may write: all but reads and guarded batches. A guarded
 * batch is checked by the host against the vault's mark instead.
 */
function announcingWrites(connection: SqlConnection, onWrite: () => void): SqlConnection {
  return {
    run(sql, values) {
      onWrite();
      return connection.run(sql, values);
    },
    execute(sql) {
      onWrite();
      return connection.execute(sql);
    },
    batch(statements, read) {
      onWrite();
      return connection.batch(statements, read);
    },
    guardedBatch: (statements, read, since, kind) => connection.guardedBatch(statements, read, since, kind),
    query: (sql, values) => connection.query(sql, values),
    queryArrays: (sql, values) => connection.queryArrays(sql, values),
    beginTransaction() {
      onWrite();
      return connection.beginTransaction();
    },
    commitTransaction() {
      onWrite();
      return connection.commitTransaction();
    },
    rollbackTransaction() {
      onWrite();
      return connection.rollbackTransaction();
    },
  };
}

/** The columns of `row` whose names start with `prefix`, without it. */
function unprefixed(row: VaultRow, prefix: string): VaultRow {
  return Object.fromEntries(
    Object.entries(row)
      .filter(([name]) => name.startsWith(prefix))
      .map(([name, value]) => [name.slice(prefix.length), value]),
  );
}

/** The stored node (tombstones included) and its queued entry in a row of SAVE_READ. */
function nodeAndOutboxOfRead(row: VaultRow): { stored: LocalNode | null; outbox: OutboxOp | null } {
  return {
    stored: row['node_id'] === null ? null : localNodeFromRow(row),
    outbox: row['outbox_op_id'] === null ? null : outboxOpFromRow(unprefixed(row, 'outbox_')),
  };
}

const CLEARABLE_CONTENT = `NOT EXISTS (SELECT 1 FROM outbox o
  WHERE o.node_id = node_content.node_id AND o.${UNRESOLVED})`;
const LIVE_NODE_IDS = 'SELECT node_id FROM nodes WHERE deleted_locally = 0';

/** Per-node rows that go with the node: removed when it is removed, dropped when it is no longer live. */
const NODE_SIDE_TABLES = ['favorites', 'favorite_queue', 'recent_visits'] as const;

/** The node's row as the tree reads it: every column but when the row was cached. */
function treeRowText(node: LocalNode): string {
  return JSON.stringify(nodeRowValues({ ...node, cachedAt: '' }));
}

function nodeRowValues(node: LocalNode): SqlParam[] {
  return [
    node.nodeId,
    node.parentNodeId,
    node.ownerUserId,
    node.label,
    JSON.stringify(node.metadata ?? {}),
    node.position,
    node.contentVersion,
    node.serverUpdatedAt,
    node.createdAt,
    node.localWriteSeq,
    node.deletedLocally,
    node.cachedAt,
    node.shareId ?? null,
    node.sharerUserId ?? null,
    node.sharerUsername ?? null,
    node.sharerFirstName ?? null,
    node.sharerLastName ?? null,
    node.permission ?? null,
    node.shareCreatedAt ?? null,
    node.shareStatus ?? null,
    node.attachmentCount ?? null,
  ];
}

function outboxRowValues(op: OutboxOp): SqlParam[] {
  return [
    op.opId,
    op.opType,
    op.nodeId,
    op.parentNodeId,
    op.baseContentVersion,
    op.payload === null ? null : JSON.stringify(op.payload),
    op.contentHash,
    op.localWriteSeq,
    op.status,
    op.conflictKind,
    op.remoteContentVersion,
    op.error,
    op.sentLocalWriteSeq,
    op.sentOpType,
    op.sentContentHash,
    op.sentBaseContentVersion,
    op.sentPayload === null ? null : JSON.stringify(op.sentPayload),
    op.createdAt,
    op.updatedAt,
  ];
}

/** The `node_content` row of a node that keeps its content: what the content belongs to, and its version. */
function contentRowValues(node: LocalNode, contentJson: string): SqlParam[] {
  const snapshot = node.contentSnapshot ?? {
    label: node.label,
    metadata: node.metadata,
    contentVersion: node.contentVersion,
  };
  return [
    node.nodeId,
    contentJson,
    JSON.stringify(snapshot),
    node.contentSnapshot?.contentVersion ?? node.contentVersion,
    node.cachedAt,
  ];
}

function keptContent(node: LocalNode): string | null {
  return node.deletedLocally ? null : node.contentJson;
}

/** Whether the two rows of a node give its index the same text: the same kept content, read as the same type. */
function indexesAlike(a: LocalNode, b: LocalNode): boolean {
  return keptContent(a) === keptContent(b) && indexTypeOf(a) === indexTypeOf(b);
}

/** Rows per multi-row statement: 21 node columns stay far below the engine's limit on bound parameters. */
const ROWS_PER_INSERT = 200;
/** Rows per reply of a long read: about a megabyte of reply, which the page takes in within a few milliseconds. */
const ROWS_PER_READ = 1000;
/**
 * Rows per reply of the tree's read, whose compact rows take about a third of the room: the same megabyte. Each
 * reply is a round trip through the host's main thread and the page's, which at start-up cost more than the rows.
 */
const TREE_ROWS_PER_READ = 2500;

function valuesList(rows: number, columns: number): string {
  return Array.from({ length: rows }, () => `(${placeholders(columns)})`).join(', ');
}

/** The last row of each node, in first-seen order: what writing the rows one by one would leave. */
function lastRowPerNode(nodes: readonly LocalNode[]): LocalNode[] {
  return [...new Map(nodes.map((node) => [node.nodeId, node])).values()];
}

function stringColumn(rows: readonly VaultRow[], column: string): string[] {
  return rows.map((row) => row[column]).filter((value): value is string => typeof value === 'string');
}

function groupsOf<T>(items: readonly T[], size: number): T[][] {
  const groups: T[][] = [];
  for (let i = 0; i < items.length; i += size) groups.push(items.slice(i, i + size));
  return groups;
}

class SqlStore implements VaultStore {
  private readonly db: SqlConnection;
  private readonly media: MediaStore;
  private readonly runtime: EngineRuntime;
  private readonly limits: StoreLimits;
  private readonly merges: SyncMerges | undefined;
  private readonly closeConnection: () => Promise<void>;
  // Rows changed by writes that leave everything the workspace's tree reads as it was (the sync's status, a fetched
  // body kept under an unchanged node row). The change mark leaves them out: such a write must not make the
  // workspace read every row of a large tree again.
  private quietChanges = 0;
  // What the last save read back, with the vault's mark after it: the next save of the same node is built from it and
  // sent as one guarded batch, which the host refuses if anything wrote to the vault since. A write of this store's
  // own forgets it at once, so that the next save reads first instead of sending a batch the host would refuse.
  private lastSave: SaveBasis | null = null;
  // The node whose basis a write forgot. The sync's steps read it again once their writes are committed: the sync
  // writes after every save while signed in, and the save after it is then one guarded batch again.
  private forgottenBasis: string | null = null;

  /** What any write of this store does to the last save's basis (see `lastSave` and `forgottenBasis`). */
  private forgetSaveBasis(): void {
    if (this.lastSave !== null) this.forgottenBasis = this.lastSave.nodeId;
    this.lastSave = null;
  }

  constructor(connection: SqlConnection & { close(): Promise<void> }, options: SqliteStoreOptions) {
    this.db = announcingWrites(connection, () => this.forgetSaveBasis());
    this.media = options.mediaStore;
    this.runtime = options.runtime ?? defaultRuntime;
    this.limits = {
      maxAttachmentCacheBytes: options.maxAttachmentCacheBytes ?? DEFAULT_STORE_LIMITS.maxAttachmentCacheBytes,
      maxAttachmentCacheEntryBytes:
        options.maxAttachmentCacheEntryBytes ?? DEFAULT_STORE_LIMITS.maxAttachmentCacheEntryBytes,
      maxThumbnailCacheBytes: options.maxThumbnailCacheBytes ?? DEFAULT_STORE_LIMITS.maxThumbnailCacheBytes,
    };
    this.merges = options.merges;
    this.closeConnection = () => connection.close();
  }

  private transaction<T>(work: () => Promise<T>): Promise<T> {
    return withTransaction(this.db, work);
  }

  private async totalChanges(): Promise<number | null> {
    const [row] = await this.db.query('SELECT total_changes() AS changes');
    const changes = row?.['changes'];
    return typeof changes === 'number' ? changes : null;
  }

  /**
   * Runs `work` in a transaction. When it answers that its writes left everything the tree reads as it was, all
   * the rows the engine changed for it count as quiet: the commit's own included, where the search index writes.
   */
  private async quietWhen<T>(work: () => Promise<{ result: T; quiet: boolean }>): Promise<T> {
    const before = await this.totalChanges();
    const { result, quiet } = await this.transaction(work);
    // The read that renews a forgotten save basis counts the changed rows too: no second round trip for them.
    const renewed = await this.renewSaveBasis();
    if (quiet && before !== null) {
      const after = renewed ?? (await this.totalChanges());
      if (after !== null) this.quietChanges += after - before;
    }
    return result;
  }

  /**
   * Reads again what the next save of the node whose basis a write forgot would read first, with the vault's mark:
   * the save is then one guarded batch, and the host's guard still refuses it if anything writes in between. Only
   * once the writes are committed (rows read inside a transaction may yet be rolled back while the mark stays).
   * Answers the engine's count of changed rows as read, or null when it read nothing. A failed read leaves the basis
   * forgotten: the save reads first, as it would have.
   */
  private async renewSaveBasis(): Promise<number | null> {
    const nodeId = this.forgottenBasis;
    if (nodeId === null || inTransaction(this.db)) return null;
    try {
      const basis = await this.readSaveBasis(nodeId);
      this.forgottenBasis = null;
      this.lastSave = basis;
      return basis.mark.changes;
    } catch {
      return null;
    }
  }

  /** What a save of the node is built from when it knows nothing: one read of SAVE_READ with the vault's mark. */
  private async readSaveBasis(nodeId: string): Promise<SaveBasis> {
    const [row] = await this.db.query(SAVE_READ, [nodeId, nodeId]);
    if (row === undefined) throw new Error('the save read no row');
    return { nodeId, row, mark: markOfRead(row) };
  }

  /**
   * Keeps what a guarded batch of the sync read back for the node whose save basis it renewed: read in the batch's
   * transaction after its writes, under the mark once they were kept, as a save reads back its own.
   */
  private keepRenewedBasis(renewed: string | null, saved: GuardedBatchResult & { ok: true }): void {
    const [after] = saved.rows;
    if (renewed === null || after === undefined) return;
    this.lastSave = { nodeId: renewed, row: after, mark: saved.mark };
    this.forgottenBasis = null;
  }

  /** The node whose save basis the store keeps, or forgot and will read again. */
  private basisNode(): string | null {
    return this.lastSave?.nodeId ?? this.forgottenBasis;
  }

  /**
   * A step of the sync's writes as one batch guarded by `mark`, reading back in its transaction the basis of the
   * next save, which the store keeps; null when the vault moved since `mark` (nothing written).
   */
  private async renewingBatch(
    statements: readonly BatchStatement[],
    mark: ChangeMark,
  ): Promise<(GuardedBatchResult & { ok: true }) | null> {
    const renewed = this.basisNode();
    const read = renewed === null ? NOTHING_READ : { sql: SAVE_READ, values: [renewed, renewed] };
    // The guarded batch is not announced as a write: the step's write forgets the save's basis here.
    this.forgetSaveBasis();
    const saved = await this.db.guardedBatch(statements, read, mark);
    if (!saved.ok) return null;
    this.keepRenewedBasis(renewed, saved);
    return saved;
  }

  /** A step of the sync that writes, followed by the renewal of the save basis its writes forgot. */
  private async renewingSaveBasis<T>(work: () => Promise<T>): Promise<T> {
    const result = await work();
    await this.renewSaveBasis();
    return result;
  }

  // ---- meta ----

  async getMeta(): Promise<SyncMeta> {
    return syncMetaFromRow((await this.db.query(META_SQL))[0]);
  }

  /**
   * The sync writes its state at the start and the end of every sync. Outside a transaction it is one read of the
   * state with the vault's mark, then the write as one batch guarded by that mark, which reads back what the next
   * save would read first (see `renewSaveBasis`): two round trips, where a transaction of its own took six.
   */
  async setMeta(patch: SyncMetaPatch): Promise<void> {
    if (inTransaction(this.db)) {
      await this.quietWhen(async () => {
        const current = await this.getMeta();
        const meta = mergeMetaPatch(current, patch);
        await this.db.run(UPSERT_META, metaRowValues(meta));
        return { result: undefined, quiet: isQuietMetaWrite(current, meta) };
      });
      return;
    }
    for (let attempt = 0; attempt < SAVE_READ_ATTEMPTS; attempt += 1) {
      const [row] = await this.db.query(META_READ);
      if (row === undefined) throw new Error('the read of the sync state gave no row');
      const before = markOfRead(row);
      const current = metaOfRead(row);
      const meta = mergeMetaPatch(current, patch);
      const saved = await this.renewingBatch([{ sql: UPSERT_META, values: metaRowValues(meta) }], before);
      if (saved === null) continue;
      if (isQuietMetaWrite(current, meta)) this.quietChanges += saved.mark.changes - before.changes;
      return;
    }
    throw new Error('the vault changed under every attempt to write the sync state');
  }

  async bumpLocalWriteSeq(): Promise<number> {
    return this.transaction(async () => {
      await this.db.run('UPDATE sync_meta SET local_write_seq = local_write_seq + 1 WHERE id = 1');
      return (await this.getMeta()).localWriteSeq;
    });
  }

  // ---- node reads ----

  // The engine's count of rows this connection changed, less the quiet ones (see `quietChanges`), with the counter
  // it bumps when another connection commits and the transactions rolled back here (rows read while one was open
  // may be gone): together they move on every change the tree could show, and reading them costs one small round
  // trip.
  async changeMark(): Promise<string | null> {
    const [row] = await this.db.query(
      'SELECT total_changes() AS changes, data_version AS version FROM pragma_data_version',
    );
    const changes = row?.['changes'];
    if (row === undefined || typeof changes !== 'number') return null;
    return `${String(changes - this.quietChanges)}/${String(row['version'])}/${String(rolledBackTransactions(this.db))}`;
  }

  /**
   * The tree's rows in its order (position, then name, then the order of writing), read inside one transaction a page
   * per reply in the table's order, then put in the tree's order here as the engine would sort them: a sort of the
   * rows in the page costs less than the engine's second pass over the table to sort their keys.
   */
  async listTreeNodes(): Promise<LocalNode[]> {
    return this.transaction(async () => {
      const rows: Array<[number, VaultRow]> = [];
      for (let after = Number.MIN_SAFE_INTEGER; ;) {
        const page = nodeRowsOf(await this.db.queryArrays(TREE_PAGE_SQL, [after, TREE_ROWS_PER_READ]));
        for (const entry of page) rows.push(entry);
        const last = page.at(-1);
        if (last === undefined || page.length < TREE_ROWS_PER_READ) break;
        after = last[0];
      }
      return rows.sort(inTreeOrder).map(([, row]) => localNodeFromRow(row));
    });
  }

  async listNodes(): Promise<LocalNode[]> {
    const rows = await this.db.query(`${NODE_WITH_CONTENT} WHERE n.deleted_locally = 0 ORDER BY n.position, n.label`);
    return rows.map(localNodeFromRow);
  }

  async listAllIncludingTombstones(): Promise<LocalNode[]> {
    return this.queryInPages(`${NODE_WITH_CONTENT} ORDER BY n.rowid`);
  }

  /**
   * The node rows a query gives, read a page per round trip inside one transaction: the same rows in the same
   * order as one read, without a reply of many megabytes that the page would have to take in at one go. The
   * query's order must be complete, so that the pages neither overlap nor leave a row out.
   */
  private queryInPages(orderedSql: string): Promise<LocalNode[]> {
    return this.transaction(async () => {
      const nodes: LocalNode[] = [];
      for (let offset = 0; ; offset += ROWS_PER_READ) {
        const page = await this.db.query(`${orderedSql} LIMIT ? + 0 OFFSET ? + 0`, [ROWS_PER_READ, offset]);
        for (const row of page) nodes.push(localNodeFromRow(row));
        if (page.length < ROWS_PER_READ) return nodes;
      }
    });
  }

  async getNode(nodeId: string): Promise<LocalNode | null> {
    return liveNode(await this.readNode(nodeId));
  }

  async getNodeAndOutbox(nodeId: string): Promise<{ node: LocalNode | null; outbox: OutboxOp | null }> {
    const { stored, outbox } = nodeAndOutboxOfRead((await this.readSaveBasis(nodeId)).row);
    return { node: liveNode(stored), outbox };
  }

  /** The row with its content, tombstones included. */
  private async readNode(nodeId: string): Promise<LocalNode | null> {
    return firstNode(await this.db.query(NODE_BY_ID, [nodeId]));
  }

  // ---- node writes ----

  /**
   * `indexRowRemoved`: the caller has already removed the node's index row (see `indexNodeText`). `writer` takes
   * the writes: the connection, or the batch of a save. `stored`: the node's row as a save read it, under the
   * vault's mark that guards the save's batch; when its kept content and type are the node's, the index row holds
   * the node's text already and stays as it is.
   */
  private async writeNodeRow(
    node: LocalNode,
    indexRowRemoved = false,
    writer: SqlWriter = this.db,
    stored?: LocalNode | null,
  ): Promise<void> {
    await writer.run(UPSERT_NODE, nodeRowValues(node));
    const content = keptContent(node);
    const keepsContent = content !== null;
    if (content !== null) {
      await writer.run(UPSERT_CONTENT, contentRowValues(node, content));
    } else {
      await writer.run('DELETE FROM node_content WHERE node_id = ?', [node.nodeId]);
    }
    if (!indexRowRemoved && stored != null && indexesAlike(stored, node)) return;
    await indexNodeText(
      writer,
      node.nodeId,
      indexTypeOf(node),
      keepsContent ? node.contentJson : null,
      indexRowRemoved,
    );
  }

  async upsertLocal(node: LocalNode): Promise<void> {
    await this.transaction(() => this.writeNodeRow({ ...node, deletedLocally: false }));
  }

  /**
   * Keeps a node fetched on its own (opening a note that is not kept here), unless an entry of it waits in the outbox
   * or a newer one is stored: one read of what the write depends on, then the writes and the row read back as one
   * batch, one commit. The batch is guarded by the mark of the read: a save or sync that lands between the two (the
   * page shows a fetched note before it is kept, and may save it meanwhile) makes it read again instead of being
   * written over.
   */
  async cacheRetrievedNode(node: LocalNode): Promise<LocalNode | null> {
    for (let attempt = 0; attempt < SAVE_READ_ATTEMPTS; attempt += 1) {
      const [row] = await this.db.query(RETRIEVED_READ, [node.nodeId, node.nodeId]);
      if (row === undefined) throw new Error('the read of the stored node gave no row');
      const current = row['node_id'] === null ? null : localNodeFromRow(row);
      if (row['queued'] !== 0) return liveNode(current);
      if (current !== null && (current.deletedLocally || current.contentVersion > node.contentVersion))
        return liveNode(current);
      const kept = retrievedRowOver(current, node);
      const writes = new StatementBatch();
      await this.writeNodeRow(kept, false, writes);
      const before = markOfRead(row);
      // The guarded batch is not announced as a write (a save sets its basis after one): the keep forgets it here.
      this.forgetSaveBasis();
      // What it writes the service holds and gives again, so its commit does not wait for the disk (the next save's
      // does, and syncs this one with it); a body lost with the power is fetched again at the next opening.
      const saved = await this.db.guardedBatch(
        writes.statements,
        { sql: NODE_BY_ID, values: [node.nodeId] },
        before,
        'refetchable',
      );
      if (!saved.ok) continue;
      // Opening a note keeps its fetched body; when the node's row stays as it was, the tree has nothing to read, and
      // every row the engine changed for it (the commit's own included, where the search index writes) is quiet.
      if (current !== null && treeRowText(current) === treeRowText(kept))
        this.quietChanges += saved.mark.changes - before.changes;
      return liveNode(firstNode(saved.rows));
    }
    throw new Error('the vault changed under every attempt to keep the fetched node');
  }

  async applySiblingPositions(
    orderedIds: readonly string[],
    localWriteSeq: number,
    serverUpdatedAt: string,
  ): Promise<void> {
    await this.transaction(async () => {
      const now = nowIso();
      for (const [position, nodeId] of orderedIds.entries())
        await this.db.run(
          'UPDATE nodes SET position = ?, local_write_seq = ?, server_updated_at = ?, cached_at = ? WHERE node_id = ?',
          [position, localWriteSeq, serverUpdatedAt, now, nodeId],
        );
    });
  }

  /** Media files first, then the rows that name them: a row never points at a file that is gone unnoticed. */
  private async purgeNodeMedia(nodeId: string, writer: SqlWriter = this.db): Promise<void> {
    const ids = stringColumn(
      await this.db.query('SELECT attachment_id FROM attachment_cache WHERE node_id = ?', [nodeId]),
      'attachment_id',
    );
    if (ids.length === 0) return;
    await this.media.deleteMany(ids);
    // One statement however many items the node has: a save's batch has room for a bounded number.
    await writer.run('DELETE FROM attachment_cache WHERE node_id = ?', [nodeId]);
  }

  private async removeNodeRows(nodeId: string, includeOutbox: boolean, writer: SqlWriter = this.db): Promise<void> {
    await this.purgeNodeMedia(nodeId, writer);
    for (const table of ['node_content', 'gallery_thumbnail_cache'])
      await writer.run(`DELETE FROM ${table} WHERE node_id = ?`, [nodeId]);
    await removeIndexRow(writer, nodeId);
    const tables = ['nodes', ...(includeOutbox ? ['outbox'] : []), ...NODE_SIDE_TABLES];
    for (const table of tables) await writer.run(`DELETE FROM ${table} WHERE node_id = ?`, [nodeId]);
  }

  async tombstone(nodeId: string, localWriteSeq: number): Promise<void> {
    await this.purgeNodeMedia(nodeId);
    await this.transaction(async () => {
      const exists = (await this.db.query('SELECT 1 AS present FROM nodes WHERE node_id = ?', [nodeId])).length > 0;
      await this.writeTombstone(nodeId, localWriteSeq, exists, this.db);
    });
  }

  /**
   * The writes that leave the node's row as a tombstone, after its media are purged. `exists`: whether the node has
   * a row, tombstone or not, as read under the same transaction or guard as the writes. `writer`: the connection, or
   * the batch of a settle.
   */
  private async writeTombstone(
    nodeId: string,
    localWriteSeq: number,
    exists: boolean,
    writer: SqlWriter,
  ): Promise<void> {
    for (const table of ['gallery_thumbnail_cache', ...NODE_SIDE_TABLES])
      await writer.run(`DELETE FROM ${table} WHERE node_id = ?`, [nodeId]);
    if (!exists) {
      await this.writeNodeRow(tombstoneRecord(nodeId, localWriteSeq, nowIso()), false, writer);
      return;
    }
    await writer.run('UPDATE nodes SET deleted_locally = 1, local_write_seq = ?, cached_at = ? WHERE node_id = ?', [
      localWriteSeq,
      nowIso(),
      nodeId,
    ]);
    await writer.run('DELETE FROM node_content WHERE node_id = ?', [nodeId]);
    await removeIndexRow(writer, nodeId);
  }

  /**
   * Writes node rows into emptied node, content and index tables, a few hundred rows per statement: a full
   * reload of a large tree is the hot path, and each statement is a round trip to the vault.
   */
  private async insertNodeRows(nodes: readonly LocalNode[]): Promise<void> {
    for (const group of groupsOf(lastRowPerNode(nodes), ROWS_PER_INSERT)) {
      await this.db.run(
        `INSERT INTO nodes (${NODE_COLUMNS.join(', ')}) VALUES ${valuesList(group.length, NODE_COLUMNS.length)}`,
        group.flatMap(nodeRowValues),
      );
      const contents = group.flatMap((node) => {
        const content = keptContent(node);
        return content === null ? [] : [{ node, content }];
      });
      if (contents.length === 0) continue;
      await this.db.run(
        `INSERT INTO node_content (node_id, content_json, snapshot_json, content_version, cached_at)
           VALUES ${valuesList(contents.length, 5)}`,
        contents.flatMap(({ node, content }) => contentRowValues(node, content)),
      );
      const texts = contents
        .map(({ node, content }) => [node.nodeId, extractIndexText(indexTypeOf(node), content)] as const)
        .filter(([, text]) => text !== '');
      if (texts.length > 0)
        await this.db.run(`INSERT INTO nodes_fts (node_id, body) VALUES ${valuesList(texts.length, 2)}`, texts.flat());
    }
  }

  async replaceAll(nodes: readonly LocalNode[]): Promise<void> {
    const orphanMedia = await this.transaction(async () => {
      await this.db.execute('DELETE FROM node_content; DELETE FROM nodes; DELETE FROM nodes_fts;');
      await this.insertNodeRows(nodes);
      await this.db.run(`DELETE FROM gallery_thumbnail_cache WHERE node_id NOT IN (${LIVE_NODE_IDS})`);
      const ids = stringColumn(
        await this.db.query(`SELECT attachment_id FROM attachment_cache WHERE node_id NOT IN (${LIVE_NODE_IDS})`),
        'attachment_id',
      );
      await this.db.run(`DELETE FROM attachment_cache WHERE node_id NOT IN (${LIVE_NODE_IDS})`);
      for (const table of NODE_SIDE_TABLES)
        await this.db.run(`DELETE FROM ${table} WHERE node_id NOT IN (${LIVE_NODE_IDS})`);
      return ids;
    });
    await this.media.deleteMany(orphanMedia);
  }

  async wipe(): Promise<void> {
    const ids = stringColumn(await this.db.query('SELECT attachment_id FROM attachment_cache'), 'attachment_id');
    await this.transaction(async () => {
      await this.db.execute(
        `DELETE FROM node_content; DELETE FROM gallery_thumbnail_cache; DELETE FROM attachment_cache;
         DELETE FROM nodes; DELETE FROM nodes_fts; DELETE FROM outbox; DELETE FROM import_receipts;
         DELETE FROM favorites; DELETE FROM favorite_queue; DELETE FROM recent_visits;`,
      );
      await this.db.run(
        `UPDATE sync_meta SET user_id = NULL, schema_version = ?, local_write_seq = 0, last_full_sync_at = NULL,
           last_sync_status = NULL, last_change_seq = NULL, media_cache_key = NULL WHERE id = 1`,
        [SCHEMA_VERSION],
      );
    });
    await this.media.deleteMany(ids);
    await this.media.clear();
  }

  /**
   * One save: what it must know is read first, then every write of it goes to the vault as one batch, so that the
   * save costs one write command and one commit. Store calls run one at a time, so nothing changes in between.
   */
  async applyLocalMutation(mutation: LocalMutation): Promise<number> {
    const save = await this.saveWrites(mutation, await this.getMeta());
    if (save.writes !== null) await this.db.batch(save.writes.statements);
    return save.seq;
  }

  /**
   * The writes of a save over the sync state `meta`, and the write sequence it takes; no writes when its import
   * receipt is kept already. `stored`: the row of the saved node as the guarded save read it (see `writeNodeRow`).
   */
  private async saveWrites(
    mutation: LocalMutation,
    meta: SyncMeta,
    stored?: LocalNode | null,
  ): Promise<{ seq: number; writes: StatementBatch | null }> {
    const current = meta.localWriteSeq;
    if (mutation.importReceipt !== undefined && (await this.hasImportReceipt(mutation.importReceipt)))
      return { seq: current, writes: null };
    const seq = current + 1;
    const writes = new StatementBatch();
    if (mutation.importReceipt !== undefined)
      await writes.run('INSERT INTO import_receipts (receipt) VALUES (?)', [mutation.importReceipt]);
    await writes.run('UPDATE sync_meta SET local_write_seq = ? WHERE id = 1', [seq]);
    if (mutation.removeNodeId !== undefined) await this.removeNodeRows(mutation.removeNodeId, true, writes);
    if (mutation.clearOutboxNodeId !== undefined)
      await writes.run('DELETE FROM outbox WHERE node_id = ?', [mutation.clearOutboxNodeId]);
    if (mutation.node !== undefined) {
      const { nodeId } = mutation.node;
      // A row the save removes first no longer tells what the index holds.
      const known = stored?.nodeId === nodeId && mutation.removeNodeId !== nodeId ? stored : undefined;
      await this.writeNodeRow({ ...mutation.node, localWriteSeq: seq }, false, writes, known);
    }
    if (mutation.outbox !== undefined)
      await writes.run(UPSERT_OUTBOX, outboxRowValues({ ...mutation.outbox, localWriteSeq: seq }));
    return { seq, writes };
  }

  /**
   * Builds the change from the node, its queued entry and the sync state, and saves it as one batch guarded by the
   * vault's mark, which reads them back; answers the node as saved. A save of the node the last save wrote is built
   * from what that one read back: one round trip. Otherwise, or when the vault changed since, it reads first.
   */
  async mutateLocalNode(nodeId: string, build: MutationBuilder): Promise<LocalNode | null> {
    const known = this.lastSave?.nodeId === nodeId ? this.lastSave : null;
    this.lastSave = null;
    if (known !== null) {
      const saved = await this.saveOver(known, build);
      if (saved !== 'stale') return saved;
    }
    for (let attempt = 0; attempt < SAVE_READ_ATTEMPTS; attempt += 1) {
      const saved = await this.saveOver(await this.readSaveBasis(nodeId), build);
      if (saved !== 'stale') return saved;
    }
    throw new Error('the vault changed under every attempt of the save');
  }

  /** One attempt of `mutateLocalNode` over what it knows; 'stale' when the vault changed since, and nothing ran. */
  private async saveOver(basis: SaveBasis, build: MutationBuilder): Promise<LocalNode | null | 'stale'> {
    const { nodeId, row } = basis;
    const { stored, outbox } = nodeAndOutboxOfRead(row);
    const meta = metaOfRead(row);
    const node = liveNode(stored);
    const { writes } = await this.saveWrites(await build(node, outbox, meta), meta, stored);
    if (writes === null) return this.getNode(nodeId);
    const saved = await this.db.guardedBatch(
      writes.statements,
      { sql: SAVE_READ, values: [nodeId, nodeId] },
      basis.mark,
    );
    if (!saved.ok) return 'stale';
    const [after] = saved.rows;
    if (after === undefined) throw new Error('the save read no row back');
    this.lastSave = { nodeId, row: after, mark: saved.mark };
    this.forgottenBasis = null;
    return after['node_id'] === null ? null : liveNode(localNodeFromRow(after));
  }

  async applySyncChanges(changes: readonly SyncChange[], syncStartSeq: number): Promise<boolean> {
    return this.renewingSaveBasis(() => this.mergeSyncChanges(changes, syncStartSeq));
  }

  private async mergeSyncChanges(changes: readonly SyncChange[], syncStartSeq: number): Promise<boolean> {
    const { mergeRemoteChanges } = requireMerges(this.merges);
    const { orphanMedia, conflicts } = await this.transaction(async () => {
      const ids = [...new Set(changes.map(changedNodeId).filter((id): id is string => id !== null))];
      const before = new Map<string, LocalNode>();
      const outboxByNode = new Map<string, OutboxOp>();
      for (const id of ids) {
        const row = await this.readNode(id);
        if (row !== null) before.set(id, row);
        const op = await this.getOutboxForNode(id);
        if (op !== null) outboxByNode.set(id, op);
      }
      const merged = mergeRemoteChanges({ localRows: [...before.values()], changes, syncStartSeq, outboxByNode });
      const after = new Map(merged.nodes.map((node) => [node.nodeId, node]));
      const changed = merged.nodes.filter((node) => {
        const previous = before.get(node.nodeId);
        return previous === undefined || JSON.stringify(previous) !== JSON.stringify(node);
      });
      const dropped = [...before.keys()].filter((id) => !after.has(id));
      await removeIndexRows(this.db, [...changed.map((node) => node.nodeId), ...dropped]);
      for (const node of changed) await this.writeNodeRow(node, true);
      const media: string[] = [];
      for (const id of dropped) {
        media.push(
          ...stringColumn(
            await this.db.query('SELECT attachment_id FROM attachment_cache WHERE node_id = ?', [id]),
            'attachment_id',
          ),
        );
        for (const table of [
          'node_content',
          'gallery_thumbnail_cache',
          'attachment_cache',
          ...NODE_SIDE_TABLES,
          'nodes',
        ])
          await this.db.run(`DELETE FROM ${table} WHERE node_id = ?`, [id]);
      }
      for (const conflict of merged.outboxConflicts) {
        const op = outboxByNode.get(conflict.nodeId) ?? (await this.getOutboxForNode(conflict.nodeId));
        if (op === null) continue;
        await this.db.run(
          UPSERT_OUTBOX,
          outboxRowValues({
            ...op,
            status: 'conflict',
            conflictKind: conflict.conflictKind,
            remoteContentVersion: conflict.remoteContentVersion ?? null,
          }),
        );
      }
      return { orphanMedia: media, conflicts: merged.outboxConflicts.length };
    });
    await this.media.deleteMany(orphanMedia);
    return conflicts > 0;
  }

  async applyBaseline(serverNodes: readonly unknown[], syncStartSeq: number, metaPatch: SyncMetaPatch): Promise<void> {
    await this.transaction(() => applyBaselineWith(this, this.merges, serverNodes, syncStartSeq, metaPatch));
  }

  async resolveConflictWithServer(nodeId: string, node: LocalNode | null): Promise<void> {
    await this.transaction(async () => {
      if (node !== null) await this.writeNodeRow({ ...node, deletedLocally: false });
      else await this.removeNodeRows(nodeId, false);
      await this.db.run('DELETE FROM outbox WHERE node_id = ?', [nodeId]);
    });
  }

  // ---- outbox ----

  async listOutbox(): Promise<OutboxOp[]> {
    const rows = await this.db.query(`SELECT * FROM outbox WHERE ${UNRESOLVED} ORDER BY local_write_seq, op_id`);
    return rows.map(outboxOpFromRow);
  }

  async getOutboxForNode(nodeId: string): Promise<OutboxOp | null> {
    const rows = await this.db.query(
      `SELECT * FROM outbox WHERE node_id = ? AND ${UNRESOLVED} ORDER BY rowid LIMIT 1`,
      [nodeId],
    );
    return rows[0] === undefined ? null : outboxOpFromRow(rows[0]);
  }

  async putOutbox(op: OutboxOp | null, nodeId?: string): Promise<void> {
    if (op !== null) await this.db.run(UPSERT_OUTBOX, outboxRowValues(op));
    else if (nodeId !== undefined) await this.db.run('DELETE FROM outbox WHERE node_id = ?', [nodeId]);
  }

  async deleteOutbox(opId: string): Promise<void> {
    await this.db.run('DELETE FROM outbox WHERE op_id = ?', [opId]);
  }

  // No renewal of the save basis here: the sync writes again at once (the entry it sends, or its state).
  async recoverInFlightOutbox(): Promise<void> {
    await this.db.run("UPDATE outbox SET status = 'pending' WHERE status = 'in_flight'");
  }

  async hasUnresolvedOutbox(): Promise<boolean> {
    return (await this.db.query(`SELECT 1 AS present FROM outbox WHERE ${UNRESOLVED} LIMIT 1`)).length > 0;
  }

  /**
   * A step of the sync on one node's queued entry, outside a transaction: one read of what a save of the node reads
   * first, with the vault's mark; `write` puts the step's writes into the batch from that read. The batch is guarded
   * by the read's mark and reads back the basis of the next save (see `setMeta`); a write in between makes it read
   * again. A step with nothing to write leaves its read as the next save's basis.
   */
  private async writeOverSaveRead<T>(
    nodeId: string,
    write: (basis: SaveBasis, writes: StatementBatch) => Promise<T>,
    what: string,
  ): Promise<T> {
    for (let attempt = 0; attempt < SAVE_READ_ATTEMPTS; attempt += 1) {
      const basis = await this.readSaveBasis(nodeId);
      const writes = new StatementBatch();
      const result = await write(basis, writes);
      if (writes.statements.length === 0) {
        if (this.basisNode() === nodeId) {
          this.lastSave = basis;
          this.forgottenBasis = null;
        }
        return result;
      }
      if ((await this.renewingBatch(writes.statements, basis.mark)) === null) continue;
      return result;
    }
    throw new Error(`the vault changed under every attempt to ${what}`);
  }

  /** The store's steps on one node, over a read of SAVE_READ, writing into `writes` (see `writeOverSaveRead`). */
  private stepsOverSaveRead(basis: SaveBasis, writes: StatementBatch) {
    const { stored, outbox } = nodeAndOutboxOfRead(basis.row);
    return {
      getOutboxForNode: () => Promise.resolve(outbox),
      getNode: () => Promise.resolve(liveNode(stored)),
      putOutbox: (entry: OutboxOp | null) =>
        entry === null ? Promise.resolve() : writes.run(UPSERT_OUTBOX, outboxRowValues(entry)),
      deleteOutbox: (opId: string) => writes.run('DELETE FROM outbox WHERE op_id = ?', [opId]),
      upsertLocal: (node: LocalNode) => this.writeNodeRow({ ...node, deletedLocally: false }, false, writes, stored),
      tombstone: async (nodeId: string, localWriteSeq: number) => {
        await this.purgeNodeMedia(nodeId, writes);
        await this.writeTombstone(nodeId, localWriteSeq, stored !== null, writes);
      },
    };
  }

  /** Outside a transaction, one read and one guarded batch (see `writeOverSaveRead`). */
  async markOutboxInFlight(op: OutboxOp): Promise<OutboxOp | null> {
    if (inTransaction(this.db)) return this.transaction(() => markOutboxInFlightWith(this, op));
    return this.writeOverSaveRead(
      op.nodeId,
      (basis, writes) => markOutboxInFlightWith(this.stepsOverSaveRead(basis, writes), op),
      'mark the entry as sent',
    );
  }

  /** Outside a transaction, one read and one guarded batch (see `writeOverSaveRead`). */
  async settleOutbox(sent: OutboxOp, outcome: SettleOutcome): Promise<void> {
    if (inTransaction(this.db)) return this.transaction(() => settleOutboxWith(this, sent, outcome));
    return this.writeOverSaveRead(
      sent.nodeId,
      (basis, writes) => settleOutboxWith(this.stepsOverSaveRead(basis, writes), sent, outcome),
      'settle the sent entry',
    );
  }

  // ---- favourites and visits ----

  async listFavoriteIds(): Promise<string[]> {
    return stringColumn(await this.db.query('SELECT node_id FROM favorites ORDER BY favorited_at DESC'), 'node_id');
  }

  async replaceFavorites(favorites: readonly FavoriteEntry[]): Promise<void> {
    await this.transaction(async () => {
      await this.db.execute('DELETE FROM favorites');
      for (const favorite of favorites)
        await this.db.run(
          `INSERT INTO favorites (node_id, favorited_at) VALUES (?, ?)
             ON CONFLICT(node_id) DO UPDATE SET favorited_at = excluded.favorited_at`,
          [favorite.nodeId, favorite.favoritedAt],
        );
    });
  }

  async queueFavorite(nodeId: string, desired: boolean): Promise<void> {
    await this.db.run(
      `INSERT INTO favorite_queue (node_id, desired, queued_at) VALUES (?, ?, ?)
         ON CONFLICT(node_id) DO UPDATE SET desired = excluded.desired, queued_at = excluded.queued_at`,
      [nodeId, desired, nowIso()],
    );
  }

  async listFavoriteQueue(): Promise<FavoriteIntent[]> {
    const rows = await this.db.query('SELECT node_id, desired FROM favorite_queue ORDER BY queued_at, node_id');
    return rows.map((row) => ({ nodeId: textOr(row['node_id'], ''), desired: row['desired'] === 1 }));
  }

  async commitFavorite(nodeId: string, desired: boolean): Promise<void> {
    await this.transaction(async () => {
      if (desired)
        await this.db.run(
          `INSERT INTO favorites (node_id, favorited_at) VALUES (?, ?)
             ON CONFLICT(node_id) DO UPDATE SET favorited_at = excluded.favorited_at`,
          [nodeId, nowIso()],
        );
      else await this.db.run('DELETE FROM favorites WHERE node_id = ?', [nodeId]);
      await this.db.run('DELETE FROM favorite_queue WHERE node_id = ? AND desired = ?', [nodeId, desired]);
    });
  }

  async recordVisit(nodeId: string, accessedAt: string): Promise<void> {
    await this.db.run(
      `INSERT INTO recent_visits (node_id, accessed_at, pending) VALUES (?, ?, 1)
         ON CONFLICT(node_id) DO UPDATE SET accessed_at = excluded.accessed_at, pending = 1`,
      [nodeId, accessedAt],
    );
  }

  private async visits(where: string): Promise<VisitEntry[]> {
    const rows = await this.db.query(
      `SELECT node_id, accessed_at FROM recent_visits ${where} ORDER BY accessed_at DESC`,
    );
    return rows.map((row) => ({ nodeId: textOr(row['node_id'], ''), accessedAt: textOr(row['accessed_at'], '') }));
  }

  listRecentVisits(): Promise<VisitEntry[]> {
    return this.visits('');
  }

  listPendingVisits(): Promise<VisitEntry[]> {
    return this.visits('WHERE pending = 1');
  }

  async replaceRecentVisits(visits: readonly VisitEntry[]): Promise<void> {
    await this.transaction(async () => {
      await this.db.run('DELETE FROM recent_visits WHERE pending = 0');
      for (const visit of visits)
        await this.db.run('INSERT OR IGNORE INTO recent_visits (node_id, accessed_at, pending) VALUES (?, ?, 0)', [
          visit.nodeId,
          visit.accessedAt,
        ]);
    });
  }

  async clearPendingVisit(nodeId: string, accessedAt: string): Promise<void> {
    await this.db.run('UPDATE recent_visits SET pending = 0 WHERE node_id = ? AND accessed_at = ?', [
      nodeId,
      accessedAt,
    ]);
  }

  async hasImportReceipt(receipt: string): Promise<boolean> {
    return (await this.db.query('SELECT 1 AS present FROM import_receipts WHERE receipt = ?', [receipt])).length > 0;
  }

  // ---- statistics and compaction ----

  /** Gives the freed pages back to the file system; a failure only leaves the file larger. */
  private async compactVault(): Promise<void> {
    try {
      await this.db.execute('PRAGMA wal_checkpoint(TRUNCATE);');
    } catch {
      // See above.
    }
    try {
      await this.db.execute('VACUUM;');
    } catch {
      // See above.
    }
  }

  async getDownloadedContentStats(): Promise<DownloadedContentStats> {
    const rows = await this.db.query(
      `WITH clearable AS (SELECT node_id, content_json FROM node_content WHERE ${CLEARABLE_CONTENT})
       SELECT (SELECT count(*) FROM clearable) AS node_count,
              (SELECT coalesce(sum(length(CAST(content_json AS BLOB))), 0) FROM clearable) AS content_bytes,
              (SELECT coalesce(sum(length(CAST(c1 AS BLOB))), 0) FROM nodes_fts_content
                 WHERE c0 IN (SELECT node_id FROM clearable)) AS index_text_bytes,
              (SELECT coalesce(sum(length(CAST(c1 AS BLOB))), 0) FROM nodes_fts_content) AS all_index_text_bytes,
              (SELECT coalesce(sum(length(block)), 0) FROM nodes_fts_data)
                + (SELECT coalesce(sum(length(sz)), 0) FROM nodes_fts_docsize) AS structure_bytes`,
    );
    const row = rows[0] ?? {};
    const indexText = numberOr(row['index_text_bytes'], 0);
    const allIndexText = numberOr(row['all_index_text_bytes'], 0);
    const structureShare =
      allIndexText === 0 ? 0 : Math.round((numberOr(row['structure_bytes'], 0) * indexText) / allIndexText);
    return {
      nodeCount: numberOr(row['node_count'], 0),
      bytes: numberOr(row['content_bytes'], 0) + indexText + structureShare,
    };
  }

  async clearDownloadedContent(): Promise<DownloadedContentStats> {
    const stats = await this.getDownloadedContentStats();
    await this.transaction(async () => {
      await this.db.run(`DELETE FROM node_content WHERE ${CLEARABLE_CONTENT}`);
      await rebuildSearchIndex(this.db);
    });
    await this.compactVault();
    return stats;
  }

  async getGalleryThumbnailCacheStats(): Promise<ThumbnailCacheStats> {
    const rows = await this.db.query(
      'SELECT count(*) AS thumbnail_count, coalesce(sum(byte_count), 0) AS bytes FROM gallery_thumbnail_cache',
    );
    return { thumbnailCount: numberOr(rows[0]?.['thumbnail_count'], 0), bytes: numberOr(rows[0]?.['bytes'], 0) };
  }

  async clearGalleryThumbnailCache(): Promise<ThumbnailCacheStats> {
    const stats = await this.getGalleryThumbnailCacheStats();
    await this.db.run('DELETE FROM gallery_thumbnail_cache');
    await this.compactVault();
    return stats;
  }

  async getCachedAttachmentStats(): Promise<AttachmentCacheStats> {
    const rows = await this.db.query(
      `SELECT count(*) AS attachment_count, coalesce(sum(has_bytes = 1), 0) AS file_count,
              coalesce(sum(CASE WHEN has_bytes = 1 THEN byte_count ELSE 0 END), 0) AS bytes
         FROM attachment_cache`,
    );
    const row = rows[0] ?? {};
    return {
      attachmentCount: numberOr(row['attachment_count'], 0),
      fileCount: numberOr(row['file_count'], 0),
      bytes: numberOr(row['bytes'], 0),
    };
  }

  async clearCachedAttachments(): Promise<AttachmentCacheStats> {
    const stats = await this.getCachedAttachmentStats();
    const ids = stringColumn(await this.db.query('SELECT attachment_id FROM attachment_cache'), 'attachment_id');
    await this.media.deleteMany(ids);
    await this.db.run('DELETE FROM attachment_cache');
    await this.compactVault();
    return stats;
  }

  // ---- search ----

  searchContent(query: string, limit?: number): Promise<SearchHit[]> {
    return searchIndexedContent(this.db, query, limit);
  }

  // ---- thumbnails ----

  async getGalleryThumbnails(nodeId: string, attachmentIds: readonly string[]): Promise<GalleryThumbnail[]> {
    const found: GalleryThumbnail[] = [];
    await this.transaction(async () => {
      for (const group of groupsOf([...new Set(attachmentIds)], THUMBNAIL_READ_GROUP)) {
        const rows = await this.db.query(
          `SELECT attachment_id, node_id, media_kind, mime_type, bytes, byte_count, cached_at
             FROM gallery_thumbnail_cache WHERE node_id = ? AND attachment_id IN (${placeholders(group.length)})`,
          [nodeId, ...group],
        );
        const byId = new Map(rows.map((row) => [textOr(row['attachment_id'], ''), row]));
        const now = nowIso();
        const valid: string[] = [];
        for (const id of group) {
          const row = byId.get(id);
          if (row === undefined) continue;
          const thumbnail = thumbnailFromRow(row, now);
          if (thumbnail === null) {
            await this.db.run('DELETE FROM gallery_thumbnail_cache WHERE attachment_id = ?', [id]);
            continue;
          }
          found.push(thumbnail);
          valid.push(id);
        }
        if (valid.length > 0)
          await this.db.run(
            `UPDATE gallery_thumbnail_cache SET last_accessed_at = ?
              WHERE attachment_id IN (${placeholders(valid.length)})`,
            [now, ...valid],
          );
      }
    });
    return found;
  }

  async getGalleryThumbnail(nodeId: string, attachmentId: string): Promise<GalleryThumbnail | null> {
    return (await this.getGalleryThumbnails(nodeId, [attachmentId]))[0] ?? null;
  }

  async putGalleryThumbnail(thumbnail: GalleryThumbnail): Promise<void> {
    if (!isStorableThumbnail(thumbnail.bytes, thumbnail.mimeType)) {
      await this.deleteGalleryThumbnail(thumbnail.attachmentId);
      return;
    }
    await this.transaction(async () => {
      await this.db.run(
        `INSERT INTO gallery_thumbnail_cache (attachment_id, node_id, media_kind, mime_type, bytes, byte_count,
             cached_at, last_accessed_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)
           ON CONFLICT(attachment_id) DO UPDATE SET node_id = excluded.node_id, media_kind = excluded.media_kind,
             mime_type = excluded.mime_type, bytes = excluded.bytes, byte_count = excluded.byte_count,
             cached_at = excluded.cached_at, last_accessed_at = excluded.last_accessed_at`,
        [
          thumbnail.attachmentId,
          thumbnail.nodeId,
          thumbnail.mediaKind,
          thumbnail.mimeType,
          thumbnail.bytes,
          thumbnail.bytes.length,
          thumbnail.cachedAt,
          thumbnail.lastAccessedAt,
        ],
      );
      const rows = await this.db.query(
        `SELECT attachment_id, byte_count, last_accessed_at, cached_at FROM gallery_thumbnail_cache
          ORDER BY last_accessed_at DESC, cached_at DESC, attachment_id DESC`,
      );
      for (const id of entriesToEvict(rows.map(lruEntryFromRow), this.limits.maxThumbnailCacheBytes))
        await this.db.run('DELETE FROM gallery_thumbnail_cache WHERE attachment_id = ?', [id]);
    });
  }

  async deleteGalleryThumbnail(attachmentId: string): Promise<void> {
    await this.db.run('DELETE FROM gallery_thumbnail_cache WHERE attachment_id = ?', [attachmentId]);
  }

  // ---- attachments ----

  async listCachedAttachments(nodeId: string): Promise<CachedAttachment[]> {
    const rows = await this.db.query(
      'SELECT * FROM attachment_cache WHERE node_id = ? ORDER BY filename COLLATE NOCASE, attachment_id',
      [nodeId],
    );
    return rows.map(cachedAttachmentFromRow);
  }

  /** Seals and stores the bytes; false when they could not be stored, which leaves only the metadata. */
  private async storeSealedBytes(attachmentId: string, bytes: Uint8Array): Promise<boolean> {
    try {
      const key = await mediaCacheKey(this.db, this.runtime);
      try {
        await this.media.write(attachmentId, await sealMediaBlob(key, attachmentId, bytes, this.runtime));
      } finally {
        key.fill(0);
      }
      return true;
    } catch {
      return false;
    }
  }

  async putCachedAttachment(record: CachedAttachmentInput): Promise<void> {
    const touchedAt = record.lastAccessedAt === '' ? nowIso() : record.lastAccessedAt;
    const bytes =
      record.bytes !== undefined &&
      isValidMediaId(record.attachmentId) &&
      isCacheableAttachment(record.bytes.length, record.mimeType, this.limits.maxAttachmentCacheEntryBytes)
        ? record.bytes
        : undefined;
    const existing = (
      await this.db.query(
        'SELECT has_bytes, byte_count, cached_at, last_accessed_at FROM attachment_cache WHERE attachment_id = ?',
        [record.attachmentId],
      )
    )[0];
    let state: { hasBytes: boolean; byteCount: number; cachedAt: string; lastAccessedAt: string };
    if (bytes !== undefined) {
      const stored = await this.storeSealedBytes(record.attachmentId, bytes);
      state = {
        hasBytes: stored,
        byteCount: stored ? bytes.length : 0,
        cachedAt: record.cachedAt === '' ? touchedAt : record.cachedAt,
        lastAccessedAt: touchedAt,
      };
    } else if (existing !== undefined) {
      state = {
        hasBytes: flagOf(existing['has_bytes']),
        byteCount: numberOr(existing['byte_count'], 0),
        cachedAt: textOr(existing['cached_at'], ''),
        lastAccessedAt: textOr(existing['last_accessed_at'], ''),
      };
    } else {
      state = {
        hasBytes: false,
        byteCount: 0,
        cachedAt: record.cachedAt === '' ? touchedAt : record.cachedAt,
        lastAccessedAt: touchedAt,
      };
    }
    const evicted = await this.transaction(async () => {
      await this.db.run(
        `INSERT INTO attachment_cache (attachment_id, node_id, filename, mime_type, size, has_bytes, byte_count,
             cached_at, last_accessed_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)
           ON CONFLICT(attachment_id) DO UPDATE SET node_id = excluded.node_id, filename = excluded.filename,
             mime_type = excluded.mime_type, size = excluded.size, has_bytes = excluded.has_bytes,
             byte_count = excluded.byte_count, cached_at = excluded.cached_at,
             last_accessed_at = excluded.last_accessed_at`,
        [
          record.attachmentId,
          record.nodeId,
          record.filename,
          record.mimeType,
          Math.max(0, record.size),
          state.hasBytes,
          state.byteCount,
          state.cachedAt,
          state.lastAccessedAt,
        ],
      );
      return state.hasBytes ? this.trimAttachmentRows() : [];
    });
    await this.media.deleteMany(evicted);
  }

  /** Marks the least recently read entries as holding no bytes until the rest fit; returns their ids. */
  private async trimAttachmentRows(): Promise<string[]> {
    const rows = await this.db.query(
      `SELECT attachment_id, byte_count, last_accessed_at, cached_at FROM attachment_cache WHERE has_bytes = 1
        ORDER BY last_accessed_at DESC, cached_at DESC, attachment_id DESC`,
    );
    const evicted = entriesToEvict(rows.map(lruEntryFromRow), this.limits.maxAttachmentCacheBytes);
    for (const id of evicted)
      await this.db.run('UPDATE attachment_cache SET has_bytes = 0, byte_count = 0 WHERE attachment_id = ?', [id]);
    return evicted;
  }

  async getCachedAttachment(nodeId: string, attachmentId: string): Promise<CachedAttachment | null> {
    const row = (
      await this.db.query('SELECT * FROM attachment_cache WHERE node_id = ? AND attachment_id = ?', [
        nodeId,
        attachmentId,
      ])
    )[0];
    if (row === undefined) return null;
    const now = nowIso();
    await this.db.run('UPDATE attachment_cache SET last_accessed_at = ? WHERE attachment_id = ?', [now, attachmentId]);
    const metadata: CachedAttachment = { ...cachedAttachmentFromRow(row), lastAccessedAt: now };
    if (!metadata.hasBytes) return metadata;
    const withoutBytes: CachedAttachment = { ...metadata, hasBytes: false, byteCount: 0 };
    try {
      const bytes = await this.readSealedBytes(attachmentId);
      if (bytes !== null && bytes.length === metadata.byteCount) return { ...metadata, bytes };
      // Missing or damaged bytes: forget them, so the next read fetches them again.
      await this.media.delete(attachmentId);
      await this.db.run('UPDATE attachment_cache SET has_bytes = 0, byte_count = 0 WHERE attachment_id = ?', [
        attachmentId,
      ]);
      return withoutBytes;
    } catch {
      return withoutBytes;
    }
  }

  private async readSealedBytes(attachmentId: string): Promise<Uint8Array | null> {
    const blob = await this.media.read(attachmentId);
    if (blob === null) return null;
    const key = await mediaCacheKey(this.db, this.runtime);
    try {
      return await openMediaBlob(key, attachmentId, blob, this.runtime);
    } finally {
      key.fill(0);
    }
  }

  async replaceCachedAttachmentMetadata(nodeId: string, records: readonly AttachmentMetadata[]): Promise<void> {
    const existing = new Map((await this.listCachedAttachments(nodeId)).map((entry) => [entry.attachmentId, entry]));
    const listed = new Set(records.map((record) => record.attachmentId));
    const removed = [...existing.keys()].filter((id) => !listed.has(id));
    const changed = records.filter((record) => {
      const known = existing.get(record.attachmentId);
      return (
        known === undefined ||
        known.filename !== record.filename ||
        known.mimeType !== record.mimeType ||
        known.size !== record.size
      );
    });
    if (removed.length === 0 && changed.length === 0) return;
    await this.transaction(async () => {
      for (const id of removed) await this.db.run('DELETE FROM attachment_cache WHERE attachment_id = ?', [id]);
      for (const record of changed)
        await this.db.run(
          `INSERT INTO attachment_cache (attachment_id, node_id, filename, mime_type, size, has_bytes, byte_count,
               cached_at, last_accessed_at) VALUES (?, ?, ?, ?, ?, 0, 0, ?, ?)
             ON CONFLICT(attachment_id) DO UPDATE SET filename = excluded.filename, mime_type = excluded.mime_type,
               size = excluded.size`,
          [
            record.attachmentId,
            nodeId,
            record.filename,
            record.mimeType,
            Math.max(0, record.size),
            record.cachedAt,
            record.lastAccessedAt,
          ],
        );
    });
    await this.media.deleteMany(removed);
  }

  async deleteCachedAttachment(attachmentId: string): Promise<void> {
    await this.media.delete(attachmentId);
    await this.db.run('DELETE FROM attachment_cache WHERE attachment_id = ?', [attachmentId]);
  }

  close(): Promise<void> {
    this.lastSave = null;
    this.forgottenBasis = null;
    return this.closeConnection();
  }
}

function lruEntryFromRow(row: VaultRow): { id: string; byteCount: number; lastAccessedAt: string; cachedAt: string } {
  return {
    id: textOr(row['attachment_id'], ''),
    byteCount: numberOr(row['byte_count'], 0),
    lastAccessedAt: textOr(row['last_accessed_at'], ''),
    cachedAt: textOr(row['cached_at'], ''),
  };
}

/** A stored thumbnail, or null when the row is damaged in any way that would show as a broken image. */
function thumbnailFromRow(row: VaultRow, accessedAt: string): GalleryThumbnail | null {
  const bytes = row['bytes'];
  const mediaKind = row['media_kind'];
  const mimeType = row['mime_type'];
  if (!(bytes instanceof Uint8Array) || bytes.length === 0 || bytes.length !== row['byte_count']) return null;
  if (mediaKind !== 'image' && mediaKind !== 'video') return null;
  if (typeof mimeType !== 'string' || !mimeType.startsWith('image/')) return null;
  return {
    attachmentId: textOr(row['attachment_id'], ''),
    nodeId: textOr(row['node_id'], ''),
    mediaKind,
    mimeType,
    bytes,
    cachedAt: textOr(row['cached_at'], ''),
    lastAccessedAt: accessedAt,
  };
}

/** The store over an open, migrated connection, its operations run one at a time. */
export function SqliteVaultStore(
  connection: SqlConnection & { close(): Promise<void> },
  options: SqliteStoreOptions,
): VaultStore {
  return serializeStoreCalls<VaultStore>(new SqlStore(connection, options), options.runtime ?? defaultRuntime);
}
