// @vitest-environment node
// The outbox's algebra, hashing and comparison as pure functions, and the same rules through both stores: the SQL
// store on a real encrypted vault and the in-memory store.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';

import { MemoryVaultStore } from './memory-store';
import { NativeVault } from './native-vault';
import { canonicalPayload, coalesceOutbox, outboxContentHash, pushOutbox, sameAsSent, SHARE_KEYS_HOLD } from './outbox';
import type { OutboxOp, OutboxOpType, OutboxPayload } from './records';
import { defaultRuntime } from './runtime';
import type { ServiceNode, SyncClient } from './service-port';
import type { VaultStore } from './store';
import { syncMerges } from './sync-merges';
import {
  folderPayload,
  type HarnessVault,
  noteNode,
  notePayload,
  pendingUpdate,
  startVaultHarness,
  writeLocally,
} from './testing';

const NOW = '2024-06-01T12:00:00.000Z';
const message = defaultRuntime.message;

describe('outbox content hash and canonical payload', () => {
  it('hashes the fixed-order JSON with 32-bit FNV-1a over UTF-16 units', () => {
    expect(outboxContentHash({ label: 'abc', metadata: {}, content: null, parentNodeId: null, position: 0 })).toBe(
      'a9d638d9',
    );
    // Absent fields take the same defaults, so the hash does not depend on how the payload was spelled.
    expect(outboxContentHash({ label: 'abc' })).toBe('a9d638d9');
    expect(outboxContentHash(null)).toBe('');
    expect(outboxContentHash({ label: 'abd' })).not.toBe('a9d638d9');
    expect(outboxContentHash({ label: '\u{1F600}' })).toMatch(/^[0-9a-f]{8}$/);
  });

  it('compares payloads by sorted keys at every depth, without the compression marker', () => {
    const a = canonicalPayload({
      label: 'x',
      metadata: { type: 'note', schema: 's', contentCompression: 'gzip', nested: { b: 1, a: [{ d: 1, c: 2 }] } },
      content: { z: 1, y: [2, 1] },
    });
    const b = canonicalPayload({
      label: 'x',
      metadata: { nested: { a: [{ c: 2, d: 1 }], b: 1 }, schema: 's', type: 'note' },
      content: { y: [2, 1], z: 1 },
      parentNodeId: null,
      position: 0,
    });
    expect(JSON.stringify(a)).toBe(JSON.stringify(b));
    const reordered = canonicalPayload({ label: 'x', metadata: {}, content: { y: [1, 2] } });
    expect(JSON.stringify(reordered)).not.toBe(
      JSON.stringify(canonicalPayload({ label: 'x', content: { y: [2, 1] } })),
    );
  });
});

function entry(opType: OutboxOpType, fields: Partial<OutboxOp> = {}): OutboxOp {
  const payload = opType === 'delete' ? null : notePayload('Queued', 'queued');
  return pendingUpdate('n1', {
    opId: 'queued-op',
    opType,
    parentNodeId: 'p0',
    baseContentVersion: opType === 'create' ? null : 3,
    payload,
    contentHash: outboxContentHash(payload),
    localWriteSeq: 5,
    createdAt: '2024-01-01T00:00:00.000Z',
    ...fields,
  });
}

const sentSnapshot = {
  sentLocalWriteSeq: 5,
  sentOpType: 'create' as const,
  sentContentHash: 'abcd0123',
  sentBaseContentVersion: null,
  sentPayload: notePayload('Queued', 'queued'),
};

function coalesce(existing: OutboxOp | null, opType: OutboxOpType, payload: OutboxPayload | null = null) {
  return coalesceOutbox({
    existing,
    opType,
    nodeId: 'n1',
    parentNodeId: 'p-new',
    localWriteSeq: 9,
    payload: opType === 'delete' ? null : (payload ?? notePayload('New', 'new', { parentNodeId: 'p1' })),
    baseContentVersion: 7,
    opId: 'new-op',
    message,
    now: NOW,
  });
}

