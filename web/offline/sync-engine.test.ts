// @vitest-environment node
// The sync engine on a real encrypted vault against the stand-in service: baselines, incremental pulls, local
// work during a pull, and a vault synced by the wrong account.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';

import { type StandIn, startStandIn } from '../client/testing';
import type { VaultCommand } from './connection';
import { NativeVault } from './native-vault';
import { defaultRuntime } from './runtime';
import type { SyncClient } from './service-port';
import type { MutationBuilder, VaultStore } from './store';
import { inSyncQueue, SyncEngine } from './sync-engine';
import { syncMerges } from './sync-merges';
import {
  createServiceNote,
  type HarnessVault,
  newAccount,
  notePayload,
  serviceTree,
  startVaultHarness,
  type SyncAccount,
  syncClientOf,
  textNote,
  vaultEntries,
  writeLocally,
} from './testing';

let harness: HarnessVault;
let standIn: StandIn;
beforeAll(async () => {
  [harness, standIn] = await Promise.all([startVaultHarness(), startStandIn()]);
});
afterAll(async () => {
  await Promise.all([harness?.stop(), standIn?.stop()]);
});

let vault: NativeVault;
let store: VaultStore;
let account: SyncAccount;
/** The vault commands the store sent, in order. */
let sent: string[] = [];
beforeEach(async () => {
  const api = {
    ...harness.api,
    invoke: (command: VaultCommand, args: Record<string, unknown>) => {
      sent.push(command);
      return harness.api.invoke(command, args);
    },
  };
  vault = new NativeVault(api, { merges: syncMerges });
  store = await vault.open();
  account = await newAccount(standIn);
});
afterEach(async () => {
  await vault.discard();
});

/** The client with its node operations replaced where a test needs to step in. */
function stepIn(client: SyncClient, nodes: Partial<SyncClient['nodes']>): SyncClient {
  return {
    isAuthenticated: () => client.isAuthenticated(),
    getSession: () => client.getSession(),
    nodes: { ...bound(client.nodes), ...nodes },
  };
}

function bound(nodes: SyncClient['nodes']): SyncClient['nodes'] {
  return {
    create: (input) => nodes.create(input),
    update: (id, changes) => nodes.update(id, changes),
    delete: (id, version) => nodes.delete(id, version),
    retrieve: (id, content) => nodes.retrieve(id, content),
    inheritShareKeys: (id) => nodes.inheritShareKeys(id),
    getChanges: (since) => nodes.getChanges(since),
    getTree: (root, progress, options) => nodes.getTree(root, progress, options),
    decryptEncryptedNode: (node) => nodes.decryptEncryptedNode(node),
  };
}

describe('the first baseline', () => {
  it.each([
    ['an empty account stores 0', 0, false],
    ['stores the latest change', 3, false],
    ['stores a purge frontier beyond the latest change', 2, true],
  ] as const)('%s', async (_name, notes, purgeBeyond) => {
    for (let i = 0; i < notes; i += 1) await createServiceNote(account.client, `Note ${i}`, `text ${i}`);
    const latest = (await account.client.nodes.getChanges(0)).latestChangeSeq;
    let frontier = latest;
    if (purgeBeyond) {
      // Changes are numbered across accounts: another account's later work moves the numbers on.
      const other = await newAccount(standIn);
      for (let i = 0; i < 2; i += 1) await createServiceNote(other.client, 'Elsewhere', 'x');
      frontier = (await other.client.nodes.getChanges(0)).latestChangeSeq;
      await standIn.service.control.purgeChanges(account.username, frontier);
    }

    const engine = new SyncEngine(store, syncClientOf(account.client), defaultRuntime);
    await engine.ensureUser(account.userId);
    expect(await engine.syncFull()).toEqual({ status: 'ok' });
    const meta = await store.getMeta();
    expect(meta).toMatchObject({ lastSyncStatus: 'ok', userId: account.userId });
    expect(meta.lastChangeSeq).toBe(notes === 0 ? 0 : purgeBeyond ? frontier : latest);
    const tree = (await serviceTree(account.client)).map((entry) => ({ ...entry, content: null }));
    expect(vaultEntries(await store.listNodes())).toEqual(tree);
    // One more sync finds nothing to do.
    expect(await engine.syncFull()).toEqual({ status: 'ok' });
    expect(vaultEntries(await store.listNodes())).toEqual(tree);
  });
});

