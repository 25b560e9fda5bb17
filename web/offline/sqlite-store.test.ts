// @vitest-environment node
// What only the SQL store does, on a real encrypted vault (the native harness): ranking and snippets of the
// full-text index, sealed attachment files, the thumbnail read, statistics over the index, opening and
// refusing vaults, and transactions.
import { randomBytes } from 'node:crypto';
import { open, stat } from 'node:fs/promises';
import { join } from 'node:path';

import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';

import {
  type InvokeCommand,
  VaultBatchError,
  VaultConnection,
  type VaultNativeApi,
  rolledBackTransactions,
  withTransaction,
} from './connection';
import { matchExpression, searchTokens } from './index-text';
import { NativeVault } from './native-vault';
import type { GalleryThumbnail, LocalMutation, LocalNode, OutboxOp, SyncMeta } from './records';
import type { OutboxConflict, SettleOutcome, SyncMerges, VaultStore } from './store';
import { bytesOf, type HarnessVault, noteNode, pendingUpdate, startVaultHarness, textNote } from './testing';
import { decodeRows, decodeValueArrays, encodeSqlValues, type SqlParam, type VaultRow } from './values';

// Opening and discarding a vault (key derivation, files of up to 32 MiB) takes seconds on a busy machine.
const HOOK_TIMEOUT_MS = 30_000;

let harness: HarnessVault;
let sent: string[];
/** The kind each batch was sent with, in order (a batch that names none is durable). */
let batchKinds: string[];
/** The most rows one query's reply held since the test began, in each form. */
let mostRowsInAReply = { rows: 0, compact: 0 };
// The tree's reads come in the compact form, any other read as rows; only replies that carry node rows count.
function countRowsOfReply(reply: unknown): void {
  if (Array.isArray(reply)) {
    mostRowsInAReply.rows = Math.max(mostRowsInAReply.rows, reply.length);
    return;
  }
  const arrays = decodeValueArrays(reply);
  if (arrays.columns.includes('node_id'))
    mostRowsInAReply.compact = Math.max(mostRowsInAReply.compact, arrays.rows.length);
}
/** Statements the host finds at the end of the next batch: a way to make a real batch fail at its last statement. */
let appendToNextBatch: unknown[] = [];
/** Work done on the vault, past the store's connection, once a read matching `after` has been answered. */
let writeBetween: { readonly after: RegExp; readonly sql: string } | null = null;
let api: VaultNativeApi;
let vault: NativeVault;
let store: VaultStore;
/** The handle of the store's connection, for reading its media files directly. */
let storeHandle = '';

beforeAll(async () => {
  harness = await startVaultHarness();
});
afterAll(async () => {
  await harness?.stop();
});

beforeEach(async () => {
  sent = [];
  batchKinds = [];
  mostRowsInAReply = { rows: 0, compact: 0 };
  appendToNextBatch = [];
  writeBetween = null;
  const invoke: InvokeCommand = async (command, given) => {
    sent.push(typeof given['sql'] === 'string' ? `${command} ${given['sql']}` : command);
    if (command === 'vault_batch') batchKinds.push(String(given['kind'] ?? 'durable'));
    let args = given;
    if (command === 'vault_batch' && appendToNextBatch.length > 0) {
      args = { ...given, statements: [...(given['statements'] as unknown[]), ...appendToNextBatch] };
      appendToNextBatch = [];
    }
    const reply = await harness.api.invoke(command, args);
    if (command === 'vault_query' && writeBetween?.after.test(String(given['sql'])) === true) {
      const { sql } = writeBetween;
      writeBetween = null;
      await harness.api.invoke('vault_execute', { handle: storeHandle, sql });
    }
    if (command === 'vault_open') storeHandle = String(reply);
    if (command === 'vault_query') countRowsOfReply(reply);
    return reply;
  };
  api = { ...harness.api, invoke };
  vault = new NativeVault(api, { merges: changeMerges });
  store = await vault.open();
}, HOOK_TIMEOUT_MS);

afterEach(async () => {
  await vault.discard();
}, HOOK_TIMEOUT_MS);

/** Nodes the change tests' service sends, by id. */
const serviceNodes = new Map<string, LocalNode>();

/** A change merge of the simplest kind: a queued change conflicts, an upsert replaces, anything else removes. */
const changeMerges: SyncMerges = {
  mergeRemoteChanges: ({ localRows, changes, outboxByNode }) => {
    const rows = new Map(localRows.map((row) => [row.nodeId, row]));
    const outboxConflicts: OutboxConflict[] = [];
    for (const change of changes) {
      const id = change.node?.nodeId ?? change.nodeId ?? '';
      if (outboxByNode.has(id)) outboxConflicts.push({ nodeId: id, conflictKind: 'version', remoteContentVersion: 7 });
      else if (change.type === 'upsert') rows.set(id, serviceNodes.get(id) ?? textNote(id, ''));
      else rows.delete(id);
    }
    return { nodes: [...rows.values()], applied: changes.length, skipped: 0, outboxConflicts };
  },
  mergeBaseline: () => [],
};

/** A second connection beside the store's, for looking at rows the store keeps to itself. */
async function rows(sql: string, values: readonly SqlParam[] = []): Promise<VaultRow[]> {
  return decodeRows(await harness.request('query', { sql, values: encodeSqlValues(values) }));
}

function attachmentInput(id: string, bytes: Uint8Array, mimeType = 'image/png') {
  return {
    attachmentId: id,
    nodeId: 'g',
    filename: `${id}.bin`,
    mimeType,
    size: bytes.length,
    bytes,
    cachedAt: '2024-01-01T00:00:00.000Z',
    lastAccessedAt: '2024-01-01T00:00:00.000Z',
  };
}

