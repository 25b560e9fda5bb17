// The offline vault's schema, created and brought forward by the front end each time the vault opens.

import { type SqlConnection, withTransaction } from './connection';
import { createSearchTable, rebuildSearchIndex, upgradeSearchLayout } from './search-index';

export const SCHEMA_VERSION = 9;

const CREATE_SCRIPT = `
CREATE TABLE IF NOT EXISTS import_receipts (
  receipt TEXT PRIMARY KEY
);
CREATE TABLE IF NOT EXISTS sync_meta (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  user_id TEXT,
  schema_version INTEGER NOT NULL DEFAULT ${SCHEMA_VERSION},
  local_write_seq INTEGER NOT NULL DEFAULT 0,
  last_full_sync_at TEXT,
  last_sync_status TEXT,
  last_change_seq INTEGER,
  media_cache_key TEXT
);
INSERT OR IGNORE INTO sync_meta (id, schema_version, local_write_seq) VALUES (1, ${SCHEMA_VERSION}, 0);
CREATE TABLE IF NOT EXISTS nodes (
  node_id TEXT PRIMARY KEY,
  parent_node_id TEXT,
  owner_user_id TEXT NOT NULL,
  label TEXT NOT NULL,
  metadata_json TEXT NOT NULL,
  position INTEGER NOT NULL DEFAULT 0,
  content_version INTEGER NOT NULL DEFAULT 1,
  server_updated_at TEXT,
  created_at TEXT NOT NULL DEFAULT '',
  local_write_seq INTEGER NOT NULL DEFAULT 0,
  deleted_locally INTEGER NOT NULL DEFAULT 0,
  cached_at TEXT NOT NULL,
  share_id TEXT,
  sharer_user_id TEXT,
  sharer_username TEXT,
  sharer_first_name TEXT,
  sharer_last_name TEXT,
  permission TEXT,
  share_created_at TEXT,
  share_status TEXT,
  attachment_count INTEGER
);
CREATE TABLE IF NOT EXISTS node_content (
  node_id TEXT PRIMARY KEY REFERENCES nodes(node_id) ON DELETE CASCADE,
  content_json TEXT NOT NULL,
  snapshot_json TEXT,
  content_version INTEGER NOT NULL DEFAULT 1,
  cached_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS gallery_thumbnail_cache (
  attachment_id TEXT PRIMARY KEY,
  node_id TEXT NOT NULL,
  media_kind TEXT NOT NULL CHECK (media_kind IN ('image', 'video')),
  mime_type TEXT NOT NULL,
  bytes BLOB NOT NULL,
  byte_count INTEGER NOT NULL,
  cached_at TEXT NOT NULL,
  last_accessed_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_gallery_thumbnail_cache_node ON gallery_thumbnail_cache (node_id);
CREATE INDEX IF NOT EXISTS idx_gallery_thumbnail_cache_lru ON gallery_thumbnail_cache (last_accessed_at, cached_at);
CREATE TABLE IF NOT EXISTS attachment_cache (
  attachment_id TEXT PRIMARY KEY,
  node_id TEXT NOT NULL,
  filename TEXT NOT NULL,
  mime_type TEXT NOT NULL,
  size INTEGER NOT NULL,
  has_bytes INTEGER NOT NULL DEFAULT 0,
  byte_count INTEGER NOT NULL DEFAULT 0,
  cached_at TEXT NOT NULL,
  last_accessed_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_attachment_cache_node ON attachment_cache (node_id);
CREATE INDEX IF NOT EXISTS idx_attachment_cache_lru ON attachment_cache (last_accessed_at, cached_at);
CREATE TABLE IF NOT EXISTS outbox (
  op_id TEXT PRIMARY KEY,
  op_type TEXT NOT NULL,
  node_id TEXT NOT NULL,
  parent_node_id TEXT,
  base_content_version INTEGER,
  payload_json TEXT,
  content_hash TEXT,
  local_write_seq INTEGER NOT NULL,
  status TEXT NOT NULL,
  conflict_kind TEXT,
  remote_content_version INTEGER,
  error TEXT,
  sent_local_write_seq INTEGER,
  sent_op_type TEXT,
  sent_content_hash TEXT,
  sent_base_content_version INTEGER,
  sent_payload_json TEXT,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_outbox_status ON outbox (status);
CREATE INDEX IF NOT EXISTS idx_outbox_node ON outbox (node_id);
CREATE TABLE IF NOT EXISTS favorites (
  node_id TEXT PRIMARY KEY,
  favorited_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS recent_visits (
  node_id TEXT PRIMARY KEY,
  accessed_at TEXT NOT NULL,
  pending INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS idx_recent_visits_pending ON recent_visits (pending);
CREATE TABLE IF NOT EXISTS favorite_queue (
  node_id TEXT PRIMARY KEY,
  desired INTEGER NOT NULL,
  queued_at TEXT NOT NULL
);
`;

