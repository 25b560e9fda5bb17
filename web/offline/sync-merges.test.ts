// @vitest-environment node
// The pure merges as tables, and the same merges run by both stores inside their batch operations: the SQL store
// on a real encrypted vault and the in-memory store.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';

import { MemoryVaultStore } from './memory-store';
import { NativeVault } from './native-vault';
import type { ServiceNode } from './service-port';
import type { VaultStore } from './store';
import {
  decideRemoteChange,
  fromServiceNode,
  keepCachedContent,
  mayApplyRemoteDelete,
  mayApplyRemoteUpsert,
  mergeBaseline,
  mergeRemoteChanges,
  syncMerges,
} from './sync-merges';
import { type HarnessVault, noteNode, pendingUpdate, startVaultHarness, textNote } from './testing';

function serviceNode(nodeId: string, contentVersion: number, fields: Partial<ServiceNode> = {}): ServiceNode {
  return {
    nodeId,
    parentNodeId: null,
    ownerUserId: 'user-1',
    label: `Service ${nodeId} v${contentVersion}`,
    metadata: { type: 'plain_text', schema: 'qm.plain.v1' },
    position: 0,
    createdAt: '2024-05-01T09:00:00.000Z',
    updatedAt: '2024-05-02T09:00:00.000Z',
    contentVersion,
    ...fields,
  };
}

describe('decideRemoteChange', () => {
  const update3 = pendingUpdate('n', { baseContentVersion: 3 });
  const create = pendingUpdate('n', { opType: 'create', baseContentVersion: null });
  it.each([
    [
      'a remote upsert at the base version is skipped',
      update3,
      { type: 'upsert', contentVersion: 3 },
      { kind: 'preserve' },
    ],
    ['an older remote upsert is skipped', update3, { type: 'upsert', contentVersion: 2 }, { kind: 'preserve' }],
    [
      'a newer remote upsert is a version conflict',
      update3,
      { type: 'upsert', contentVersion: 4 },
      { kind: 'conflict', conflictKind: 'version', remoteContentVersion: 4 },
    ],
    [
      'a remote delete is a deleted conflict',
      update3,
      { type: 'deleted' },
      { kind: 'conflict', conflictKind: 'deleted' },
    ],
    [
      'lost access is an access conflict',
      update3,
      { type: 'access_lost' },
      { kind: 'conflict', conflictKind: 'access' },
    ],
    ['a queued create keeps its node', create, { type: 'upsert', contentVersion: 9 }, { kind: 'preserve' }],
    ['no remote version keeps the local state', update3, { type: 'upsert' }, { kind: 'preserve' }],
  ] as const)('%s', (_name, entry, remote, expected) => {
    expect(decideRemoteChange({ entry, remote })).toEqual(expected);
  });
});

describe('which remote changes may replace a local row', () => {
  it.each([
    ['no local row', null, 2, 10, true],
    ['a row written before the sync started', noteNode('n', { localWriteSeq: 10, contentVersion: 1 }), 2, 10, true],
    ['a row written while the sync ran', noteNode('n', { localWriteSeq: 11 }), 2, 10, false],
    ['a local tombstone', noteNode('n', { deletedLocally: true }), 2, 10, false],
    ['a row newer than the remote version', noteNode('n', { contentVersion: 3 }), 2, 10, false],
  ] as const)('upsert over %s: %s', (_name, local, version, s0, expected) => {
    expect(mayApplyRemoteUpsert(local, version, s0)).toBe(expected);
  });

  it('deletes only rows not written since the sync started', () => {
    expect(mayApplyRemoteDelete(noteNode('n', { localWriteSeq: 10 }), 10)).toBe(true);
    expect(mayApplyRemoteDelete(noteNode('n', { localWriteSeq: 11 }), 10)).toBe(false);
  });
});