describe('full-text search', () => {
  it('ranks the closer match first and marks accented words in the snippet', async () => {
    await store.upsertLocal(textNote('once', 'Garden notes with many other words about the house and the street'));
    await store.upsertLocal(textNote('often', 'Garden garden garden'));
    await store.upsertLocal(textNote('accent', '<p>Été à Genève</p>', { metadata: { type: 'rich_text' } }));

    expect((await store.searchContent('garden')).map((hit) => hit.nodeId)).toEqual(['often', 'once']);
    expect(await store.searchContent('geneve ete')).toEqual([
      { nodeId: 'accent', snippet: '\u0002Été\u0003 à \u0002Genève\u0003' },
    ]);
    expect(await store.searchContent('garden', 1)).toHaveLength(1);
  });

  it('keeps one row per note through many saves, and finds only the latest text', async () => {
    await store.upsertLocal(textNote('other', 'draft kept as written'));
    for (let version = 1; version <= 25; version += 1)
      await store.upsertLocal(textNote('n', `draft number${version} revised`, { contentVersion: version }));

    expect(await rows("SELECT count(*) AS n FROM nodes_fts_content WHERE c0 = 'n'")).toEqual([{ n: 1 }]);
    expect(await rows('SELECT count(*) AS n FROM nodes_fts')).toEqual([{ n: 2 }]);
    expect((await store.searchContent('number25')).map((hit) => hit.nodeId)).toEqual(['n']);
    expect(await store.searchContent('number24')).toEqual([]);
    expect((await store.searchContent('draft')).map((hit) => hit.nodeId).sort()).toEqual(['n', 'other']);

    await store.applyLocalMutation({ removeNodeId: 'n' });
    await store.tombstone('other', 1);
    expect(await rows('SELECT count(*) AS n FROM nodes_fts')).toEqual([{ n: 0 }]);
  });

  it("finds a note's row through the node-id index, not by scanning the index", async () => {
    const plan = await rows(
      'EXPLAIN QUERY PLAN DELETE FROM nodes_fts WHERE rowid = (SELECT id FROM nodes_fts_content WHERE c0 = ?)',
      ['n'],
    );
    expect(plan.map((step) => String(step['detail'])).join('\n')).toMatch(
      /nodes_fts_content USING (COVERING )?INDEX nodes_fts_node_id/,
    );
  });

  it("orders matches and makes snippets exactly as FTS5's own rank order does", async () => {
    const words = ['river', 'rivet', 'stone', 'garden', 'rive'];
    for (let i = 0; i < 40; i += 1) {
      const pick = (j: number): string => words[(i * 3 + j * ((i % 4) + 1)) % words.length] ?? '';
      const text = Array.from({ length: 3 + (i % 7) }, (_, j) => pick(j)).join(' ');
      await store.upsertLocal(textNote(`n${String(i).padStart(2, '0')}`, `${text} filler words ${'x '.repeat(i % 5)}`));
    }
    for (const [query, limit] of [
      ['riv', 50],
      ['river stone', 50],
      ['garden', 7],
      ['ri', 3],
    ] as const) {
      const reference = await rows(
        `SELECT node_id, snippet(nodes_fts, 1, ?, ?, '…', 12) AS snippet FROM nodes_fts
          WHERE nodes_fts MATCH ? ORDER BY rank, rowid LIMIT ?`,
        [
          '\u0002',
          '\u0003',
          query
            .split(' ')
            .map((token) => `"${token}"*`)
            .join(' '),
          limit,
        ],
      );
      expect(reference.length).toBeGreaterThan(0);
      expect(await store.searchContent(query, limit)).toEqual(
        reference.map((row) => ({ nodeId: row['node_id'], snippet: row['snippet'] })),
      );
    }
  });

  it("makes FTS5's own snippets on texts with sentences, far, joined and overlapping matches", async () => {
    const long = Array.from({ length: 40 }, (_, i) => `word${i}`).join(' ');
    const texts: [id: string, text: string][] = [
      ['sentences', `${long}. Then the river: stone garden. ${long} river at the end.`],
      ['tail', `${long} ends with a river!!! (and stone)`],
      ['head', `River first, then ${long}`],
      ['runs', 'river river river stone river stone stone river'],
      // The first sentence's bonus outweighs a later sentence's repeated matches.
      [
        'first',
        'Alpha river beta gamma delta epsilon zeta eta theta iota kappa lambda mu. ' +
          'Nu river river river river river xi omicron pi rho sigma tau upsilon.',
      ],
      ['apart', `river ${long} stone ${long} garden`],
      ['exact', 'one two three four five six seven eight nine ten eleven river'],
      ['over', 'one two three four five six seven eight nine ten eleven twelve river'],
      ['accents', "L'Été à Genève — café naïve; ÉTÉ, e-mail: Rivière"],
      ['scripts', '東京 river 🙂 stone…garden\ttab  spaced'],
      ['rich', '<p>Rich <b>river</b></p><ul><li>stone</li><li>garden river</li></ul>'],
    ];
    for (const [id, text] of texts)
      await store.upsertLocal(textNote(id, text, id === 'rich' ? { metadata: { type: 'rich_text' } } : undefined));

    // "al alpha" style queries put two phrases on one token; "riv river" and "e mail" do here.
    for (const query of [
      'river',
      'riv river',
      'river stone garden',
      'ete geneve',
      'e mail',
      'word3',
      'w',
      '東京',
      'end',
    ]) {
      const reference = await rows(
        `SELECT node_id, snippet(nodes_fts, 1, ?, ?, '…', 12) AS snippet FROM nodes_fts
          WHERE nodes_fts MATCH ? ORDER BY rank, rowid LIMIT 50`,
        ['\u0002', '\u0003', matchExpression(searchTokens(query))],
      );
      expect(reference.length, query).toBeGreaterThan(0);
      expect(await store.searchContent(query), query).toEqual(
        reference.map((row) => ({ nodeId: row['node_id'], snippet: row['snippet'] })),
      );
    }
  });

  it('gives the rows, order and snippets of the rank order on a corpus where most matches cannot compete', async () => {
    // 240 notes from a small vocabulary with accented words, of 4 to 60 words, and every 16th note written twice
    // under another id: equal scores, which the rank order settles by rowid.
    const words = ['river', 'rivet', 'rive', 'stone', 'garden', 'été', 'Genève', 'café', 'naïve', 'road', 'rain'];
    let state = 7;
    const next = (): number => {
      state = (state * 1103515245 + 12345) % 2147483648;
      return state / 2147483648;
    };
    const notes: LocalNode[] = [];
    for (let i = 0; i < 240; i += 1) {
      const text = Array.from(
        { length: 4 + Math.floor(next() * 56) },
        () => words[Math.floor(next() ** 2 * words.length)] ?? '',
      ).join(' ');
      notes.push(textNote(`n${String(i).padStart(3, '0')}`, text));
      if (i % 16 === 0) notes.push(textNote(`n${String(i).padStart(3, '0')}-twin`, text));
    }
    await store.replaceAll(notes);

    const cases: [query: string, limit: number][] = [
      ['river', 50],
      ['riv', 10],
      ['r', 5],
      ['ri', 1],
      ['ete', 20],
      ['ÉTÉ geneve', 8],
      ['cafe naive', 3],
      ['river stone garden', 12],
      ['rain road', 400],
      ['stone', 0],
      ['nothing', 10],
    ];
    for (const [query, limit] of cases) {
      const reference = await rows(
        `SELECT node_id, snippet(nodes_fts, 1, ?, ?, '…', 12) AS snippet FROM nodes_fts
          WHERE nodes_fts MATCH ? ORDER BY rank, rowid LIMIT ?`,
        ['\u0002', '\u0003', matchExpression(searchTokens(query)), limit],
      );
      expect(await store.searchContent(query, limit), `${query}, ${limit}`).toEqual(
        reference.map((row) => ({ nodeId: row['node_id'], snippet: row['snippet'] })),
      );
    }

    // Without a limit, the ranking function is bm25 itself, to the bit, on every row; with one, it keeps the rank
    // order's best rows. The expressions reach further than the store's own: a phrase twice (each counts every
    // place), a phrase of two words, phrases that match only some rows (OR, NOT) and places kept only near others.
    const expressions = [
      matchExpression(searchTokens('riv ga')),
      '"river"* "river"*',
      '"river stone" rain',
      'été OR "road"* OR naïve',
      'river NOT garden',
      'NEAR(river rain, 2) stone',
      'body: café',
    ];
    const scores = (ranking: string, expression: string) =>
      rows(`SELECT rowid, ${ranking} AS score FROM nodes_fts WHERE nodes_fts MATCH ? ORDER BY rowid`, [expression]);
    const best = (ranking: string, expression: string) =>
      rows(
        `SELECT rowid FROM nodes_fts WHERE nodes_fts MATCH ?1 AND ${ranking} IS NOT NULL
          ORDER BY ${ranking}, rowid LIMIT ?2`,
        [expression, 5],
      );
    for (const expression of expressions) {
      const exact = await scores('bm25(nodes_fts)', expression);
      expect(exact.length, expression).toBeGreaterThan(5);
      expect(await scores('bm25_top(nodes_fts, 0)', expression), expression).toEqual(exact);
      expect(await best('bm25_top(nodes_fts, ?2)', expression), expression).toEqual(
        await best('bm25(nodes_fts)', expression),
      );
    }
    expect((await scores('bm25(nodes_fts)', expressions[0] ?? '')).length).toBeGreaterThan(50);
  });

  it('asks the vault nothing for a query without letters or digits', async () => {
    sent = [];
    expect(await store.searchContent('"*) - ( ^')).toEqual([]);
    expect(sent).toEqual([]);
  });

  it('counts the content and its share of the index in the downloaded-content statistics', async () => {
    const note = textNote('n', 'plenty of words to index '.repeat(20));
    await store.upsertLocal(note);
    const stats = await store.getDownloadedContentStats();
    expect(stats.nodeCount).toBe(1);
    expect(stats.bytes).toBeGreaterThan(new TextEncoder().encode(note.contentJson ?? '').length * 2);
  });
});