describe('coalesceOutbox', () => {
  const newPayload = notePayload('New', 'new', { parentNodeId: 'p1' });
  const cases: readonly {
    readonly name: string;
    readonly queued: OutboxOp | null;
    readonly write: OutboxOpType;
    readonly expected: Partial<OutboxOp> | 'cancel' | string;
  }[] = [
    {
      name: 'no queued entry: a fresh create with no base',
      queued: null,
      write: 'create',
      expected: { opId: 'new-op', opType: 'create', baseContentVersion: null, parentNodeId: 'p-new', createdAt: NOW },
    },
    {
      name: 'no queued entry: a fresh update on the given base',
      queued: null,
      write: 'update',
      expected: { opId: 'new-op', opType: 'update', baseContentVersion: 7, status: 'pending', sentPayload: null },
    },
    {
      name: 'create + update: still a create, under the new payload parent',
      queued: entry('create'),
      write: 'update',
      expected: {
        opId: 'queued-op',
        opType: 'create',
        parentNodeId: 'p1',
        baseContentVersion: null,
        payload: newPayload,
      },
    },
    {
      name: 'create never sent + delete: cancelled',
      queued: entry('create'),
      write: 'delete',
      expected: 'cancel',
    },
    {
      name: 'create in flight + delete: a delete on base 1 that keeps the flight and the snapshot',
      queued: entry('create', { status: 'in_flight', ...sentSnapshot }),
      write: 'delete',
      expected: {
        opType: 'delete',
        opId: 'queued-op',
        parentNodeId: 'p0',
        baseContentVersion: 1,
        payload: null,
        contentHash: '',
        status: 'in_flight',
        sentOpType: 'create',
        sentContentHash: 'abcd0123',
      },
    },
    {
      name: 'create sent on a base + delete: the sent base',
      queued: entry('create', { ...sentSnapshot, sentBaseContentVersion: 4 }),
      write: 'delete',
      expected: { opType: 'delete', baseContentVersion: 4, status: 'pending' },
    },
    {
      name: 'update + update: the first base and op id, the second payload',
      queued: entry('update'),
      write: 'update',
      expected: {
        opId: 'queued-op',
        opType: 'update',
        baseContentVersion: 3,
        parentNodeId: 'p0',
        payload: newPayload,
        contentHash: outboxContentHash(newPayload),
        localWriteSeq: 9,
        createdAt: '2024-01-01T00:00:00.000Z',
        updatedAt: NOW,
      },
    },
    {
      name: 'update in conflict + update: pending again, the conflict lifted',
      queued: entry('update', { status: 'conflict', conflictKind: 'version', remoteContentVersion: 8, error: 'x' }),
      write: 'update',
      expected: { status: 'pending', conflictKind: null, remoteContentVersion: null, error: null },
    },
    {
      name: 'update held by a limit + update: the hold lifted',
      queued: entry('update', { conflictKind: 'quota', error: 'limit' }),
      write: 'update',
      expected: { status: 'pending', conflictKind: null, error: null },
    },
    {
      name: 'update + delete: a delete on the queued base',
      queued: entry('update'),
      write: 'delete',
      expected: { opId: 'queued-op', opType: 'delete', baseContentVersion: 3, payload: null, contentHash: '' },
    },
    {
      name: 'delete + update: refused',
      queued: entry('delete'),
      write: 'update',
      expected: 'Cannot update a node pending delete',
    },
    {
      name: 'delete + delete: unchanged but for the sequence',
      queued: entry('delete', { status: 'in_flight', ...sentSnapshot, sentOpType: 'delete' }),
      write: 'delete',
      expected: {
        ...entry('delete', { status: 'in_flight', ...sentSnapshot, sentOpType: 'delete' }),
        localWriteSeq: 9,
        updatedAt: NOW,
      },
    },
    {
      name: 'create + create: unsupported',
      queued: entry('create'),
      write: 'create',
      expected: 'Unsupported coalesce create+create',
    },
    {
      name: 'update + create: unsupported',
      queued: entry('update'),
      write: 'create',
      expected: 'Unsupported coalesce update+create',
    },
    {
      name: 'delete + create: unsupported',
      queued: entry('delete'),
      write: 'create',
      expected: 'Unsupported coalesce delete+create',
    },
  ];

  it.each(cases)('$name', ({ queued, write, expected }) => {
    const result = coalesce(queued, write);
    if (expected === 'cancel') expect(result).toEqual({ kind: 'cancel' });
    else if (typeof expected === 'string') expect(result).toEqual({ kind: 'reject', reason: expected });
    else {
      expect(result.kind).toBe('upsert');
      if (result.kind === 'upsert') expect(result.op).toMatchObject(expected);
    }
  });
});

