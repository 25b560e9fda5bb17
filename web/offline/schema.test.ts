// @vitest-environment node
// The schema's SQL on a real encrypted vault (the native harness).
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';

import { type InvokeCommand, VaultConnection } from './connection';
import { migrateVaultSchema } from './schema';
import { searchIndexedContent, searchLayoutIsCurrent } from './search-index';
import { type HarnessVault, startVaultHarness } from './testing';

let harness: HarnessVault;
let connection: VaultConnection;
let sentSql: string[];

beforeAll(async () => {
  harness = await startVaultHarness();
});

afterAll(async () => {
  await harness?.stop();
});

beforeEach(async () => {
  sentSql = [];
  const recording: InvokeCommand = (command, args) => {
    if (typeof args['sql'] === 'string') sentSql.push(args['sql']);
    return harness.api.invoke(command, args);
  };
  const handle = await harness.api.invoke('vault_open', {});
  connection = new VaultConnection(recording, String(handle));
});

afterEach(async () => {
  await connection.close().catch(() => undefined);
  await harness.api.invoke('vault_discard', {});
});

const TABLES = [
  'attachment_cache',
  'favorite_queue',
  'favorites',
  'gallery_thumbnail_cache',
  'import_receipts',
  'node_content',
  'nodes',
  'outbox',
  'recent_visits',
  'sync_meta',
];
const INDEXES = [
  'idx_attachment_cache_lru',
  'idx_attachment_cache_node',
  'idx_gallery_thumbnail_cache_lru',
  'idx_gallery_thumbnail_cache_node',
  'idx_outbox_node',
  'idx_outbox_status',
  'idx_recent_visits_pending',
];

async function names(type: string): Promise<string[]> {
  const rows = await connection.query(
    "SELECT name FROM sqlite_master WHERE type = ? AND name NOT LIKE 'sqlite_%' ORDER BY name",
    [type],
  );
  return rows.map((row) => String(row['name']));
}

async function columns(table: string): Promise<string[]> {
  return (await connection.query(`PRAGMA table_info(${table})`)).map((row) => String(row['name']));
}

/** Everything a migration could change: the schema text and the meta row. */
async function vaultState(): Promise<unknown> {
  const schema = await connection.query('SELECT type, name, sql FROM sqlite_master ORDER BY type, name');
  const meta = (await names('table')).includes('sync_meta') ? await connection.query('SELECT * FROM sync_meta') : [];
  return { schema, meta };
}

async function searchIds(term: string): Promise<string[]> {
  const rows = await connection.query('SELECT node_id FROM nodes_fts WHERE nodes_fts MATCH ? ORDER BY node_id', [term]);
  return rows.map((row) => String(row['node_id']));
}

/** A vault as an older version left it: three columns missing, version 7, the index under an old shape. */
const OLDER_VAULT = `
  CREATE TABLE sync_meta (id INTEGER PRIMARY KEY CHECK (id = 1), user_id TEXT,
    schema_version INTEGER NOT NULL DEFAULT 7, local_write_seq INTEGER NOT NULL DEFAULT 0,
    last_full_sync_at TEXT, last_sync_status TEXT);
  INSERT INTO sync_meta (id, user_id, schema_version, local_write_seq) VALUES (1, 'user-1', 7, 12);
  CREATE TABLE nodes (node_id TEXT PRIMARY KEY, parent_node_id TEXT, owner_user_id TEXT NOT NULL,
    label TEXT NOT NULL, metadata_json TEXT NOT NULL, position INTEGER NOT NULL DEFAULT 0,
    content_version INTEGER NOT NULL DEFAULT 1, server_updated_at TEXT, created_at TEXT NOT NULL DEFAULT '',
    local_write_seq INTEGER NOT NULL DEFAULT 0, deleted_locally INTEGER NOT NULL DEFAULT 0, cached_at TEXT NOT NULL,
    share_id TEXT, sharer_user_id TEXT, sharer_username TEXT, sharer_first_name TEXT, sharer_last_name TEXT,
    permission TEXT, share_created_at TEXT, share_status TEXT, attachment_count INTEGER);
  CREATE TABLE node_content (node_id TEXT PRIMARY KEY REFERENCES nodes(node_id) ON DELETE CASCADE,
    content_json TEXT NOT NULL, content_version INTEGER NOT NULL DEFAULT 1, cached_at TEXT NOT NULL);
  INSERT INTO nodes (node_id, owner_user_id, label, metadata_json, cached_at)
    VALUES ('n1', 'user-1', 'Trip', '{"type":"plain_text"}', 'then');
  INSERT INTO node_content (node_id, content_json, cached_at) VALUES ('n1', '{"text":"Été à Genève"}', 'then');
  CREATE VIRTUAL TABLE nodes_fts USING fts5(node_id UNINDEXED, text);
  INSERT INTO nodes_fts (node_id, text) VALUES ('stale', 'genève stale');
`;