describe('incremental pulls', () => {
  it('pushes local work, then pulls what another device changed, deletions included', async () => {
    const engine = new SyncEngine(store, syncClientOf(account.client), defaultRuntime);
    await engine.ensureUser(account.userId);
    const kept = await createServiceNote(account.client, 'Kept', 'kept');
    const removed = await createServiceNote(account.client, 'Removed', 'removed');
    expect(await engine.syncFull()).toEqual({ status: 'ok' });

    await writeLocally(store, {
      opType: 'create',
      nodeId: crypto.randomUUID(),
      payload: notePayload('Offline', 'written offline'),
    });
    await account.client.nodes.update(kept.nodeId, { label: 'Kept, renamed elsewhere', expectedVersion: 1 });
    await account.client.nodes.delete(removed.nodeId, 1);
    expect(await engine.syncFull()).toEqual({ status: 'ok' });

    expect(await store.listOutbox()).toEqual([]);
    const service = await serviceTree(account.client);
    expect(service.map((entry) => entry.label).sort()).toEqual(['Kept, renamed elsewhere', 'Offline']);
    expect(
      vaultEntries(await store.listNodes()).map((entry) => [entry.nodeId, entry.label, entry.contentVersion]),
    ).toEqual(service.map((entry) => [entry.nodeId, entry.label, entry.contentVersion]));
    expect(await store.getNode(removed.nodeId)).toBeNull();
  });

  it('turns into a baseline when a later page says the service forgot the changes', async () => {
    const engine = new SyncEngine(store, syncClientOf(account.client), defaultRuntime);
    await engine.ensureUser(account.userId);
    expect(await engine.syncFull()).toEqual({ status: 'ok' });
    const notes = [];
    for (let i = 0; i < 4; i += 1) notes.push(await createServiceNote(account.client, `Note ${i}`, `t${i}`));
    const latest = (await account.client.nodes.getChanges(0)).latestChangeSeq;

    // Pages of two changes; after the first page the service purges everything.
    let pages = 0;
    let trees = 0;
    const client = stepIn(account.client, {
      getChanges: async (since) => {
        pages += 1;
        const page = await account.client.nodes.getChanges(since, 2);
        if (pages === 1) await standIn.service.control.purgeChanges(account.username, latest);
        return page;
      },
      getTree: (root, progress, options) => {
        trees += 1;
        return account.client.nodes.getTree(root, progress, options);
      },
    });
    expect(await new SyncEngine(store, client, defaultRuntime).syncFull()).toEqual({ status: 'ok' });
    expect(trees).toBe(1);
    expect((await store.getMeta()).lastChangeSeq).toBe(latest);
    expect((await store.listNodes()).map((node) => node.nodeId).sort()).toEqual(notes.map((n) => n.nodeId).sort());
  });

  it('keeps a local edit made while the pull runs, though the service sent a newer version', async () => {
    const engine = new SyncEngine(store, syncClientOf(account.client), defaultRuntime);
    await engine.ensureUser(account.userId);
    const note = await createServiceNote(account.client, 'Shared', 'v1');
    expect(await engine.syncFull()).toEqual({ status: 'ok' });
    await account.client.nodes.update(note.nodeId, { label: 'Changed elsewhere', expectedVersion: 1 });

    const client = stepIn(account.client, {
      getChanges: async (since) => {
        const page = await account.client.nodes.getChanges(since);
        await writeLocally(store, {
          opType: 'update',
          nodeId: note.nodeId,
          payload: notePayload('Typed here', 'mine'),
        });
        return page;
      },
    });
    expect(await new SyncEngine(store, client, defaultRuntime).syncFull()).toEqual({ status: 'conflict' });
    expect((await store.getMeta()).lastSyncStatus).toBe('conflict');
    expect(await store.getNode(note.nodeId)).toMatchObject({ label: 'Typed here', contentJson: '{"text":"mine"}' });
    expect(await store.listOutbox()).toMatchObject([
      { nodeId: note.nodeId, opType: 'update', status: 'conflict', conflictKind: 'version', remoteContentVersion: 2 },
    ]);
  });

  it('writes every status the sync goes through', async () => {
    const engine = new SyncEngine(store, syncClientOf(account.client), defaultRuntime);
    await engine.ensureUser(account.userId);
    const statuses: (string | null)[] = [];
    const watched: VaultStore = new Proxy(store, {
      get(target, name) {
        if (name !== 'setMeta') return Reflect.get(target, name);
        return async (patch: { lastSyncStatus?: string | null }) => {
          if (patch.lastSyncStatus !== undefined) statuses.push(patch.lastSyncStatus);
          return target.setMeta(patch);
        };
      },
    });
    const offline = stepIn(account.client, {
      getChanges: () => Promise.reject(Object.assign(new Error('Network unreachable'), { code: 'NETWORK_ERROR' })),
    });
    expect(await new SyncEngine(watched, offline, defaultRuntime).syncFull()).toEqual({
      status: 'error',
      message: 'Network unreachable',
    });
    const signedOut = { ...offline, isAuthenticated: () => false };
    expect(await new SyncEngine(watched, signedOut, defaultRuntime).syncFull()).toEqual({
      status: 'offline',
      message: 'Authentication required to sync',
    });
    expect(statuses).toEqual(['syncing', 'error:Network unreachable', 'paused:authentication required']);
  });
});