describe('sameAsSent', () => {
  const service = (fields: Partial<ServiceNode>): ServiceNode => ({
    nodeId: 'n1',
    parentNodeId: 'p1',
    ownerUserId: 'u',
    label: 'Trip',
    metadata: { type: 'gallery', schema: 'qm.gallery.v1', galleryItemCount: 2, contentCompression: 'gzip' },
    content: { items: [{ id: 'a' }, { id: 'b' }] },
    position: 4,
    createdAt: NOW,
    updatedAt: NOW,
    contentVersion: 1,
    ...fields,
  });
  const payload = {
    label: 'Trip',
    metadata: { schema: 'qm.gallery.v1', type: 'gallery' },
    content: { items: [{ id: 'a' }, { id: 'b' }] },
    parentNodeId: 'p1',
    position: 0,
  };
  const sent = (opType: OutboxOpType, fields: Partial<OutboxOp> = {}) =>
    entry(opType, {
      sentPayload: payload,
      sentOpType: opType,
      sentContentHash: outboxContentHash(payload),
      sentLocalWriteSeq: 5,
      ...fields,
    });

  it.each([
    ['a create matches though the service placed it and counted its items', sent('create'), service({}), true],
    ['an update compares its position', sent('update'), service({}), false],
    ['an update at the sent position matches', sent('update'), service({ position: 0 }), true],
    ['another label differs', sent('create'), service({ label: 'Other' }), false],
    ['other content differs', sent('create'), service({ content: { items: [] } }), false],
    ['a delete never matches', sent('delete'), service({}), false],
    ['nothing sent never matches', entry('create'), service({}), false],
    [
      'a snapshot whose hash does not fit its payload never matches',
      sent('create', { sentContentHash: '0' }),
      service({}),
      false,
    ],
  ] as const)('%s', (_name, op, node, expected) => {
    expect(sameAsSent(op, node)).toBe(expected);
  });
});

// ---- through both stores ------------------------------------------------------------------------------------------

let harness: HarnessVault;
beforeAll(async () => {
  harness = await startVaultHarness();
});
afterAll(async () => {
  await harness?.stop();
});

interface OpenedStore {
  readonly store: VaultStore;
  readonly dispose: () => Promise<void>;
}