const QUERIES = ['geneve', 'note', 'word1', 'number 7', 'ete note'];
// Filling and rebuilding a few hundred notes takes seconds on a busy machine.
const REBUILD_TEST_TIMEOUT_MS = 30_000;

/**
 * A current vault whose index has the older layout (no prefix indexes, no node-id index), filled from the
 * stored content as that version filled it, plus one stale row.
 */
async function olderLayoutVault(noteCount: number): Promise<void> {
  await migrateVaultSchema(connection);
  await connection.execute(`DROP TABLE nodes_fts;
    CREATE VIRTUAL TABLE nodes_fts USING fts5(node_id UNINDEXED, body, tokenize='unicode61 remove_diacritics 2');`);
  const notes = Array.from({ length: noteCount }, (_, i) => ({
    id: `n${i}`,
    text: `Note number ${i} word${i % 10} ${i % 3 === 0 ? 'Été à Genève' : 'plain words'}`,
  }));
  for (let start = 0; start < noteCount; start += 100) {
    const group = notes.slice(start, start + 100);
    const rows = (width: number) => group.map(() => `(${Array(width).fill('?').join(', ')})`).join(', ');
    await connection.run(
      `INSERT INTO nodes (node_id, owner_user_id, label, metadata_json, cached_at) VALUES ${rows(5)}`,
      group.flatMap(({ id }) => [id, 'u', id, '{"type":"plain_text"}', 'then']),
    );
    await connection.run(
      `INSERT INTO node_content (node_id, content_json, cached_at) VALUES ${rows(3)}`,
      group.flatMap(({ id, text }) => [id, JSON.stringify({ text }), 'then']),
    );
    await connection.run(
      `INSERT INTO nodes_fts (node_id, body) VALUES ${rows(2)}`,
      group.flatMap(({ id, text }) => [id, text]),
    );
  }
  await connection.run("INSERT INTO nodes_fts (node_id, body) VALUES ('stale', 'stale words')");
  expect(await searchLayoutIsCurrent(connection)).toBe(false);
  sentSql = [];
}