/** A vault written by a newer version of the program; opening it could lose what that version stores. */
export class VaultSchemaTooNewError extends Error {
  override readonly name = 'VaultSchemaTooNewError';
  readonly storedVersion: number;

  constructor(storedVersion: number) {
    super(`Vault schema ${storedVersion} is newer than this app supports (${SCHEMA_VERSION})`);
    this.storedVersion = storedVersion;
  }
}

async function columnNames(connection: SqlConnection, table: string): Promise<string[]> {
  const rows = await connection.query(`PRAGMA table_info(${table})`);
  return rows.map((row) => row['name']).filter((name): name is string => typeof name === 'string');
}

function versionOf(value: unknown): number {
  if (typeof value === 'number') return value;
  if (typeof value === 'string' && /^\s*-?\d+\s*$/.test(value)) return Number.parseInt(value, 10);
  return SCHEMA_VERSION;
}

/** The stored schema version; a vault without the meta table or row counts as current. */
async function storedSchemaVersion(connection: SqlConnection): Promise<number> {
  if (!(await columnNames(connection, 'sync_meta')).includes('schema_version')) return SCHEMA_VERSION;
  const rows = await connection.query('SELECT schema_version FROM sync_meta WHERE id = 1');
  return versionOf(rows[0]?.['schema_version']);
}

/** Creates or replaces `nodes_fts`; true only when a table of another shape was dropped. */
export async function ensureSearchTable(connection: SqlConnection): Promise<boolean> {
  const columns = await columnNames(connection, 'nodes_fts');
  if (columns.join(',') === 'node_id,body') return false;
  const replaced = columns.length > 0;
  if (replaced) await connection.execute('DROP TABLE nodes_fts;');
  await createSearchTable(connection);
  return replaced;
}

/**
 * Brings the vault's schema to the current version. A vault written by a newer version is refused before
 * anything is changed, so that version still finds its data as it left it.
 */
export async function migrateVaultSchema(connection: SqlConnection): Promise<void> {
  const before = await storedSchemaVersion(connection);
  if (before > SCHEMA_VERSION) throw new VaultSchemaTooNewError(before);

  await connection.execute(CREATE_SCRIPT);

  if (!(await columnNames(connection, 'node_content')).includes('snapshot_json'))
    await connection.execute('ALTER TABLE node_content ADD COLUMN snapshot_json TEXT');

  const metaColumns = await columnNames(connection, 'sync_meta');
  if (!metaColumns.includes('last_change_seq'))
    await connection.execute('ALTER TABLE sync_meta ADD COLUMN last_change_seq INTEGER');
  if (!metaColumns.includes('media_cache_key'))
    await connection.execute('ALTER TABLE sync_meta ADD COLUMN media_cache_key TEXT');

  await withTransaction(connection, async () => {
    if (await ensureSearchTable(connection)) await rebuildSearchIndex(connection);
  });
  await upgradeSearchLayout(connection);

  const stored = await storedSchemaVersion(connection);
  if (stored > SCHEMA_VERSION) throw new VaultSchemaTooNewError(stored);
  if (stored < SCHEMA_VERSION)
    await connection.run('UPDATE sync_meta SET schema_version = ? WHERE id = 1', [SCHEMA_VERSION]);
}
