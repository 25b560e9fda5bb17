// @vitest-environment node
// Store behaviour both stores must share: the SQL store on a real encrypted vault (the native harness) and the
// in-memory store used while no vault is open.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';

import { MemoryVaultStore } from './memory-store';
import { NativeVault } from './native-vault';
import type { CachedAttachment, LocalNode } from './records';
import { OfflineError } from './runtime';
import type { StoreLimits, SyncMerges, VaultStore } from './store';
import { bytesOf, type HarnessVault, noteNode, pendingUpdate, startVaultHarness, textNote } from './testing';

let harness: HarnessVault;
beforeAll(async () => {
  harness = await startVaultHarness();
});
afterAll(async () => {
  await harness?.stop();
});

/** Service nodes of the baseline tests, by the object handed to the store. */
const serviceNodes = new Map<unknown, LocalNode>();

/** A baseline merge of the simplest kind: local rows with queued changes stay, the service's rows replace the rest. */
const baselineMerges: SyncMerges = {
  mergeRemoteChanges: () => {
    throw new Error('not used here');
  },
  mergeBaseline: ({ localRows, serverNodes, dirtyIds }) => [
    ...localRows.filter((row) => dirtyIds.has(row.nodeId)),
    ...serverNodes.flatMap((node) => serviceNodes.get(node) ?? []).filter((node) => !dirtyIds.has(node.nodeId)),
  ],
};

interface OpenedStore {
  readonly store: VaultStore;
  readonly dispose: () => Promise<void>;
}

const STORES: readonly [string, (limits: Partial<StoreLimits>) => Promise<OpenedStore>][] = [
  [
    'SQL store',
    async (limits) => {
      const vault = new NativeVault(harness.api, { ...limits, merges: baselineMerges });
      return { store: await vault.open(), dispose: () => vault.discard() };
    },
  ],
  [
    'in-memory store',
    async (limits) => ({
      store: MemoryVaultStore({ ...limits, merges: baselineMerges }),
      dispose: async () => undefined,
    }),
  ],
];

const SHARE_FIELDS_UNSET = {
  shareId: null,
  sharerUserId: null,
  sharerUsername: null,
  sharerFirstName: null,
  sharerLastName: null,
  permission: null,
  shareCreatedAt: null,
  shareStatus: null,
};

function attachment(id: string, byteCount: number, lastAccessedAt: string, fields: Partial<CachedAttachment> = {}) {
  return {
    attachmentId: id,
    nodeId: 'g',
    filename: `${id}.png`,
    mimeType: 'image/png',
    size: byteCount,
    bytes: bytesOf(byteCount, id.length),
    cachedAt: lastAccessedAt,
    lastAccessedAt,
    ...fields,
  };
}