describe('saves while signed in', () => {
  /** Saves the note with `text` as the editor does; answers what the save was built from. */
  async function save(nodeId: string, text: string): Promise<unknown[]> {
    let given: unknown[] = [];
    const recording: VaultStore = new Proxy(store, {
      get(target, name) {
        if (name !== 'mutateLocalNode') return Reflect.get(target, name);
        return (id: string, build: MutationBuilder) =>
          target.mutateLocalNode(id, (...args) => {
            given = args;
            return build(...args);
          });
      },
    });
    await writeLocally(recording, { opType: 'update', nodeId, payload: notePayload('Typed', text) });
    return given;
  }

  /** Syncs until nothing is left to send. */
  async function settle(engine: SyncEngine): Promise<void> {
    for (let pass = 0; pass < 4 && (await store.hasUnresolvedOutbox()); pass += 1) await engine.syncFull();
  }

  it.each<[string, (noteId: string) => Promise<unknown>, Record<string, unknown>]>([
    [
      'after its entry was sent and acknowledged',
      () => new SyncEngine(store, syncClientOf(account.client), defaultRuntime).syncFull(),
      { opType: 'update', status: 'pending', baseContentVersion: 2, sentLocalWriteSeq: null },
    ],
    [
      'after a save made while its entry was out, acknowledged for the text sent',
      (noteId) => {
        const saving = stepIn(account.client, {
          update: async (id, changes) => {
            await save(noteId, 'typed while sending');
            return account.client.nodes.update(id, changes);
          },
        });
        return new SyncEngine(store, saving, defaultRuntime).syncFull();
      },
      { opType: 'update', status: 'pending', baseContentVersion: 2 },
    ],
    [
      'after its entry was refused as a conflict',
      async (noteId) => {
        await account.client.nodes.update(noteId, { label: 'Changed elsewhere', expectedVersion: 1 });
        return new SyncEngine(store, syncClientOf(account.client), defaultRuntime).syncFull();
      },
      { opType: 'update', status: 'pending', baseContentVersion: 1 },
    ],
  ])('%s is one guarded batch, built from what is stored', async (_case, sync, entry) => {
    const engine = new SyncEngine(store, syncClientOf(account.client), defaultRuntime);
    await engine.ensureUser(account.userId);
    const note = await createServiceNote(account.client, 'Note', 'v1');
    expect(await engine.syncFull()).toEqual({ status: 'ok' });
    await save(note.nodeId, 'first save');
    await sync(note.nodeId);
    const separately = [
      await store.getNode(note.nodeId),
      await store.getOutboxForNode(note.nodeId),
      await store.getMeta(),
    ];
    sent = [];

    const given = await save(note.nodeId, 'after the sync');

    // The sync's steps read again what their writes changed: the save sends its batch at once, over the same rows
    // and entry a read of its own would have found.
    expect(sent).toEqual(['vault_batch']);
    expect(given).toEqual(separately);
    const meta = await store.getMeta();
    expect(await store.getNode(note.nodeId)).toMatchObject({
      contentJson: JSON.stringify({ text: 'after the sync' }),
      localWriteSeq: meta.localWriteSeq,
    });
    expect(await store.getOutboxForNode(note.nodeId)).toMatchObject({
      ...entry,
      localWriteSeq: meta.localWriteSeq,
      payload: expect.objectContaining({ content: { text: 'after the sync' } }),
    });
  });

  it('reach the service in the order they were made, one batch each after the first', async () => {
    const engine = new SyncEngine(store, syncClientOf(account.client), defaultRuntime);
    await engine.ensureUser(account.userId);
    const note = await createServiceNote(account.client, 'Note', 'v1');
    expect(await engine.syncFull()).toEqual({ status: 'ok' });
    await save(note.nodeId, 'save 0');
    for (let turn = 1; turn <= 3; turn += 1) {
      await engine.syncFull();
      sent = [];
      await save(note.nodeId, `save ${turn}`);
      expect(sent).toEqual(['vault_batch']);
    }
    await settle(engine);

    expect(await store.listOutbox()).toEqual([]);
    const [entry] = await serviceTree(account.client);
    expect(entry?.content).toEqual({ text: 'save 3' });
    expect(vaultEntries(await store.listNodes())).toEqual(await serviceTree(account.client));
  });
});