describe('fromServiceNode and keepCachedContent', () => {
  it('keeps cached content of an older version, marked with the state it belongs to', () => {
    const previous = textNote('n', 'old text', { label: 'Old', contentVersion: 2 });
    const row = keepCachedContent(fromServiceNode(serviceNode('n', 3), 7), previous);
    expect(row).toMatchObject({
      label: 'Service n v3',
      contentVersion: 3,
      localWriteSeq: 7,
      contentJson: previous.contentJson,
      contentSnapshot: { label: 'Old', metadata: previous.metadata, contentVersion: 2 },
      serverUpdatedAt: '2024-05-02T09:00:00.000Z',
      deletedLocally: false,
    });
    // A snapshot the previous row already carried stays the one shown.
    const snapshot = { label: 'Older', metadata: {}, contentVersion: 1 };
    expect(
      keepCachedContent(fromServiceNode(serviceNode('n', 3)), { ...previous, contentSnapshot: snapshot }),
    ).toMatchObject({ contentSnapshot: snapshot });
  });

  it('takes the service content when the node carries it', () => {
    const row = keepCachedContent(
      fromServiceNode(serviceNode('n', 3, { content: { text: 'new' } })),
      textNote('n', 'x'),
    );
    expect(row.contentJson).toBe('{"text":"new"}');
    expect(row.contentSnapshot).toBeUndefined();
  });
});

describe('mergeRemoteChanges', () => {
  it('applies, skips and records conflicts by the rules, in change order', () => {
    const s0 = 10;
    const localRows = [
      textNote('kept-edit', 'typed during the pull', { localWriteSeq: 11, contentVersion: 1 }),
      textNote('plain', 'cached', { localWriteSeq: 4, contentVersion: 1 }),
      noteNode('doomed', { localWriteSeq: 3 }),
      noteNode('edited-then-deleted', { localWriteSeq: 12 }),
      noteNode('queued', { localWriteSeq: 9, contentVersion: 3 }),
      noteNode('queued-deleted', { localWriteSeq: 9 }),
    ];
    const outboxByNode = new Map([
      ['queued', pendingUpdate('queued', { baseContentVersion: 3 })],
      ['queued-deleted', pendingUpdate('queued-deleted', { baseContentVersion: 1 })],
    ]);
    const changes = [
      { changeSeq: 7, type: 'upsert', node: serviceNode('queued', 4) },
      { changeSeq: 2, type: 'upsert', node: serviceNode('plain', 2) },
      { changeSeq: 3, type: 'upsert', node: serviceNode('kept-edit', 5) },
      { changeSeq: 4, type: 'deleted', nodeId: 'doomed' },
      { changeSeq: 5, type: 'deleted', nodeId: 'edited-then-deleted' },
      { changeSeq: 6, type: 'deleted', nodeId: 'never-seen' },
      { changeSeq: 8, type: 'deleted', nodeId: 'queued-deleted' },
      { changeSeq: 9, type: 'upsert', node: serviceNode('new', 1) },
    ];
    const merged = mergeRemoteChanges({ localRows, changes, syncStartSeq: s0, outboxByNode });
    const byId = new Map(merged.nodes.map((node) => [node.nodeId, node]));
    expect([...byId.keys()].sort()).toEqual([
      'edited-then-deleted',
      'kept-edit',
      'new',
      'plain',
      'queued',
      'queued-deleted',
    ]);
    expect(byId.get('kept-edit')).toEqual(localRows[0]);
    expect(byId.get('plain')).toMatchObject({
      contentVersion: 2,
      contentJson: localRows[1]!.contentJson,
      localWriteSeq: 4,
    });
    expect(byId.get('queued')).toEqual(localRows[4]);
    expect(merged).toMatchObject({ applied: 4, skipped: 4 });
    expect(merged.outboxConflicts).toEqual([
      { nodeId: 'queued', conflictKind: 'version', remoteContentVersion: 4 },
      { nodeId: 'queued-deleted', conflictKind: 'deleted', remoteContentVersion: null },
    ]);
  });
});