describe('attachment bytes', () => {
  it('are sealed in the media store and read back whole', async () => {
    const plain = new TextEncoder().encode('a very recognisable attachment text '.repeat(10));
    await store.putCachedAttachment(attachmentInput('att', plain, 'text/plain'));

    expect(await harness.mediaFiles()).toEqual(['att']);
    const onDisk = await harness.api.readMedia({ handle: storeHandle, attachmentId: 'att' });
    expect(new TextDecoder().decode(onDisk)).not.toContain('recognisable');
    expect((await store.getCachedAttachment('g', 'att'))?.bytes).toEqual(plain);
  });

  it('that were altered read back as metadata without bytes, and the entry forgets them', async () => {
    await store.putCachedAttachment(attachmentInput('att', bytesOf(100)));
    const blob = await harness.api.readMedia({ handle: storeHandle, attachmentId: 'att' });
    blob[40] = (blob[40] ?? 0) ^ 0xff;
    await harness.overwriteMedia('att', blob);

    const read = await store.getCachedAttachment('g', 'att');

    expect(read).toMatchObject({ hasBytes: false, byteCount: 0 });
    expect(read?.bytes).toBeUndefined();
    expect(await rows('SELECT has_bytes, byte_count FROM attachment_cache')).toEqual([{ has_bytes: 0, byte_count: 0 }]);
    expect(await harness.mediaFiles()).toEqual([]);
  });

  it('sealed under a malformed key are lost once a new key is made', async () => {
    await store.putCachedAttachment(attachmentInput('att', bytesOf(100)));
    await harness.request('run', {
      sql: 'UPDATE sync_meta SET media_cache_key = ? WHERE id = 1',
      values: [{ kind: 'text', value: 'ab'.repeat(31) }],
    });

    expect((await store.getCachedAttachment('g', 'att'))?.bytes).toBeUndefined();
    const key = await rows('SELECT media_cache_key FROM sync_meta');
    expect(key[0]?.['media_cache_key']).toMatch(/^[0-9a-f]{64}$/);
  });

  it.each([
    ['an image of exactly 32 MiB', 32 * 1024 * 1024, 'image/png', true],
    ['an image one byte over 32 MiB', 32 * 1024 * 1024 + 1, 'image/png', false],
    ['an empty file', 0, 'image/png', false],
    ['a video', 1000, 'video/mp4', false],
  ])(
    'cache the bytes of %s only when allowed, keeping bytes cached before',
    async (_case, size, mimeType, cached) => {
      await store.putCachedAttachment(attachmentInput('att', bytesOf(10)));
      await store.putCachedAttachment(attachmentInput('att', new Uint8Array(size), mimeType));

      const entry = await store.getCachedAttachment('g', 'att');
      expect(entry?.mimeType).toBe(mimeType);
      expect(entry?.byteCount).toBe(cached ? size : 10);
      expect(entry?.bytes?.length).toBe(cached ? size : 10);
      // Sealing and opening 32 MiB takes seconds, and minutes on a machine busy with other builds.
    },
    600_000,
  );

  it('are all removed by a wipe, together with the media key', async () => {
    await store.putCachedAttachment(attachmentInput('one', bytesOf(10)));
    await store.putCachedAttachment(attachmentInput('two', bytesOf(10)));
    await store.wipe();
    expect(await harness.mediaFiles()).toEqual([]);
    expect(await rows('SELECT media_cache_key FROM sync_meta')).toEqual([{ media_cache_key: null }]);
  });
});

describe('gallery thumbnails', () => {
  const thumbnail = (id: string, fields: Partial<GalleryThumbnail> = {}): GalleryThumbnail => ({
    attachmentId: id,
    nodeId: 'g',
    mediaKind: 'image',
    mimeType: 'image/webp',
    bytes: bytesOf(40, id.length),
    cachedAt: '2024-01-01T00:00:00.000Z',
    lastAccessedAt: '2024-01-01T00:00:00.000Z',
    ...fields,
  });

  it('are read in groups of eight, and damaged rows are dropped', async () => {
    const ids = Array.from({ length: 10 }, (_, i) => `t${i}`);
    for (const id of ids) await store.putGalleryThumbnail(thumbnail(id));
    await store.putGalleryThumbnail(thumbnail('elsewhere', { nodeId: 'other' }));
    await harness.request('run', {
      sql: "UPDATE gallery_thumbnail_cache SET byte_count = 3 WHERE attachment_id = 't9'",
      values: [],
    });
    sent = [];

    const found = await store.getGalleryThumbnails?.('g', [...ids, 't0', 'elsewhere', 'missing']);

    expect(found?.map((t) => t.attachmentId)).toEqual(ids.slice(0, 9));
    expect(found?.[3]?.bytes).toEqual(bytesOf(40, 2));
    expect(sent.filter((command) => command.startsWith('vault_query SELECT attachment_id'))).toHaveLength(2);
    expect(await rows("SELECT attachment_id FROM gallery_thumbnail_cache WHERE attachment_id = 't9'")).toEqual([]);
  });

  it('keep bytes that look like SQL exactly as given', async () => {
    const bytes = new TextEncoder().encode("x'); DROP TABLE nodes; --");
    await store.putGalleryThumbnail(thumbnail('q', { bytes }));
    expect((await store.getGalleryThumbnail('g', 'q'))?.bytes).toEqual(bytes);
  });
});