describe('migrateVaultSchema', () => {
  it('gives a new vault the ten tables, seven indexes, the text index and the meta row at version 9', async () => {
    await migrateVaultSchema(connection);

    const tables = (await names('table')).filter((name) => !name.startsWith('nodes_fts'));
    expect(tables).toEqual(TABLES);
    expect((await names('index')).filter((name) => name.startsWith('idx_'))).toEqual(INDEXES);
    expect(await columns('nodes_fts')).toEqual(['node_id', 'body']);
    const ftsSql = await connection.query("SELECT sql FROM sqlite_master WHERE name = 'nodes_fts'");
    expect(String(ftsSql[0]?.['sql'])).toContain("tokenize='unicode61 remove_diacritics 2'");
    expect(await connection.query('SELECT * FROM sync_meta')).toEqual([
      {
        id: 1,
        user_id: null,
        schema_version: 9,
        local_write_seq: 0,
        last_full_sync_at: null,
        last_sync_status: null,
        last_change_seq: null,
        media_cache_key: null,
      },
    ]);
  });

  it('adds exactly the missing columns to an older vault, keeps its rows and rebuilds an old index', async () => {
    await connection.execute(OLDER_VAULT);
    const contentBefore = await columns('node_content');
    const metaBefore = await columns('sync_meta');

    await migrateVaultSchema(connection);

    expect(await columns('node_content')).toEqual([...contentBefore, 'snapshot_json']);
    expect(await columns('sync_meta')).toEqual([...metaBefore, 'last_change_seq', 'media_cache_key']);
    expect(await connection.query('SELECT snapshot_json, content_json FROM node_content')).toEqual([
      { snapshot_json: null, content_json: '{"text":"Été à Genève"}' },
    ]);
    expect(
      await connection.query(
        'SELECT user_id, schema_version, local_write_seq, last_change_seq, media_cache_key FROM sync_meta',
      ),
    ).toEqual([
      { user_id: 'user-1', schema_version: 9, local_write_seq: 12, last_change_seq: null, media_cache_key: null },
    ]);
    expect(await columns('nodes_fts')).toEqual(['node_id', 'body']);
    // Refilled from the cached content, accents folded by the tokenizer; the stale row is gone.
    expect(await searchIds('geneve')).toEqual(['n1']);
    expect(await searchIds('stale')).toEqual([]);
  });

  it(
    'rebuilds an index of the older layout once from the stored content; it answers the same searches',
    async () => {
      await olderLayoutVault(30);
      const before = await Promise.all(QUERIES.map((query) => searchIndexedContent(connection, query)));
      expect(before.every((hits) => hits.length > 0)).toBe(true);

      await migrateVaultSchema(connection);

      expect(await searchLayoutIsCurrent(connection)).toBe(true);
      expect(sentSql.filter((sql) => sql.startsWith('DROP TABLE'))).toHaveLength(1);
      expect(await Promise.all(QUERIES.map((query) => searchIndexedContent(connection, query)))).toEqual(before);
      // The stale row, which no stored content backs, is gone.
      expect(await searchIds('stale')).toEqual([]);

      sentSql = [];
      await migrateVaultSchema(connection);
      expect(sentSql.filter((sql) => /^\s*(DROP|DELETE|INSERT INTO nodes_fts)\b/i.test(sql))).toEqual([]);
    },
    REBUILD_TEST_TIMEOUT_MS,
  );

  it(
    'keeps the older index, and opens, when the rebuild fails halfway; the next open rebuilds it',
    async () => {
      await olderLayoutVault(450);
      const before = await Promise.all(QUERIES.map((query) => searchIndexedContent(connection, query)));
      const layoutBefore = await vaultState();
      let inserts = 0;
      const failing = new VaultConnection(async (command, args) => {
        if (typeof args['sql'] === 'string' && args['sql'].startsWith('INSERT INTO nodes_fts')) {
          inserts += 1;
          if (inserts === 2) throw 'SQL';
        }
        return harness.api.invoke(command, args);
      }, connection.handle);

      await migrateVaultSchema(failing);

      expect(inserts).toBe(2);
      expect(await vaultState()).toEqual(layoutBefore);
      expect(await Promise.all(QUERIES.map((query) => searchIndexedContent(connection, query)))).toEqual(before);
      await migrateVaultSchema(connection);
      expect(await searchLayoutIsCurrent(connection)).toBe(true);
      expect(await Promise.all(QUERIES.map((query) => searchIndexedContent(connection, query)))).toEqual(before);
    },
    REBUILD_TEST_TIMEOUT_MS,
  );

  it('refuses a vault of a newer version before changing anything', async () => {
    await connection.execute(`
      CREATE TABLE sync_meta (id INTEGER PRIMARY KEY, schema_version INTEGER NOT NULL, local_write_seq INTEGER);
      INSERT INTO sync_meta (id, schema_version, local_write_seq) VALUES (1, 10, 3);
      CREATE VIRTUAL TABLE nodes_fts USING fts5(node_id UNINDEXED, text, extra);
      INSERT INTO nodes_fts (node_id, text, extra) VALUES ('n', 'newer data', 'x');`);
    const before = await vaultState();

    await expect(migrateVaultSchema(connection)).rejects.toThrow('Vault schema 10 is newer than this app supports (9)');

    expect(await vaultState()).toEqual(before);
    expect(await connection.query('SELECT node_id, text FROM nodes_fts')).toEqual([
      { node_id: 'n', text: 'newer data' },
    ]);
  });

  it('changes nothing when run a second time', async () => {
    await connection.execute(OLDER_VAULT);
    await migrateVaultSchema(connection);
    const after = await vaultState();
    sentSql = [];

    await migrateVaultSchema(connection);

    expect(await vaultState()).toEqual(after);
    expect(sentSql.filter((sql) => /^\s*(ALTER|DROP|UPDATE|DELETE)\b/i.test(sql))).toEqual([]);
  });
});