describe('a vault of another account', () => {
  it('is not synced as user B: "paused:account mismatch" and nothing changes', async () => {
    const engine = new SyncEngine(store, syncClientOf(account.client), defaultRuntime);
    await engine.ensureUser(account.userId);
    await writeLocally(store, {
      opType: 'create',
      nodeId: crypto.randomUUID(),
      payload: notePayload('A only', 'private'),
      ownerUserId: account.userId,
    });
    const rowsBefore = await store.listAllIncludingTombstones();
    const outboxBefore = await store.listOutbox();

    const other = await newAccount(standIn);
    const requestsBefore = standIn.requests.length;
    expect(await new SyncEngine(store, syncClientOf(other.client), defaultRuntime).syncFull()).toEqual({
      status: 'error',
      message: 'The offline notes on this device belong to a different account',
    });
    expect(standIn.requests.slice(requestsBefore)).toEqual([]);
    expect((await store.getMeta()).lastSyncStatus).toBe('paused:account mismatch');
    expect(await store.listAllIncludingTombstones()).toEqual(rowsBefore);
    expect(await store.listOutbox()).toEqual(outboxBefore);
    expect(await serviceTree(other.client)).toEqual([]);

    await expect(
      new SyncEngine(store, syncClientOf(other.client), defaultRuntime).ensureUser(other.userId),
    ).rejects.toThrow('Cannot switch user: unresolved offline changes');
  });
});

describe('the shared sync queue', () => {
  it('runs one sync at a time, each after the previous one settled, failures included', async () => {
    const order: string[] = [];
    const slow = inSyncQueue(async () => {
      order.push('first starts');
      await new Promise((resolve) => setTimeout(resolve, 20));
      order.push('first fails');
      throw new Error('first failed');
    });
    const second = inSyncQueue(async () => {
      order.push('second runs');
      return 2;
    });
    await expect(slow).rejects.toThrow('first failed');
    expect(await second).toBe(2);
    expect(order).toEqual(['first starts', 'first fails', 'second runs']);
  });
});

describe('the vault record', () => {
  it('blocks an older schema while changes are queued, and otherwise starts afresh at the current one', async () => {
    const engine = new SyncEngine(store, syncClientOf(account.client), defaultRuntime);
    await engine.ensureUser(account.userId);
    await createServiceNote(account.client, 'On the service', 'x');
    const queued = crypto.randomUUID();
    await writeLocally(store, { opType: 'create', nodeId: queued, payload: notePayload('Queued', 'q') });
    await store.setMeta({ schemaVersion: 8 });
    expect(await engine.syncFull()).toEqual({
      status: 'error',
      message: 'Schema upgrade blocked: unresolved offline changes',
    });
    expect(await store.listOutbox()).toHaveLength(1);

    await store.resolveConflictWithServer(queued, null);
    expect(await engine.syncFull()).toEqual({ status: 'ok' });
    expect(await store.getMeta()).toMatchObject({ schemaVersion: 9, lastSyncStatus: 'ok' });
    expect((await store.listNodes()).map((node) => node.label)).toEqual(['On the service']);
  });

  it('is emptied for another account only when nothing is queued', async () => {
    const engine = new SyncEngine(store, syncClientOf(account.client), defaultRuntime);
    expect(await engine.ensureUser(account.userId)).toBe('ok');
    expect(await engine.ensureUser(account.userId)).toBe('ok');
    await store.upsertLocal(textNote('cached', 'from account A'));
    expect(await engine.ensureUser('another-user')).toBe('wiped');
    expect(await store.getMeta()).toMatchObject({ userId: 'another-user', schemaVersion: 9, lastChangeSeq: null });
    expect(await store.listAllIncludingTombstones()).toEqual([]);
  });
});