describe('applySyncChanges', () => {
  it('rewrites changed rows, removes deleted nodes with their media and marks conflicting entries', async () => {
    await store.upsertLocal(textNote('kept', 'kept words'));
    await store.upsertLocal(textNote('changed', 'alpha words'));
    await store.upsertLocal(textNote('deleted', 'bravo words'));
    await store.putCachedAttachment({ ...attachmentInput('att', bytesOf(10)), nodeId: 'deleted' });
    await store.commitFavorite('deleted', true);
    await store.upsertLocal(textNote('edited', 'local words'));
    await store.applyLocalMutation({ outbox: pendingUpdate('edited') });
    serviceNodes.set('changed', textNote('changed', 'alpha changed', { contentVersion: 2 }));
    sent = [];

    const conflicts = await store.applySyncChanges?.(
      [
        { changeSeq: 3, type: 'upsert', node: { nodeId: 'changed' } },
        { changeSeq: 4, type: 'deleted', nodeId: 'deleted' },
        { changeSeq: 5, type: 'upsert', node: { nodeId: 'edited' } },
      ],
      0,
    );

    expect(conflicts).toBe(true);
    expect((await store.listNodes()).map((node) => [node.nodeId, node.contentJson])).toEqual([
      ['changed', JSON.stringify({ text: 'alpha changed' })],
      ['edited', JSON.stringify({ text: 'local words' })],
      ['kept', JSON.stringify({ text: 'kept words' })],
    ]);
    expect((await store.searchContent('alpha')).map((hit) => hit.snippet)).toEqual(['\u0002alpha\u0003 changed']);
    expect(await store.searchContent('bravo')).toEqual([]);
    expect(await store.listFavoriteIds()).toEqual([]);
    expect(await store.listCachedAttachments('deleted')).toEqual([]);
    expect(await harness.mediaFiles()).toEqual([]);
    expect(await store.getOutboxForNode('edited')).toMatchObject({
      status: 'conflict',
      conflictKind: 'version',
      remoteContentVersion: 7,
    });
    // Only the changed node was written again.
    expect(sent.filter((command) => command.startsWith('vault_run INSERT INTO nodes '))).toHaveLength(1);
  });
});

describe('NativeVault', () => {
  it('refuses a vault of a newer schema, keeps no store and leaves no connection open', async () => {
    await vault.close();
    const handle = String(await harness.api.invoke('vault_open', {}));
    await harness.api.invoke('vault_run', { handle, sql: 'UPDATE sync_meta SET schema_version = 10', values: [] });
    await harness.api.invoke('vault_close', { handle });

    await expect(vault.open()).rejects.toThrow('Vault schema 10 is newer than this app supports (9)');
    // The failed open closed its connection, so the vault can be opened (and refused) again.
    await expect(vault.open()).rejects.toThrow('Vault schema 10 is newer than this app supports (9)');
    expect(await vault.exists()).toBe(true);
  });

  it('hands out one store while open and a fresh one after a close, over the same data', async () => {
    expect(await vault.open()).toBe(store);
    await store.upsertLocal(textNote('kept', 'kept words'));
    await vault.close();
    await expect(store.getMeta()).rejects.toThrow('Vault store is closed');

    const reopened = await vault.open();
    expect(reopened).not.toBe(store);
    expect((await reopened.searchContent('kept')).map((hit) => hit.nodeId)).toEqual(['kept']);
  });

  it('removes media files no entry claims when it opens', async () => {
    await store.putCachedAttachment(attachmentInput('claimed', bytesOf(10)));
    await harness.overwriteMedia('stray', bytesOf(5));
    await vault.close();
    await vault.open();
    expect(await harness.mediaFiles()).toEqual(['claimed']);
  });

  it('tells its listeners when a read finds a damaged page, and answers the damage as such', async () => {
    for (let i = 0; i < 200; i += 1)
      await store.upsertLocal(textNote(`n${i}`, `words ${randomBytes(1500).toString('base64')}`));
    await vault.close();
    // Every eighth page past the schema's is overwritten, so that reading every note meets one of them.
    const file = join(harness.directory, 'vault', 'vault.sqlite3');
    const pages = (await stat(file)).size / 4096;
    const handle = await open(file, 'r+');
    for (let page = 4; page < pages; page += 8)
      await handle.write(new Uint8Array(4096).fill(0x5a), 0, 4096, page * 4096);
    await handle.close();

    let heard = 0;
    const stop = vault.onDamaged(() => {
      heard += 1;
    });
    const damaged = await vault.open();
    const readAll = async () => {
      for (let i = 0; i < 200; i += 1) await damaged.getNode(`n${i}`);
      await damaged.searchContent('words');
    };
    await expect(readAll()).rejects.toThrow('CORRUPT');
    expect(heard).toBeGreaterThan(0);
    stop();
  });

  it('forgets everything when discarded', async () => {
    await store.upsertLocal(textNote('n', 'words'));
    await vault.discard();
    expect(await vault.exists()).toBe(false);
    const fresh = await vault.open();
    expect(await fresh.listNodes()).toEqual([]);
  });
});