describe('mergeBaseline', () => {
  it('keeps local work and takes the service tree where nothing local stands in the way', () => {
    const s0 = 10;
    const localRows = [
      textNote('cached', 'cached text', { contentVersion: 1, localWriteSeq: 2 }),
      noteNode('gone-on-service', { localWriteSeq: 3 }),
      noteNode('created-here', { localWriteSeq: 8, contentVersion: 0 }),
      noteNode('deleted-during-sync', { localWriteSeq: 12, deletedLocally: true }),
      noteNode('edited-during-sync', { localWriteSeq: 11, label: 'mine' }),
      noteNode('old-tombstone', { localWriteSeq: 5, deletedLocally: true }),
    ];
    const serverNodes = [
      serviceNode('cached', 2),
      serviceNode('deleted-during-sync', 1),
      serviceNode('edited-during-sync', 2),
      serviceNode('old-tombstone', 1),
      serviceNode('fresh', 1),
    ];
    const kept = mergeBaseline({ localRows, serverNodes, syncStartSeq: s0, dirtyIds: new Set(['created-here']) });
    const byId = new Map(kept.map((row) => [row.nodeId, row]));
    expect([...byId.keys()].sort()).toEqual([
      'cached',
      'created-here',
      'deleted-during-sync',
      'edited-during-sync',
      'fresh',
      'old-tombstone',
    ]);
    expect(byId.get('cached')).toMatchObject({ contentVersion: 2, contentJson: localRows[0]!.contentJson });
    expect(byId.get('deleted-during-sync')).toEqual(localRows[3]);
    expect(byId.get('edited-during-sync')).toEqual(localRows[4]);
    // A local tombstone keeps the service's copy out until the service stops sending it.
    expect(byId.get('old-tombstone')).toMatchObject({ deletedLocally: true });
  });
});

// ---- run by both stores -------------------------------------------------------------------------------------------

let harness: HarnessVault;
beforeAll(async () => {
  harness = await startVaultHarness();
});
afterAll(async () => {
  await harness?.stop();
});

const STORES: readonly [string, () => Promise<{ store: VaultStore; dispose: () => Promise<void> }>][] = [
  [
    'SQL store',
    async () => {
      const vault = new NativeVault(harness.api, { merges: syncMerges });
      return { store: await vault.open(), dispose: () => vault.discard() };
    },
  ],
  [
    'in-memory store',
    async () => ({ store: MemoryVaultStore({ merges: syncMerges }), dispose: async () => undefined }),
  ],
];

describe.each(STORES)('merges run by the %s', (_name, openStore) => {
  let store: VaultStore;
  let dispose: () => Promise<void>;
  beforeEach(async () => {
    ({ store, dispose } = await openStore());
  });
  afterEach(async () => {
    await dispose();
  });

  it('a baseline keeps a tombstone written during the sync and a create the service does not know', async () => {
    await store.upsertLocal(textNote('cached', 'kept text', { contentVersion: 1 }));
    await store.upsertLocal(noteNode('stale', { contentVersion: 1 }));
    await store.applyLocalMutation({
      node: noteNode('created-here', { contentVersion: 0 }),
      outbox: pendingUpdate('created-here', { opType: 'create', baseContentVersion: null }),
    });
    const s0 = (await store.getMeta()).localWriteSeq;
    await store.tombstone('deleted-now', s0 + 1);

    await store.applyBaseline([serviceNode('cached', 2), serviceNode('deleted-now', 1)], s0, {
      lastChangeSeq: 42,
      lastSyncStatus: 'ok',
    });
    const rows = await store.listAllIncludingTombstones();
    expect(rows.map((row) => [row.nodeId, row.deletedLocally]).sort()).toEqual([
      ['cached', false],
      ['created-here', false],
      ['deleted-now', true],
    ]);
    expect(await store.getNode('cached')).toMatchObject({
      contentVersion: 2,
      contentJson: JSON.stringify({ text: 'kept text' }),
      contentSnapshot: { contentVersion: 1 },
    });
    expect(await store.getMeta()).toMatchObject({ lastChangeSeq: 42, lastSyncStatus: 'ok' });
  });
});