describe.each(STORES)('%s', (_name, openStore) => {
  let opened: OpenedStore | null = null;
  let store: VaultStore;
  const open = async (limits: Partial<StoreLimits> = {}): Promise<VaultStore> => {
    await opened?.dispose();
    opened = await openStore(limits);
    return opened.store;
  };

  beforeEach(async () => {
    store = await open();
  });
  afterEach(async () => {
    await opened?.dispose();
    opened = null;
  });

  it('keeps nodes with their content and reads live ones back in tree order', async () => {
    const shared = textNote('s', 'shared text', {
      label: "Robert'); DROP TABLE nodes; --",
      position: 1,
      shareId: 'share-1',
      sharerUserId: 'u2',
      sharerUsername: 'bob',
      sharerFirstName: 'Bob',
      sharerLastName: 'B',
      permission: 'edit',
      shareCreatedAt: '2024-01-01T00:00:00.000Z',
      shareStatus: 'accepted',
      attachmentCount: 3,
    });
    await store.upsertLocal(shared);
    await store.upsertLocal(noteNode('b', { label: 'B', position: 0 }));
    await store.upsertLocal(noteNode('a', { label: 'A', position: 0, deletedLocally: true }));

    expect(await store.getNode('s')).toEqual(shared);
    expect(await store.getNode('a')).toEqual({ ...noteNode('a', { label: 'A' }), ...SHARE_FIELDS_UNSET });
    expect((await store.listTreeNodes()).map((node) => [node.nodeId, node.contentJson])).toEqual([
      ['a', null],
      ['b', null],
      ['s', null],
    ]);
    expect((await store.listNodes()).map((node) => node.contentJson)).toEqual([null, null, shared.contentJson]);
  });

  it('hides tombstones from reads but keeps their rows', async () => {
    await store.upsertLocal(textNote('n', 'gone soon'));
    await store.tombstone('n', 5);
    await store.tombstone('never-seen', 6);

    expect(await store.getNode('n')).toBeNull();
    expect(await store.listTreeNodes()).toEqual([]);
    const rows = new Map((await store.listAllIncludingTombstones()).map((node) => [node.nodeId, node]));
    expect(rows.get('n')).toMatchObject({ deletedLocally: true, localWriteSeq: 5, contentJson: null });
    expect(rows.get('never-seen')).toMatchObject({
      deletedLocally: true,
      localWriteSeq: 6,
      contentVersion: 0,
      metadata: { type: 'folder', schema: 'qm.folder.v1' },
    });
    expect(await store.searchContent('gone')).toEqual([]);
  });

  it('marks content that belongs to an older state of its node', async () => {
    const snapshot = { label: 'Old label', metadata: { type: 'plain_text' }, contentVersion: 3 };
    await store.upsertLocal(textNote('n', 'old words', { contentVersion: 4, contentSnapshot: snapshot }));
    await store.upsertLocal(textNote('current', 'new words', { contentVersion: 4 }));

    expect((await store.getNode('n'))?.contentSnapshot).toEqual(snapshot);
    expect((await store.getNode('current'))?.contentSnapshot).toBeUndefined();
  });

  it('raises the write counter once per mutation and records an import receipt only once', async () => {
    const first = await store.applyLocalMutation({
      importReceipt: 'capture-1',
      node: noteNode('n1'),
      outbox: pendingUpdate('n1'),
    });
    const repeated = await store.applyLocalMutation({ importReceipt: 'capture-1', node: noteNode('n2') });
    const receiptOnly = await store.applyLocalMutation({ importReceipt: 'capture-2' });

    expect([first, repeated, receiptOnly]).toEqual([1, 1, 2]);
    expect((await store.getNode('n1'))?.localWriteSeq).toBe(1);
    expect((await store.getOutboxForNode('n1'))?.localWriteSeq).toBe(1);
    expect(await store.getNode('n2')).toBeNull();
    expect(await store.hasImportReceipt('capture-1')).toBe(true);
    expect((await store.getMeta()).localWriteSeq).toBe(2);
  });

  it('removes a node with everything that hangs on it', async () => {
    await store.upsertLocal(textNote('g', 'gallery words'));
    await store.applyLocalMutation({ outbox: pendingUpdate('g') });
    await store.commitFavorite('g', true);
    await store.queueFavorite('g', false);
    await store.recordVisit('g', '2024-05-02T00:00:00.000Z');
    await store.putCachedAttachment(attachment('att', 10, '2024-05-02T00:00:00.000Z'));
    await store.putGalleryThumbnail({
      attachmentId: 'thumb',
      nodeId: 'g',
      mediaKind: 'image',
      mimeType: 'image/png',
      bytes: bytesOf(10),
      cachedAt: '2024-05-02T00:00:00.000Z',
      lastAccessedAt: '2024-05-02T00:00:00.000Z',
    });

    await store.applyLocalMutation({ removeNodeId: 'g' });

    expect(await store.listAllIncludingTombstones()).toEqual([]);
    expect(await store.hasUnresolvedOutbox()).toBe(false);
    expect(await store.listFavoriteIds()).toEqual([]);
    expect(await store.listFavoriteQueue()).toEqual([]);
    expect(await store.listRecentVisits()).toEqual([]);
    expect(await store.getCachedAttachmentStats()).toEqual({ attachmentCount: 0, fileCount: 0, bytes: 0 });
    expect(await store.getGalleryThumbnailCacheStats()).toEqual({ thumbnailCount: 0, bytes: 0 });
    expect(await store.searchContent('gallery')).toEqual([]);
  });

  it.each<[string, (store: VaultStore) => Promise<unknown>]>([
    ['a node alone', async () => undefined],
    ['a node with a queued change', (s) => s.applyLocalMutation({ outbox: pendingUpdate('n') })],
    [
      'a tombstone with its queued deletion',
      async (s) => {
        await s.tombstone('n', 9);
        await s.putOutbox(pendingUpdate('n', { opType: 'delete' }));
      },
    ],
    ['no node at all', (s) => s.wipe()],
  ])('reads %s with its outbox entry as the two reads would', async (_case, prepare) => {
    await store.upsertLocal(textNote('n', 'local words', { localWriteSeq: 3 }));
    await prepare(store);

    const both = await store.getNodeAndOutbox('n');

    expect(both).toEqual({ node: await store.getNode('n'), outbox: await store.getOutboxForNode('n') });
  });

  it.each<[string, (store: VaultStore) => Promise<void>, number, boolean]>([
    [
      'a queued change of the node',
      (s) => s.applyLocalMutation({ outbox: pendingUpdate('n') }).then(() => undefined),
      2,
      true,
    ],
    ['a newer local version', async () => undefined, 5, true],
    ['a local tombstone', (s) => s.tombstone('n', 9), 2, false],
    ['nothing that must win', async () => undefined, 1, false],
  ])('keeps the local node over a fetched one when it has %s', async (_case, prepare, localVersion, keepsLocal) => {
    await store.upsertLocal(textNote('n', 'local words', { contentVersion: localVersion, localWriteSeq: 7 }));
    await prepare(store);
    const fetched = textNote('n', 'fetched words', { contentVersion: 2 });
    const before = await store.getNode('n');

    const result = await store.cacheRetrievedNode(fetched);

    if (keepsLocal) expect(result).toEqual(before);
    else if (before === null) expect(result).toBeNull();
    else expect(result).toMatchObject({ contentJson: fetched.contentJson, contentVersion: 2, localWriteSeq: 7 });
  });

  it.each<[string, Partial<LocalNode>, Partial<LocalNode>]>([
    ['keeps what only the tree tells when the fetched node', {}, { attachmentCount: 2, shareStatus: 'accepted' }],
    [
      'takes what the fetched node',
      { attachmentCount: 5, shareStatus: 'revoked' },
      { attachmentCount: 5, shareStatus: 'revoked' },
    ],
  ])('%s carries (attachment count, share status)', async (_case, carried, expected) => {
    await store.upsertLocal(textNote('n', 'tree words', { attachmentCount: 2, shareStatus: 'accepted' }));

    const result = await store.cacheRetrievedNode(textNote('n', 'fetched words', carried));

    expect(result).toMatchObject({ contentJson: JSON.stringify({ text: 'fetched words' }), ...expected });
    expect(await store.getNode('n')).toEqual(result);
  });

  it('never lowers the change sequence, though a patch may clear it', async () => {
    await store.setMeta({ userId: 'user-1', lastChangeSeq: 50 });
    await store.setMeta({ lastChangeSeq: 40, lastSyncStatus: 'ok' });
    expect(await store.getMeta()).toEqual({
      userId: 'user-1',
      schemaVersion: 9,
      localWriteSeq: 0,
      lastFullSyncAt: null,
      lastSyncStatus: 'ok',
      lastChangeSeq: 50,
    });
    await store.setMeta({ lastChangeSeq: null });
    expect((await store.getMeta()).lastChangeSeq).toBeNull();
  });

  it('keeps one favourite wish per node and drops it only once committed as wished', async () => {
    await store.queueFavorite('a', true);
    await store.queueFavorite('a', false);
    expect(await store.listFavoriteQueue()).toEqual([{ nodeId: 'a', desired: false }]);

    await store.commitFavorite('a', true);
    expect(await store.listFavoriteQueue()).toEqual([{ nodeId: 'a', desired: false }]);
    await store.commitFavorite('a', false);
    expect(await store.listFavoriteQueue()).toEqual([]);
    expect(await store.listFavoriteIds()).toEqual([]);

    await store.replaceFavorites([
      { nodeId: 'old', favoritedAt: '2024-01-01T00:00:00.000Z' },
      { nodeId: 'new', favoritedAt: '2024-03-01T00:00:00.000Z' },
    ]);
    expect(await store.listFavoriteIds()).toEqual(['new', 'old']);
  });

  it('keeps visits still to be reported when the list is replaced', async () => {
    await store.recordVisit('a', '2024-05-01T00:00:00.000Z');
    await store.recordVisit('b', '2024-05-02T00:00:00.000Z');
    await store.replaceRecentVisits([
      { nodeId: 'a', accessedAt: '2024-06-01T00:00:00.000Z' },
      { nodeId: 'c', accessedAt: '2024-04-01T00:00:00.000Z' },
    ]);
    expect(await store.listRecentVisits()).toEqual([
      { nodeId: 'b', accessedAt: '2024-05-02T00:00:00.000Z' },
      { nodeId: 'a', accessedAt: '2024-05-01T00:00:00.000Z' },
      { nodeId: 'c', accessedAt: '2024-04-01T00:00:00.000Z' },
    ]);

    await store.clearPendingVisit('a', '2024-06-01T00:00:00.000Z');
    await store.clearPendingVisit('b', '2024-05-02T00:00:00.000Z');
    expect(await store.listPendingVisits()).toEqual([{ nodeId: 'a', accessedAt: '2024-05-01T00:00:00.000Z' }]);
  });

  it('marks an entry as sent and rebases it when local writes arrived before the answer', async () => {
    const create = pendingUpdate('n', { opType: 'create', baseContentVersion: null });
    await store.applyLocalMutation({ node: textNote('n', 'first', { contentVersion: 0 }), outbox: create });
    const queued = await store.getOutboxForNode('n');
    if (queued === null) throw new Error('no entry');
    const sent = await store.markOutboxInFlight(queued);
    expect(sent).toMatchObject({ status: 'in_flight', sentLocalWriteSeq: 1, sentOpType: 'create' });
    if (sent === null) throw new Error('not sent');
    expect(await store.markOutboxInFlight(queued)).toBeNull();

    await store.applyLocalMutation({
      node: textNote('n', 'second'),
      outbox: { ...sent, payload: { label: 'second' } },
    });
    await store.settleOutbox(sent, { kind: 'ack', serverVersion: 1 });

    // The service now has the node, so what is left to send is an update on the acknowledged version.
    expect(await store.getOutboxForNode('n')).toMatchObject({
      opType: 'update',
      status: 'pending',
      baseContentVersion: 1,
      localWriteSeq: 2,
      payload: { label: 'second' },
      sentLocalWriteSeq: null,
      sentPayload: null,
    });
    expect(await store.getNode('n')).toMatchObject({
      contentVersion: 1,
      contentJson: JSON.stringify({ text: 'second' }),
    });
  });

  it('settles an acknowledged create with the service node and ignores a stale answer', async () => {
    const create = pendingUpdate('n', { opType: 'create', baseContentVersion: null });
    await store.applyLocalMutation({ node: textNote('n', 'draft', { contentVersion: 0 }), outbox: create });
    const sent = await store.markOutboxInFlight({ ...create, localWriteSeq: 1 });
    if (sent === null) throw new Error('not sent');

    await store.settleOutbox({ ...sent, opId: 'other' }, { kind: 'ack', serverVersion: 9 });
    expect(await store.hasUnresolvedOutbox()).toBe(true);

    await store.settleOutbox(sent, { kind: 'ack', serverVersion: 1, serverNode: textNote('n', 'from service') });
    expect(await store.hasUnresolvedOutbox()).toBe(false);
    expect(await store.getNode('n')).toMatchObject({
      contentVersion: 1,
      localWriteSeq: 1,
      contentJson: JSON.stringify({ text: 'from service' }),
    });
  });

  it('records a refusal as a conflict and brings interrupted entries back to pending', async () => {
    await store.applyLocalMutation({ outbox: pendingUpdate('a') });
    await store.applyLocalMutation({ outbox: pendingUpdate('b') });
    const sentA = await store.markOutboxInFlight({ ...pendingUpdate('a'), localWriteSeq: 1 });
    await store.markOutboxInFlight({ ...pendingUpdate('b'), localWriteSeq: 2 });
    if (sentA === null) throw new Error('not sent');
    await store.settleOutbox(sentA, { kind: 'conflict', conflictKind: 'access', message: 'Forbidden' });
    await store.recoverInFlightOutbox();

    expect((await store.listOutbox()).map((op) => [op.nodeId, op.status, op.conflictKind, op.error])).toEqual([
      ['a', 'conflict', 'access', 'Forbidden'],
      ['b', 'pending', null, null],
    ]);
  });

  it('clears downloaded content except that of nodes with queued changes, and reports what it held', async () => {
    await store.upsertLocal(textNote('a', 'alpha words'));
    await store.upsertLocal(textNote('b', 'bravo words'));
    await store.upsertLocal(textNote('c', 'charlie words'));
    await store.applyLocalMutation({ outbox: pendingUpdate('b') });
    const before = await store.getDownloadedContentStats();

    const cleared = await store.clearDownloadedContent();

    expect(cleared).toEqual(before);
    expect(cleared.nodeCount).toBe(2);
    expect(cleared.bytes).toBeGreaterThanOrEqual(2 * JSON.stringify({ text: 'alpha words' }).length);
    expect(await store.getDownloadedContentStats()).toEqual({ nodeCount: 0, bytes: 0 });
    expect((await store.listNodes()).map((node) => [node.nodeId, node.contentJson !== null])).toEqual([
      ['a', false],
      ['b', true],
      ['c', false],
    ]);
    expect((await store.searchContent('words')).map((hit) => hit.nodeId)).toEqual(['b']);
  });

  it('leaves nothing behind after a wipe', async () => {
    await store.applyLocalMutation({ importReceipt: 'r', node: textNote('n', 'words'), outbox: pendingUpdate('n') });
    await store.setMeta({ userId: 'user-1', lastChangeSeq: 5, lastSyncStatus: 'ok' });
    await store.recordVisit('n', '2024-05-01T00:00:00.000Z');
    await store.putCachedAttachment(attachment('att', 10, '2024-05-01T00:00:00.000Z', { nodeId: 'n' }));

    await store.wipe();

    expect(await store.getMeta()).toEqual({
      userId: null,
      schemaVersion: 9,
      localWriteSeq: 0,
      lastFullSyncAt: null,
      lastSyncStatus: null,
      lastChangeSeq: null,
    });
    expect(await store.listAllIncludingTombstones()).toEqual([]);
    expect(await store.listOutbox()).toEqual([]);
    expect(await store.hasImportReceipt('r')).toBe(false);
    expect(await store.listRecentVisits()).toEqual([]);
    expect(await store.getCachedAttachmentStats()).toEqual({ attachmentCount: 0, fileCount: 0, bytes: 0 });
    expect(await store.searchContent('words')).toEqual([]);
  });

  it('finds words without their accents, every word of the query, by prefix', async () => {
    await store.upsertLocal(textNote('both', 'Été au lac, photos 2024-07'));
    await store.upsertLocal(textNote('accent-only', 'Un été pluvieux'));
    await store.upsertLocal(textNote('folder', 'été 2024', { metadata: { type: 'folder' } }));
    const sixteen = Array.from({ length: 16 }, (_, i) => `word${i}`);
    await store.upsertLocal(textNote('long', sixteen.join(' ')));

    expect((await store.searchContent('été 2024!')).map((hit) => hit.nodeId)).toEqual(['both']);
    expect((await store.searchContent('ETE')).map((hit) => hit.nodeId).sort()).toEqual(['accent-only', 'both']);
    expect(await store.searchContent('?! …')).toEqual([]);
    const twenty = [...sixteen, 'absent1', 'absent2', 'absent3', 'absent4'].join(' ');
    expect((await store.searchContent(twenty)).map((hit) => hit.nodeId)).toEqual(['long']);
    const [hit] = await store.searchContent('lac');
    expect(hit?.snippet).toContain('\u0002lac\u0003');
  });

  it('evicts the least recently read attachment bytes until the cache fits, keeping their metadata', async () => {
    store = await open({ maxAttachmentCacheBytes: 100, maxAttachmentCacheEntryBytes: 80 });
    await store.putCachedAttachment(attachment('small-old', 20, '2024-01-01T00:00:00.000Z'));
    await store.putCachedAttachment(attachment('mid', 40, '2024-01-02T00:00:00.000Z'));
    await store.putCachedAttachment(attachment('read-later', 30, '2024-01-03T00:00:00.000Z'));
    await store.getCachedAttachment('g', 'small-old');
    // 20 (just read) + 70 (new) fit; 30 and 40 do not, however the older 20 survives.
    await store.putCachedAttachment(attachment('big-new', 70, '2024-01-04T00:00:00.000Z'));

    const entries = await store.listCachedAttachments('g');
    expect(entries.map((entry) => [entry.attachmentId, entry.hasBytes, entry.byteCount])).toEqual([
      ['big-new', true, 70],
      ['mid', false, 0],
      ['read-later', false, 0],
      ['small-old', true, 20],
    ]);
    expect(await store.getCachedAttachmentStats()).toEqual({ attachmentCount: 4, fileCount: 2, bytes: 90 });
    expect((await store.getCachedAttachment('g', 'small-old'))?.bytes).toEqual(bytesOf(20, 'small-old'.length));
    expect((await store.getCachedAttachment('g', 'mid'))?.bytes).toBeUndefined();
  });

  it('drops the least recently used thumbnails beyond the limit and refuses unfit ones', async () => {
    store = await open({ maxThumbnailCacheBytes: 100 });
    const thumbnail = (id: string, size: number, at: string, mimeType = 'image/jpeg') => ({
      attachmentId: id,
      nodeId: 'g',
      mediaKind: 'image' as const,
      mimeType,
      bytes: bytesOf(size),
      cachedAt: at,
      lastAccessedAt: at,
    });
    await store.putGalleryThumbnail(thumbnail('old', 60, '2024-01-01T00:00:00.000Z'));
    await store.putGalleryThumbnail(thumbnail('new', 60, '2024-01-02T00:00:00.000Z'));
    expect(await store.getGalleryThumbnail('g', 'old')).toBeNull();
    const kept = await store.getGalleryThumbnail('g', 'new');
    expect(kept?.bytes).toEqual(bytesOf(60));
    expect(kept?.lastAccessedAt).not.toBe('2024-01-02T00:00:00.000Z');

    for (const unfit of [
      thumbnail('new', 2 * 1024 * 1024 + 1, '2024-01-03T00:00:00.000Z'),
      thumbnail('new', 10, '2024-01-03T00:00:00.000Z', 'video/mp4'),
      thumbnail('new', 0, '2024-01-03T00:00:00.000Z'),
    ]) {
      await store.putGalleryThumbnail(thumbnail('new', 10, '2024-01-03T00:00:00.000Z'));
      await store.putGalleryThumbnail(unfit);
      expect(await store.getGalleryThumbnail('g', 'new')).toBeNull();
    }
  });

  it('replaces attachment metadata, keeping the bytes of entries that stay', async () => {
    await store.putCachedAttachment(attachment('stays', 10, '2024-01-01T00:00:00.000Z'));
    await store.putCachedAttachment(attachment('goes', 10, '2024-01-01T00:00:00.000Z'));
    const at = '2024-02-01T00:00:00.000Z';
    await store.replaceCachedAttachmentMetadata('g', [
      {
        attachmentId: 'stays',
        filename: 'Renamed.png',
        mimeType: 'image/png',
        size: 10,
        cachedAt: at,
        lastAccessedAt: at,
      },
      { attachmentId: 'new', filename: 'a.png', mimeType: 'image/png', size: 5, cachedAt: at, lastAccessedAt: at },
    ]);

    expect((await store.listCachedAttachments('g')).map((e) => [e.attachmentId, e.filename, e.hasBytes])).toEqual([
      ['new', 'a.png', false],
      ['stays', 'Renamed.png', true],
    ]);
    expect((await store.getCachedAttachment('g', 'stays'))?.bytes).toEqual(bytesOf(10, 'stays'.length));
  });

  it('replaces its rows with a merged baseline and drops what hung on the rows that went', async () => {
    await store.upsertLocal(textNote('dirty', 'local edit'));
    await store.applyLocalMutation({ outbox: pendingUpdate('dirty') });
    await store.upsertLocal(textNote('gone', 'gone words'));
    await store.commitFavorite('gone', true);
    await store.recordVisit('gone', '2024-05-01T00:00:00.000Z');
    const fromService = textNote('new', 'service words');
    const serviceRecord = { id: 'new' };
    serviceNodes.set(serviceRecord, fromService);

    await store.applyBaseline([serviceRecord], 0, { lastChangeSeq: 12, lastSyncStatus: 'ok' });

    expect((await store.listNodes()).map((node) => node.nodeId)).toEqual(['dirty', 'new']);
    expect(await store.listFavoriteIds()).toEqual([]);
    expect(await store.listRecentVisits()).toEqual([]);
    expect((await store.searchContent('words')).map((hit) => hit.nodeId)).toEqual(['new']);
    expect(await store.getMeta()).toMatchObject({ lastChangeSeq: 12, lastSyncStatus: 'ok' });
  });

  it('refuses every call after close with the store-closed error, and closes once', async () => {
    const closing = store.close();
    expect(store.close()).toBe(closing);
    await closing;
    const failure = await store.getMeta().catch((error: unknown) => error);
    expect(failure).toBeInstanceOf(OfflineError);
    expect(failure).toMatchObject({ code: 'vaultStore.closed', message: 'Vault store is closed' });
  });

  it('runs a mutation inside one call and orders siblings', async () => {
    await store.upsertLocal(noteNode('x', { position: 5 }));
    await store.upsertLocal(noteNode('y', { position: 6 }));
    const seen: [LocalNode | null, unknown][] = [];
    const result = await store.mutateLocalNode('x', (node, outbox) => {
      seen.push([node, outbox]);
      return { node: { ...(node ?? noteNode('x')), label: 'Renamed' } };
    });
    await store.applySiblingPositions(['y', 'x', 'missing'], 4, '2024-06-01T00:00:00.000Z');

    expect(seen[0]?.[0]?.nodeId).toBe('x');
    expect(seen[0]?.[1]).toBeNull();
    expect(result).toMatchObject({ label: 'Renamed', localWriteSeq: 1 });
    expect((await store.listTreeNodes()).map((node) => [node.nodeId, node.position, node.localWriteSeq])).toEqual([
      ['y', 0, 4],
      ['x', 1, 4],
    ]);
  });
});