describe('a save', () => {
  const edit = (text: string) => (row: LocalNode | null) => ({
    node: { ...(row ?? textNote('n', '')), contentJson: JSON.stringify({ text }) },
    outbox: pendingUpdate('n', { payload: { content: { text } } }),
  });

  it.each<[string, (s: VaultStore) => Promise<unknown>]>([
    ['no such node', async () => undefined],
    ['a tombstone', (s) => s.tombstone('n', 3)],
    [
      'a node with older content and two queued entries',
      async (s) => {
        await s.upsertLocal(
          textNote('n', 'older body', {
            contentVersion: 4,
            contentSnapshot: { label: 'Older', metadata: {}, contentVersion: 3 },
          }),
        );
        await s.putOutbox(pendingUpdate('n', { opId: 'first', status: 'conflict' }));
        await s.putOutbox(pendingUpdate('n', { opId: 'second' }));
      },
    ],
  ])('reads in one query what the separate reads give, over %s', async (_case, prepare) => {
    await store.upsertLocal(textNote('n', 'first words'));
    await store.setMeta({ userId: 'user-1', lastChangeSeq: 12, lastSyncStatus: 'ok' });
    await prepare(store);
    const separately = [await store.getNode('n'), await store.getOutboxForNode('n'), await store.getMeta()];
    let given: unknown[] = [];
    sent = [];

    await store.mutateLocalNode('n', (...args) => {
      given = args;
      return {};
    });

    expect(given).toEqual(separately);
    // The node as saved comes back with the batch: one read before, one batch, nothing after.
    expect(sent.map((command) => command.split(' ')[0])).toEqual(['vault_query', 'vault_batch']);
  });

  it.each<[string, (row: LocalNode | null) => LocalMutation, string | null]>([
    ['a changed node', edit('answered words'), JSON.stringify({ text: 'answered words' })],
    ['a node the save removes', () => ({ removeNodeId: 'n' }), null],
    ['a tombstone the save writes', (row) => ({ node: { ...(row ?? textNote('n', '')), deletedLocally: true } }), null],
  ])('answers %s as a separate read after it finds it', async (_case, build, content) => {
    await store.upsertLocal(textNote('n', 'first words'));
    const saved = await store.mutateLocalNode('n', build);
    expect(saved?.contentJson ?? null).toBe(content);
    expect(saved).toEqual(await store.getNode('n'));
  });

  it('sends all its writes as one batch: one write command and one commit', async () => {
    await store.upsertLocal(textNote('n', 'first words'));
    const before = (await store.getMeta()).localWriteSeq;
    sent = [];
    const saved = await store.mutateLocalNode('n', edit('second thoughts'));

    expect(sent.filter((command) => !command.startsWith('vault_query'))).toEqual(['vault_batch']);
    expect(saved?.contentJson).toBe(JSON.stringify({ text: 'second thoughts' }));
    expect(saved?.localWriteSeq).toBe(before + 1);
    expect((await store.getMeta()).localWriteSeq).toBe(before + 1);
    expect((await store.getOutboxForNode('n'))?.localWriteSeq).toBe(before + 1);
    expect((await store.searchContent('second')).map((hit) => hit.nodeId)).toEqual(['n']);
    expect(await store.searchContent('first')).toEqual([]);
  });

  it('keeps nothing of itself when one statement of its batch fails, and names that statement', async () => {
    await store.upsertLocal(textNote('n', 'first words'));
    const before = await store.getMeta();
    appendToNextBatch = [{ sql: 'INSERT INTO no_such_table VALUES (1)', values: [] }];
    const failure = await store.mutateLocalNode('n', edit('lost words')).catch((error: unknown) => error);

    expect(failure).toBeInstanceOf(VaultBatchError);
    expect((failure as VaultBatchError).message).toBe('SQL');
    expect((failure as VaultBatchError).statement).toBeGreaterThan(3);
    expect((await store.getNode('n'))?.contentJson).toBe(JSON.stringify({ text: 'first words' }));
    expect(await store.getMeta()).toEqual(before);
    expect(await store.getOutboxForNode('n')).toBeNull();
    expect(await store.searchContent('lost')).toEqual([]);
    expect((await store.searchContent('first')).map((hit) => hit.nodeId)).toEqual(['n']);

    // The next save goes through as usual.
    await store.mutateLocalNode('n', edit('kept words'));
    expect((await store.searchContent('kept')).map((hit) => hit.nodeId)).toEqual(['n']);
  });

  /** Saves 'n' with `text`, handing the builder's arguments to `given`; a node that is gone is left so. */
  const recordingEdit =
    (text: string, given: unknown[]) =>
    (...args: [LocalNode | null, OutboxOp | null, SyncMeta]): LocalMutation => {
      given.splice(0, given.length, ...args);
      return args[0] === null ? {} : edit(text)(args[0]);
    };
  const separateReads = async () => [
    await store.getNode('n'),
    await store.getOutboxForNode('n'),
    await store.getMeta(),
  ];
  /** Saves `text` into node n and checks the save was one batch, built from exactly what separate reads give. */
  const expectSaveInOneBatch = async (text: string) => {
    const separately = await separateReads();
    const given: unknown[] = [];
    sent = [];
    const saved = await store.mutateLocalNode('n', recordingEdit(text, given));
    expect(sent.map((command) => command.split(' ')[0])).toEqual(['vault_batch']);
    expect(given).toEqual(separately);
    expect(saved).toEqual(await store.getNode('n'));
    return saved;
  };

  it('again over the same node is one batch, built from what the last save read back', async () => {
    await store.upsertLocal(textNote('n', 'first words'));
    await store.setMeta({ userId: 'user-1' });
    await store.mutateLocalNode('n', edit('second words'));
    for (const text of ['third words', 'fourth words']) {
      const saved = await expectSaveInOneBatch(text);
      expect(saved?.contentJson).toBe(JSON.stringify({ text }));
      expect(saved?.localWriteSeq).toBe((await store.getMeta()).localWriteSeq);
    }
    expect((await store.searchContent('fourth')).map((hit) => hit.nodeId)).toEqual(['n']);
    expect(await store.searchContent('third')).toEqual([]);
  });

  const READ_THEN_BATCH = ['vault_query', 'vault_batch'];
  const BATCH = ['vault_batch'];

  it.each<[string, (s: VaultStore) => Promise<unknown>, string | null, string[]]>([
    [
      'a sync that marked its queued entry in conflict',
      (s) => s.applySyncChanges?.([{ changeSeq: 3, type: 'upsert', node: { nodeId: 'n' } }], 0) ?? Promise.resolve(),
      'later words',
      BATCH,
    ],
    [
      'a sync that wrote the same node once its entry was gone',
      async (s) => {
        await s.deleteOutbox('op-n');
        serviceNodes.set('n', textNote('n', 'service words', { contentVersion: 5, label: 'From the service' }));
        await s.applySyncChanges?.([{ changeSeq: 4, type: 'upsert', node: { nodeId: 'n' } }], 0);
      },
      'later words',
      BATCH,
    ],
    [
      'its queued entry sent',
      async (s) => {
        const entry = await s.getOutboxForNode('n');
        if (entry !== null) await s.markOutboxInFlight(entry);
      },
      'later words',
      BATCH,
    ],
    [
      'its queued entry refused as a conflict',
      async (s) => {
        const entry = await s.getOutboxForNode('n');
        const sentEntry = entry === null ? null : await s.markOutboxInFlight(entry);
        if (sentEntry !== null)
          await s.settleOutbox(sentEntry, { kind: 'conflict', conflictKind: 'version', message: 'newer elsewhere' });
      },
      'later words',
      BATCH,
    ],
    [
      'the sync state written, and entries left in flight sent again',
      async (s) => {
        await s.setMeta({ lastSyncStatus: 'syncing' });
        await s.recoverInFlightOutbox();
        await s.setMeta({ lastSyncStatus: 'ok', lastChangeSeq: 9 });
      },
      'later words',
      BATCH,
    ],
    [
      'its queued entry acknowledged',
      async (s) => {
        const entry = await s.getOutboxForNode('n');
        const sentEntry = entry === null ? null : await s.markOutboxInFlight(entry);
        if (sentEntry !== null) await s.settleOutbox(sentEntry, { kind: 'ack', serverVersion: 2 });
      },
      'later words',
      BATCH,
    ],
    [
      'its entry acknowledged, a newer version fetched and kept, then the sync state written',
      async (s) => {
        const entry = await s.getOutboxForNode('n');
        const sentEntry = entry === null ? null : await s.markOutboxInFlight(entry);
        if (sentEntry !== null) await s.settleOutbox(sentEntry, { kind: 'ack', serverVersion: 2 });
        await s.cacheRetrievedNode(textNote('n', 'fetched words', { contentVersion: 3 }));
        await s.setMeta({ lastSyncStatus: 'ok', lastChangeSeq: 9 });
      },
      'later words',
      BATCH,
    ],
    ['a sign-out', (s) => s.wipe(), null, READ_THEN_BATCH],
    [
      'a write the store did not make',
      () => harness.request('run', { sql: "UPDATE nodes SET label = 'Renamed' WHERE node_id = 'n'", values: [] }),
      'later words',
      ['vault_batch', ...READ_THEN_BATCH],
    ],
  ])('after %s ends in the right row, reading again where it must', async (_case, change, text, commands) => {
    await store.upsertLocal(textNote('n', 'first words'));
    await store.setMeta({ userId: 'user-1' });
    await store.mutateLocalNode('n', edit('second words'));
    await change(store);
    const separately = await separateReads();
    const given: unknown[] = [];
    sent = [];

    const saved = await store.mutateLocalNode('n', recordingEdit('later words', given));

    // A write of the store's own made it forget what the last save read back, and the sync's steps read it again
    // after their writes; a sign-out does not. A write the store did not make, the host's guard found, keeping
    // nothing of the batch. Every way, the save was built from what is there now.
    expect(sent.map((command) => command.split(' ')[0])).toEqual(commands);
    expect(given).toEqual(separately);
    const stored = await store.getNode('n');
    expect(saved).toEqual(stored);
    expect(stored?.contentJson ?? null).toBe(text === null ? null : JSON.stringify({ text }));
    if (separately[0] !== null) expect(stored?.label).toBe((separately[0] as LocalNode).label);
    const meta = await store.getMeta();
    expect(await store.getOutboxForNode('n')).toEqual(
      text === null ? null : expect.objectContaining({ status: 'pending', localWriteSeq: meta.localWriteSeq }),
    );
    expect(meta.userId).toBe(text === null ? null : 'user-1');
  });

  it.each<[string, typeof writeBetween, string[], Partial<SyncMeta>]>([
    ['alone', null, ['vault_query', 'vault_batch'], { lastChangeSeq: 40 }],
    [
      'while another write moves the position past it',
      { after: /^SELECT m\.user_id AS meta_user_id/, sql: 'UPDATE sync_meta SET last_change_seq = 50 WHERE id = 1' },
      ['vault_query', 'vault_batch', 'vault_query', 'vault_batch'],
      { lastChangeSeq: 50 },
    ],
  ])(
    'after the sync state written %s is one batch, over the state as written',
    async (_case, between, commands, meta) => {
      await store.setMeta({ userId: 'user-1', lastChangeSeq: 12 });
      await store.upsertLocal(textNote('n', 'first words'));
      await store.mutateLocalNode('n', edit('second words'));
      writeBetween = between;
      sent = [];

      await store.setMeta({ lastSyncStatus: 'ok', lastChangeSeq: 40 });

      // The state is read with the vault's mark and written by a batch guarded by it, which reads back what the next
      // save reads first; a write in between makes it read again, and the position never goes back.
      expect(sent.map((command) => command.split(' ')[0])).toEqual(commands);
      expect(await store.getMeta()).toEqual(
        expect.objectContaining({ userId: 'user-1', lastSyncStatus: 'ok', ...meta }),
      );
      const saved = await expectSaveInOneBatch('later words');
      expect(await store.getMeta()).toEqual(
        expect.objectContaining({ lastSyncStatus: 'ok', ...meta, localWriteSeq: saved?.localWriteSeq }),
      );
    },
  );

  it.each<[string, typeof writeBetween, string[], string]>([
    ['alone', null, ['vault_query', 'vault_batch'], 'in_flight'],
    [
      'while another write marks it in conflict',
      { after: /^SELECT n\.\*/, sql: "UPDATE outbox SET status = 'conflict' WHERE node_id = 'n'" },
      ['vault_query', 'vault_batch', 'vault_query'],
      'conflict',
    ],
  ])(
    'after its entry marked as sent %s is one batch, over the entry as stored',
    async (_case, between, commands, status) => {
      await store.setMeta({ userId: 'user-1' });
      await store.upsertLocal(textNote('n', 'first words'));
      await store.mutateLocalNode('n', edit('second words'));
      const entry = await store.getOutboxForNode('n');
      writeBetween = between;
      sent = [];

      const marked = entry === null ? null : await store.markOutboxInFlight(entry);

      // The entry is read with the vault's mark and written by a batch guarded by it, which reads back what the next
      // save reads first; a write in between makes it read again, and an entry no longer pending is left as it is,
      // the read that found it so being the next save's basis.
      expect(sent.map((command) => command.split(' ')[0])).toEqual(commands);
      const stored = await store.getOutboxForNode('n');
      expect(stored?.status).toBe(status);
      expect(marked).toEqual(status === 'in_flight' ? stored : null);
      await expectSaveInOneBatch('later words');
    },
  );

  const acknowledged: SettleOutcome = {
    kind: 'ack',
    serverVersion: 2,
    serverNode: textNote('n', 'second words', { contentVersion: 2, label: 'From the service' }),
  };
  const refused: SettleOutcome = {
    kind: 'conflict',
    conflictKind: 'version',
    message: 'newer elsewhere',
    remoteContentVersion: 5,
  };
  // A save that lands between the settle's read and its batch: the entry changed since it was sent.
  const savedMeanwhile = {
    after: /^SELECT n\.\*/,
    sql: "UPDATE outbox SET local_write_seq = local_write_seq + 1 WHERE node_id = 'n'",
  };

  it.each<[string, SettleOutcome, typeof writeBetween, string[], Partial<LocalNode>, Partial<OutboxOp> | null]>([
    [
      'acknowledged alone',
      acknowledged,
      null,
      ['vault_query', 'vault_batch'],
      { label: 'From the service', contentVersion: 2 },
      null,
    ],
    [
      'refused as a conflict alone',
      refused,
      null,
      ['vault_query', 'vault_batch'],
      { label: 'Note n', contentVersion: 1 },
      { status: 'conflict', conflictKind: 'version', remoteContentVersion: 5 },
    ],
    [
      'acknowledged while a save changes its entry',
      acknowledged,
      savedMeanwhile,
      ['vault_query', 'vault_batch', 'vault_query', 'vault_batch'],
      { label: 'Note n', contentVersion: 2 },
      { status: 'pending', opType: 'update', baseContentVersion: 2, sentLocalWriteSeq: null },
    ],
    [
      'refused as a conflict while a save changes its entry',
      refused,
      savedMeanwhile,
      ['vault_query', 'vault_batch', 'vault_query', 'vault_batch'],
      { label: 'Note n', contentVersion: 1 },
      { status: 'conflict', conflictKind: 'version', remoteContentVersion: 5 },
    ],
  ])(
    'after its sent entry %s is one batch, over the entry as stored',
    async (_case, outcome, between, commands, node, entry) => {
      await store.setMeta({ userId: 'user-1' });
      await store.upsertLocal(textNote('n', 'first words'));
      await store.mutateLocalNode('n', edit('second words'));
      const queued = await store.getOutboxForNode('n');
      const sentEntry = queued === null ? null : await store.markOutboxInFlight(queued);
      if (sentEntry === null) throw new Error('the entry was not marked as sent');
      writeBetween = between;
      sent = [];

      await store.settleOutbox(sentEntry, outcome);

      // The node and its entry are read with the vault's mark and written by a batch guarded by it, which reads back
      // what the next save reads first; a save in between makes it read again and settle over what that save left.
      expect(sent.map((command) => command.split(' ')[0])).toEqual(commands);
      expect(await store.getNode('n')).toEqual(
        expect.objectContaining({ contentJson: JSON.stringify({ text: 'second words' }), ...node }),
      );
      expect(await store.getOutboxForNode('n')).toEqual(entry === null ? null : expect.objectContaining(entry));
      expect((await store.searchContent('second')).map((hit) => hit.nodeId)).toEqual(['n']);
      await expectSaveInOneBatch('later words');
    },
  );

  /** The node's row of the full-text index: its place in FTS5's content table and its text. */
  const indexRowOf = async (nodeId: string) =>
    rows('SELECT id, c1 AS body FROM nodes_fts_content WHERE c0 = ?', [nodeId]);

  it.each<[string, (row: LocalNode) => LocalNode, string, boolean]>([
    ['a new name over the same text', (row) => ({ ...row, label: 'Renamed' }), 'tail<b>x</b>end', false],
    ['new text', (row) => ({ ...row, contentJson: JSON.stringify({ text: 'fresh words' }) }), 'fresh words', true],
    [
      'the same text read as another type',
      ({ contentSnapshot: _older, ...row }) => ({ ...row, metadata: { type: 'rich_text', schema: 'qm.rich.v1' } }),
      'tailxend',
      true,
    ],
    ['a tombstone', (row) => ({ ...row, deletedLocally: true }), '', true],
  ])(
    'of %s leaves the index with the text it gives, writing it only when it changed',
    async (_case, change, text, rewritten) => {
      await store.upsertLocal(textNote('n', 'tail<b>x</b>end'));
      // A row after it: a row written again takes a place of its own, not the one it had.
      await store.upsertLocal(textNote('other', 'unrelated'));
      // Twice: the second save is built from what the first read back, as the editor's saves are.
      for (let save = 0; save < 2; save += 1) {
        const [before] = await indexRowOf('n');
        await store.mutateLocalNode('n', (row) => ({ node: change(row ?? textNote('n', '')) }));
        const after = await indexRowOf('n');

        expect(after.map((row) => row['body'])).toEqual(text === '' ? [] : [text]);
        if (after[0] !== undefined && before !== undefined)
          expect(after[0]['id'] === before['id']).toBe(!rewritten || save > 0);
      }
      const words = text.split(/\W+/).filter((word) => word !== '');
      for (const word of words) expect((await store.searchContent(word)).map((hit) => hit.nodeId)).toEqual(['n']);
    },
  );

  it('with an import receipt seen before writes nothing', async () => {
    await store.applyLocalMutation({ node: textNote('n', 'imported'), importReceipt: 'receipt-1' });
    const seq = (await store.getMeta()).localWriteSeq;
    sent = [];
    expect(await store.applyLocalMutation({ node: textNote('n', 'again'), importReceipt: 'receipt-1' })).toBe(seq);
    expect(sent.filter((command) => !command.startsWith('vault_query'))).toEqual([]);
    expect((await store.getNode('n'))?.contentJson).toBe(JSON.stringify({ text: 'imported' }));
  });
});