const STORES: readonly [string, () => Promise<OpenedStore>][] = [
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

/** A small service in memory whose answers a test can replace, one node operation at a time. */
function fakeClient(userId = 'user-1') {
  const nodes = new Map<string, ServiceNode>();
  const calls: string[] = [];
  const failures = new Map<string, unknown>();
  let inheritFailures = 0;
  const failIfAsked = (call: string) => {
    calls.push(call);
    const failure = failures.get(call);
    if (failure !== undefined) {
      failures.delete(call);
      throw failure;
    }
  };
  const client: SyncClient = {
    isAuthenticated: () => true,
    getSession: () => ({ userId }),
    nodes: {
      async create(input) {
        failIfAsked(`create ${input.nodeId}`);
        const siblings = [...nodes.values()].filter((node) => node.parentNodeId === input.parentNodeId);
        const node: ServiceNode = {
          nodeId: input.nodeId,
          parentNodeId: input.parentNodeId,
          ownerUserId: userId,
          label: input.label,
          metadata: input.metadata,
          ...(input.content !== undefined ? { content: input.content } : {}),
          position: siblings.length,
          createdAt: NOW,
          updatedAt: NOW,
          contentVersion: 1,
        };
        nodes.set(input.nodeId, node);
        if (inheritFailures > 0) {
          inheritFailures -= 1;
          throw Object.assign(new Error('not shared'), { code: 'SHARE_INHERITANCE_FAILED', node });
        }
        return node;
      },
      async update(nodeId) {
        failIfAsked(`update ${nodeId}`);
        throw new Error('not used');
      },
      async delete(nodeId) {
        failIfAsked(`delete ${nodeId}`);
        nodes.delete(nodeId);
      },
      async retrieve(nodeId) {
        failIfAsked(`retrieve ${nodeId}`);
        const node = nodes.get(nodeId);
        if (node === undefined) throw Object.assign(new Error('Node not found'), { statusCode: 404 });
        return node;
      },
      async inheritShareKeys(nodeId) {
        failIfAsked(`inherit ${nodeId}`);
        return 1;
      },
      getChanges: () => Promise.reject(new Error('not used')),
      getTree: () => Promise.reject(new Error('not used')),
      decryptEncryptedNode: () => Promise.resolve(null),
    },
  };
  return {
    client,
    nodes,
    calls,
    failNext: (call: string, error: unknown) => failures.set(call, error),
    failInheritance: (times: number) => {
      inheritFailures = times;
    },
  };
}

describe.each(STORES)('outbox through the %s', (_name, openStore) => {
  let opened: OpenedStore;
  let store: VaultStore;
  beforeEach(async () => {
    opened = await openStore();
    store = opened.store;
  });
  afterEach(async () => {
    await opened.dispose();
  });

  it('create, update and delete of a node never sent leave no entry and no node', async () => {
    await writeLocally(store, { opType: 'create', nodeId: 'n1', payload: notePayload('A', 'a') });
    await writeLocally(store, { opType: 'update', nodeId: 'n1', payload: notePayload('B', 'b') });
    expect(await store.listOutbox()).toMatchObject([{ opType: 'create', payload: { label: 'B' } }]);
    await writeLocally(store, { opType: 'delete', nodeId: 'n1' });
    expect(await store.listOutbox()).toEqual([]);
    expect(await store.listAllIncludingTombstones()).toEqual([]);
  });

  it('a delete of a create in flight waits on base 1, and the create acknowledgement rebases it', async () => {
    await writeLocally(store, { opType: 'create', nodeId: 'n1', payload: notePayload('A', 'a') });
    const [queued] = await store.listOutbox();
    const sent = await store.markOutboxInFlight(queued!);
    await writeLocally(store, { opType: 'update', nodeId: 'n1', payload: notePayload('B', 'b') });
    await writeLocally(store, { opType: 'delete', nodeId: 'n1' });
    expect(await store.listOutbox()).toMatchObject([
      { opType: 'delete', baseContentVersion: 1, status: 'in_flight', sentOpType: 'create' },
    ]);
    await store.settleOutbox(sent!, { kind: 'ack', serverVersion: 1, serverNode: null });
    expect(await store.listOutbox()).toMatchObject([
      { opType: 'delete', baseContentVersion: 1, status: 'pending', sentOpType: null, sentPayload: null },
    ]);
    expect(await store.getNode('n1')).toBeNull();
  });

  it('an edit while an update is out keeps the flight; the acknowledgement rebases it onto the new version', async () => {
    await store.upsertLocal({ ...seedNode('n1'), contentVersion: 3 });
    await writeLocally(store, { opType: 'update', nodeId: 'n1', payload: notePayload('First', 'one') });
    const sent = await store.markOutboxInFlight((await store.listOutbox())[0]!);
    await writeLocally(store, { opType: 'update', nodeId: 'n1', payload: notePayload('Second', 'two') });
    const during = (await store.listOutbox())[0]!;
    expect(during).toMatchObject({ status: 'in_flight', baseContentVersion: 3, sentPayload: { label: 'First' } });
    expect(during.opId).toBe(sent!.opId);

    await store.settleOutbox(sent!, { kind: 'ack', serverVersion: 4, serverNode: null });
    expect(await store.listOutbox()).toMatchObject([
      {
        opType: 'update',
        status: 'pending',
        baseContentVersion: 4,
        sentLocalWriteSeq: null,
        payload: { label: 'Second' },
      },
    ]);
    expect(await store.getNode('n1')).toMatchObject({ label: 'Second', contentVersion: 4 });
  });

  it('refuses an update of a node pending delete and changes nothing', async () => {
    await store.upsertLocal(seedNode('n1'));
    await writeLocally(store, { opType: 'delete', nodeId: 'n1' });
    const before = await store.listOutbox();
    await expect(
      writeLocally(store, { opType: 'update', nodeId: 'n1', payload: notePayload('X', 'x') }),
    ).rejects.toThrow('Cannot update a node pending delete');
    expect(await store.listOutbox()).toEqual(before);
  });

  it('sends a child create only after its parent create was accepted in the same push', async () => {
    const fake = fakeClient();
    await writeLocally(store, { opType: 'create', nodeId: 'folder', payload: folderPayload('F') });
    await writeLocally(store, {
      opType: 'create',
      nodeId: 'child',
      payload: notePayload('C', 'c', { parentNodeId: 'folder' }),
    });
    fake.failNext('create folder', new Error('network down'));
    expect(await pushOutbox(store, fake.client, defaultRuntime, 'user-1')).toMatchObject({
      reason: 'transient',
      processed: 0,
    });
    expect(fake.calls).toEqual(['create folder']);

    expect(await pushOutbox(store, fake.client, defaultRuntime, 'user-1')).toEqual({ reason: 'ok', processed: 2 });
    expect(fake.calls.slice(1)).toEqual(['create folder', 'create child']);
    expect(await store.listOutbox()).toEqual([]);
    expect(await store.getNode('child')).toMatchObject({ parentNodeId: 'folder', contentVersion: 1 });
  });

  it('accepts a resent create the service placed and counted itself, without a needless conflict', async () => {
    const fake = fakeClient();
    fake.nodes.set('other', { ...seedServiceNode('other'), parentNodeId: null });
    const gallery = {
      label: 'Trip',
      metadata: { type: 'gallery', schema: 'qm.gallery.v1' },
      content: { items: [{ id: 'a' }] },
      parentNodeId: null,
      position: 0,
    };
    await writeLocally(store, { opType: 'create', nodeId: 'g1', payload: gallery });
    // The create reaches the service, its answer does not; the service put the gallery second and counted it.
    fake.failNext('create g1', new Error('connection reset'));
    await pushOutbox(store, fake.client, defaultRuntime, 'user-1');
    fake.nodes.set('g1', {
      ...seedServiceNode('g1'),
      label: 'Trip',
      metadata: { ...gallery.metadata, galleryItemCount: 1 },
      content: gallery.content,
      position: 1,
    });
    fake.failNext(
      'create g1',
      Object.assign(new Error('Node already exists'), { statusCode: 409, code: 'NODE_EXISTS' }),
    );
    expect(await pushOutbox(store, fake.client, defaultRuntime, 'user-1')).toEqual({ reason: 'ok', processed: 1 });
    expect(fake.calls.slice(-2)).toEqual(['retrieve g1', 'inherit g1']);
    expect(await store.listOutbox()).toEqual([]);
  });

  it('retries only the key hand-over of a create whose shared folder members did not get its key', async () => {
    const fake = fakeClient();
    await writeLocally(store, { opType: 'create', nodeId: 'n1', payload: notePayload('Shared', 's') });
    fake.failInheritance(1);
    expect(await pushOutbox(store, fake.client, defaultRuntime, 'user-1')).toMatchObject({ reason: 'transient' });
    expect(await store.listOutbox()).toMatchObject([
      { opType: 'create', status: 'pending', conflictKind: SHARE_KEYS_HOLD, sentOpType: 'create' },
    ]);

    fake.failNext('inherit n1', new Error('still offline'));
    expect(await pushOutbox(store, fake.client, defaultRuntime, 'user-1')).toMatchObject({ reason: 'transient' });
    expect(await pushOutbox(store, fake.client, defaultRuntime, 'user-1')).toEqual({ reason: 'ok', processed: 1 });
    expect(fake.calls.filter((call) => call.startsWith('create'))).toEqual(['create n1']);
    expect(await store.listOutbox()).toEqual([]);
  });

  it('releases limit refusals stored as access conflicts and sends them again', async () => {
    const fake = fakeClient();
    await writeLocally(store, { opType: 'create', nodeId: 'n1', payload: notePayload('A', 'a') });
    await writeLocally(store, { opType: 'create', nodeId: 'n2', payload: notePayload('B', 'b') });
    const [first, second] = await store.listOutbox();
    await store.putOutbox({ ...first!, status: 'conflict', conflictKind: 'access', error: 'Node limit reached (5/5)' });
    await store.putOutbox({
      ...second!,
      status: 'conflict',
      conflictKind: 'access',
      error: 'No access to this folder',
    });
    expect(await pushOutbox(store, fake.client, defaultRuntime, 'user-1')).toEqual({ reason: 'ok', processed: 1 });
    expect(await store.listOutbox()).toMatchObject([{ nodeId: 'n2', status: 'conflict', conflictKind: 'access' }]);
  });

  it('stops before sending anything when the client is signed in as another account', async () => {
    const fake = fakeClient('user-2');
    await writeLocally(store, { opType: 'create', nodeId: 'n1', payload: notePayload('A', 'a') });
    expect(await pushOutbox(store, fake.client, defaultRuntime, 'user-1')).toEqual({
      reason: 'auth',
      processed: 0,
      message: 'The offline notes on this device belong to a different account',
    });
    expect(fake.calls).toEqual([]);
    expect(await pushOutbox(store, { ...fake.client, isAuthenticated: () => false }, defaultRuntime, null)).toEqual({
      reason: 'auth',
      processed: 0,
      message: 'Authentication required to sync',
    });
    expect(await store.listOutbox()).toMatchObject([{ status: 'pending' }]);
  });
});

function seedNode(nodeId: string) {
  return noteNode(nodeId, { contentVersion: 1, contentJson: JSON.stringify({ text: 'seed' }) });
}

function seedServiceNode(nodeId: string): ServiceNode {
  return {
    nodeId,
    parentNodeId: null,
    ownerUserId: 'user-1',
    label: nodeId,
    metadata: { type: 'folder', schema: 'qm.folder.v1' },
    position: 0,
    createdAt: NOW,
    updatedAt: NOW,
    contentVersion: 1,
  };
}