describe('reads of every node row', () => {
  // Positions repeat and a third of the labels are the same, so the order falls to the order of writing; every
  // eleventh row is a tombstone.
  const rowsOf = (count: number) =>
    Array.from({ length: count }, (_, index) =>
      textNote(`n${String(index).padStart(5, '0')}`, `body ${index}`, {
        position: index % 7,
        label: index % 3 === 0 ? 'Same' : `Label ${count - index}`,
        deletedLocally: index % 11 === 5,
      }),
    );
  const byPositionLabelThenWriting = (a: LocalNode, b: LocalNode) =>
    a.position - b.position || (a.label < b.label ? -1 : a.label > b.label ? 1 : 0) || (a.nodeId < b.nodeId ? -1 : 1);

  // Values a compact reply could get wrong: escapes, characters outside the basic plane, empty and missing values,
  // the largest safe integers, a share's every field.
  it("give the tree's rows value for value as a read of whole rows does", async () => {
    const nodes = [
      noteNode('quoted', { label: 'say "hi" \\ back\nslash\t\u0001 \u2028 end', position: -3 }),
      noteNode('emoji', {
        label: 'Été 😀 \uffff',
        parentNodeId: 'quoted',
        metadata: { type: 'todo', nested: { list: [1, 'two', null, { deep: '"x"' }] }, word: '😀' },
        attachmentCount: 7,
      }),
      noteNode('empty', { label: '', serverUpdatedAt: '', createdAt: '', attachmentCount: 0, position: 2 }),
      noteNode('large', { label: 'large', localWriteSeq: 2 ** 53 - 1, contentVersion: 2 ** 53 - 1, position: 2 }),
      noteNode('shared', {
        label: 'shared',
        ownerUserId: 'owner-2',
        shareId: 'share-1',
        sharerUserId: 'owner-2',
        sharerUsername: "o'neil",
        sharerFirstName: 'Zoë',
        sharerLastName: '',
        permission: 'edit',
        shareCreatedAt: '2024-05-01T10:00:00.000Z',
        shareStatus: 'accepted',
      }),
      noteNode('gone', { label: 'gone', deletedLocally: true }),
    ];
    await store.replaceAll(nodes);

    const whole = await store.listNodes();
    expect(whole.map((node) => node.nodeId)).toEqual(['quoted', 'shared', 'emoji', 'empty', 'large']);
    expect(await store.listTreeNodes()).toEqual(whole);
  });

  // JavaScript compares text by UTF-16 code units, the engine by its bytes: they disagree where a character beyond
  // U+FFFF meets one from U+E000 to U+FFFF.
  it('give the rows in the order the engine sorts them: positions by value, names by their bytes', async () => {
    const labels = ['b', 'B', 'a', '', 'é', 'e\u0301', '\uffff', '\ue000', '😀', '\ud7ff', '𝄞x', 'ab', 'a b', 'Same'];
    const positions = [0, -1, 2, 1.5, 2 ** 40];
    const nodes = labels.flatMap((label, i) =>
      positions.map((position, j) => noteNode(`n${String((i * 7 + j * 3) % 71)}-${i}-${j}`, { label, position })),
    );
    // Written out of order, twice the same name and position, so that the order of writing decides.
    await store.replaceAll([
      ...nodes.slice(30),
      ...nodes.slice(0, 30),
      noteNode('twin', { label: 'Same', position: 0 }),
    ]);

    const engine = decodeRows(
      await harness.api.invoke('vault_query', {
        handle: storeHandle,
        sql: 'SELECT node_id FROM nodes WHERE deleted_locally = 0 ORDER BY position, label, rowid',
        values: [],
      }),
    ).map((row) => row['node_id']);
    expect(engine).toHaveLength(nodes.length + 1);
    expect((await store.listTreeNodes()).map((node) => node.nodeId)).toEqual(engine);
  });

  // Every eleventh row a tombstone: 2,750 rows hold 2,500 live ones (the tree's whole first reply), 2,800 a few more.
  it.each([0, 1, 1100, 2200, 2345, 2750, 2800])(
    'give each of %i rows once, in order, in replies of at most 2,500 compact or 1,000 full rows, inside one transaction',
    async (count) => {
      const nodes = rowsOf(count);
      await store.replaceAll(nodes);
      sent = [];
      mostRowsInAReply = { rows: 0, compact: 0 };
      const live = nodes.filter((node) => !node.deletedLocally).sort(byPositionLabelThenWriting);
      expect((await store.listTreeNodes()).map((node) => node.nodeId)).toEqual(live.map((node) => node.nodeId));
      const all = await store.listAllIncludingTombstones();
      expect(all.map((node) => [node.nodeId, node.deletedLocally, node.contentJson])).toEqual(
        nodes.map((node) => [node.nodeId, node.deletedLocally, node.deletedLocally ? null : node.contentJson]),
      );
      expect(mostRowsInAReply.compact).toBeLessThanOrEqual(2500);
      expect(mostRowsInAReply.rows).toBeLessThanOrEqual(1000);
      expect(sent.filter((command) => /^vault_execute (BEGIN|COMMIT)$/.test(command))).toEqual([
        'vault_execute BEGIN',
        'vault_execute COMMIT',
        'vault_execute BEGIN',
        'vault_execute COMMIT',
      ]);
    },
  );
});

describe('keeping a fetched node', () => {
  // What opening a note not kept here costs: one read, then at most one batch (which answers the change count that
  // tells a write leaving the tree's row as it was).
  it.each<[string, (s: VaultStore) => Promise<unknown>, Partial<LocalNode>, string | null, string[]]>([
    ['a newer version', async () => undefined, { contentVersion: 2 }, 'fetched words', ['vault_query', 'vault_batch']],
    [
      'the same row with its body',
      async () => undefined,
      { cachedAt: '2026-03-01T08:00:00.000Z' },
      'fetched words',
      ['vault_query', 'vault_batch'],
    ],
    [
      'a node with an entry in the outbox',
      (s) => s.putOutbox(pendingUpdate('n')),
      { contentVersion: 2 },
      'first words',
      ['vault_query'],
    ],
    [
      'an older version than the stored one',
      (s) => s.upsertLocal(textNote('n', 'first words', { contentVersion: 3 })),
      { contentVersion: 2 },
      'first words',
      ['vault_query'],
    ],
    [
      'a node removed here',
      (s) => s.mutateLocalNode('n', (row) => ({ node: { ...(row ?? textNote('n', '')), deletedLocally: true } })),
      { contentVersion: 2 },
      null,
      ['vault_query'],
    ],
  ])('over %s answers the stored node', async (_case, prepare, fields, text, commands) => {
    await store.upsertLocal(textNote('n', 'first words'));
    await prepare(store);
    sent = [];

    const kept = await store.cacheRetrievedNode(textNote('n', 'fetched words', fields));

    expect(sent.map((command) => command.split(' ')[0])).toEqual(commands);
    expect(kept).toEqual(await store.getNode('n'));
    expect(kept === null ? null : JSON.parse(kept.contentJson ?? 'null').text).toBe(text);
    expect((await store.searchContent('fetched')).length).toBe(text === 'fetched words' ? 1 : 0);
  });

  it('is the one write sent as refetchable: a stored node, a save and the sync state stay durable', async () => {
    const writes: [string, (s: VaultStore) => Promise<unknown>, string[]][] = [
      // A transaction of its own: no batch, and its commit syncs.
      ['a stored node', (s) => s.upsertLocal(textNote('n', 'first words')), []],
      [
        'a fetched body',
        (s) => s.cacheRetrievedNode(textNote('n', 'fetched words', { contentVersion: 2 })),
        ['refetchable'],
      ],
      [
        'a save',
        (s) => s.mutateLocalNode('n', (row) => ({ node: { ...(row ?? textNote('n', '')), label: 'Saved' } })),
        ['durable'],
      ],
      ['the sync state', (s) => s.setMeta({ lastSyncStatus: 'ok', lastChangeSeq: 9 }), ['durable']],
      ['a fetched node not stored before', (s) => s.cacheRetrievedNode(textNote('m', 'other words')), ['refetchable']],
    ];
    for (const [name, write, kinds] of writes) {
      batchKinds = [];
      await write(store);
      expect({ name, kinds: batchKinds }).toEqual({ name, kinds });
    }
    // The host kept each as it answered, the refetchable ones with the rest.
    expect(JSON.parse((await store.getNode('n'))?.contentJson ?? 'null').text).toBe('fetched words');
    expect((await store.getNode('n'))?.label).toBe('Saved');
    expect(JSON.parse((await store.getNode('m'))?.contentJson ?? 'null').text).toBe('other words');
    expect((await store.getMeta()).lastChangeSeq).toBe(9);
  });

  it('reads again when the vault changes between its read and its write, and never writes over the change', async () => {
    await store.upsertLocal(textNote('n', 'first words'));
    // A newer version of the node kept meanwhile (a sync, a save) by another writer.
    writeBetween = { after: /AS queued/, sql: "UPDATE nodes SET content_version = 3 WHERE node_id = 'n'" };
    sent = [];

    const kept = await store.cacheRetrievedNode(textNote('n', 'fetched words'));

    // The read, the batch the host refused as stale, the read again; nothing left to write.
    expect(sent.map((command) => command.split(' ')[0])).toEqual(['vault_query', 'vault_batch', 'vault_query']);
    expect(kept).toEqual(await store.getNode('n'));
    expect(kept?.contentVersion).toBe(3);
    expect(JSON.parse(kept?.contentJson ?? 'null').text).toBe('first words');
    expect(await store.searchContent('fetched')).toEqual([]);
  });
});

describe('the change mark', () => {
  it('stays over reads, moves with a save, and costs one query', async () => {
    await store.upsertLocal(textNote('n', 'first words'));
    const first = await store.changeMark();
    expect(first).not.toBeNull();
    await store.listTreeNodes();
    await store.getNode('n');
    await store.searchContent('first');
    sent = [];
    expect(await store.changeMark()).toBe(first);
    expect(sent).toHaveLength(1);

    await store.mutateLocalNode('n', (row) => ({ node: { ...(row ?? textNote('n', '')), label: 'renamed' } }));
    expect(await store.changeMark()).not.toBe(first);
  });

  // The stored note has a count of attachments and a share's status, which only the tree's entries carry.
  const fetched = (fields: Partial<LocalNode> = {}) =>
    textNote('n', 'fetched words', { cachedAt: '2026-03-01T08:00:00.000Z', ...fields });
  it.each<[string, boolean, (s: VaultStore) => Promise<unknown>]>([
    ['a fetched body kept under the same row', false, (s) => s.cacheRetrievedNode(fetched())],
    ['a fetched node with a new name', true, (s) => s.cacheRetrievedNode(fetched({ label: 'Renamed' }))],
    ['a fetched node of a newer version', true, (s) => s.cacheRetrievedNode(fetched({ contentVersion: 2 }))],
    ['a fetched node that was not stored', true, (s) => s.cacheRetrievedNode(textNote('m', 'new'))],
    ['the sync status and position', false, (s) => s.setMeta({ lastSyncStatus: 'ok', lastChangeSeq: 40 })],
    ["the vault's user", true, (s) => s.setMeta({ userId: 'user-2' })],
    [
      'a save after a quiet write',
      true,
      async (s) => {
        await s.cacheRetrievedNode(fetched());
        await s.mutateLocalNode('n', (row) => ({ node: { ...(row ?? fetched()), label: 'Saved' } }));
      },
    ],
  ])('%s moves the mark: %s', async (_case, moves, write) => {
    await store.setMeta({ userId: 'user-1' });
    await store.upsertLocal(textNote('n', 'first words', { attachmentCount: 2, shareStatus: 'accepted' }));
    const before = await store.changeMark();

    await write(store);

    expect((await store.changeMark()) !== before).toBe(moves);
  });
});

describe('withTransaction', () => {
  it('opens one transaction for nested work and rolls all of it back when an inner error escapes', async () => {
    await vault.close();
    const handle = String(await api.invoke('vault_open', {}));
    const connection = new VaultConnection(api.invoke, handle);
    await connection.execute('CREATE TABLE t (x INTEGER)');
    sent = [];
    expect(rolledBackTransactions(connection)).toBe(0);

    const failing = withTransaction(connection, async () => {
      await connection.run('INSERT INTO t VALUES (1)');
      await withTransaction(connection, async () => {
        await connection.run('INSERT INTO t VALUES (2)');
        throw new Error('inner failure');
      });
    });
    await expect(failing).rejects.toThrow('inner failure');
    await withTransaction(connection, () =>
      withTransaction(connection, () => connection.run('INSERT INTO t VALUES (3)')),
    );

    expect(await connection.query('SELECT x FROM t')).toEqual([{ x: 3 }]);
    // Counted once for the whole: the change mark moves with it, so rows read inside are read again.
    expect(rolledBackTransactions(connection)).toBe(1);
    expect(sent.filter((command) => /^vault_execute (BEGIN|COMMIT|ROLLBACK)$/.test(command))).toEqual([
      'vault_execute BEGIN',
      'vault_execute ROLLBACK',
      'vault_execute BEGIN',
      'vault_execute COMMIT',
    ]);
    await connection.close();
  });
});
