// @vitest-environment node
// The offline repository on a real encrypted vault against the stand-in service: reads with their fallbacks,
// local writes with their outbox entries, the online-first operations, conflicts and their copies.
import { randomUUID } from 'node:crypto';

import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';

import type { QuillmarkClient } from '../client';
import { type StandIn, startStandIn, testClient } from '../client/testing';
import type { NativeVault } from './native-vault';
import { OfflineRepository, type RepositoryClient } from './repository';
import { defaultRuntime } from './runtime';
import type { VaultStore } from './store';
import { SyncEngine, type SyncResult } from './sync-engine';
import {
  createServiceNote,
  FOLDER_METADATA,
  type HarnessVault,
  newAccount,
  NOTE_METADATA,
  noteNode,
  openVaultStore,
  startVaultHarness,
  type SyncAccount,
  textNote,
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
beforeEach(async () => {
  ({ store, vault } = await openVaultStore(harness));
  account = await newAccount(standIn);
  await store.setMeta({ userId: account.userId });
  standIn.service.faults.clear();
});
afterEach(async () => {
  await vault.discard();
});

function repositoryFor(client: QuillmarkClient, engine?: SyncEngine): OfflineRepository {
  const port: RepositoryClient = client;
  return new OfflineRepository(store, port, engine ?? new SyncEngine(store, client, defaultRuntime), defaultRuntime);
}

/** A client of the same service that nobody signed in to. */
function signedOutClient(): QuillmarkClient {
  return testClient(standIn.service);
}

/** The requests the service answered while the work ran. */
async function requestsDuring(work: () => Promise<unknown>): Promise<string[]> {
  const before = standIn.requests.length;
  await work();
  return standIn.requests.slice(before);
}

async function settle(repository: OfflineRepository): Promise<SyncResult> {
  return repository.syncInBackground();
}

describe('reads', () => {
  it('shows content cached at version 3 of a row raised to 4 as version 3, with its older label and the newer version', async () => {
    await store.upsertLocal(
      textNote('n1', 'old body', {
        label: 'Newer label',
        contentVersion: 4,
        ownerUserId: account.userId,
        contentSnapshot: { label: 'Older label', metadata: NOTE_METADATA, contentVersion: 3 },
      }),
    );
    const node = await repositoryFor(signedOutClient()).getNode('n1');
    expect(node).toMatchObject({
      label: 'Older label',
      contentVersion: 3,
      cachedLatestVersion: 4,
      content: { text: 'old body' },
    });
  });

  it('returns a pending local edit with preferNetwork without asking the service', async () => {
    const repository = repositoryFor(account.client);
    const note = await createServiceNote(account.client, 'Remote', 'remote text');
    await repository.syncInBackground();
    await repository.getNode(note.nodeId, { preferNetwork: true });
    standIn.service.faults.arm({ method: 'PATCH', route: '/nodes/:id', moment: 'before', action: { kind: 'hold' } });
    await repository.update(note.nodeId, { content: { text: 'edited here' } });
    await standIn.service.faults.whenHeld();
    const requests = await requestsDuring(async () => {
      const node = await repository.getNode(note.nodeId, { preferNetwork: true });
      expect(node.content).toEqual({ text: 'edited here' });
    });
    expect(requests.filter((line) => line.startsWith('GET /nodes/'))).toEqual([]);
    standIn.service.faults.release();
    await settle(repository);
  });

  it.each([
    ['nothing cached while signed out', 'none', 'This content is not cached. Sign in to load it.'],
    ['a pending delete', 'deleted', 'This item was deleted locally'],
  ] as const)('refuses %s', async (_name, state, message) => {
    await store.upsertLocal(noteNode('n2', { ownerUserId: account.userId }));
    const repository = repositoryFor(signedOutClient());
    if (state === 'deleted') await repository.delete('n2');
    await expect(repository.getNode('n2')).rejects.toThrow(message);
  });

  it('loads content that is not cached from the service and keeps it', async () => {
    const note = await createServiceNote(account.client, 'Remote', 'from the service');
    const repository = repositoryFor(account.client);
    await repository.syncInBackground();
    expect((await store.getNode(note.nodeId))?.contentJson).toBeNull();
    expect((await repository.getNode(note.nodeId)).content).toEqual({ text: 'from the service' });
    expect((await repositoryFor(signedOutClient()).getNode(note.nodeId)).content).toEqual({ text: 'from the service' });
  });

  it.each([
    ['is told over a row the sync left without its body', true, 1],
    ['is not told without a row, where the keep decides alone', false, 0],
  ])('the fetched node before it is kept %s', async (_case, synced, toldBeforeKeep) => {
    const note = await createServiceNote(account.client, 'Remote', 'from the service');
    const repository = repositoryFor(account.client);
    if (synced) await repository.syncInBackground();
    // The keep waits until the test has looked at what was told before it.
    let release = () => {};
    const held = new Promise<void>((resolve) => (release = resolve));
    const real = store.cacheRetrievedNode.bind(store);
    const keep = vi.spyOn(store, 'cacheRetrievedNode').mockImplementation(async (node) => {
      await held;
      return real(node);
    });
    const told: unknown[] = [];

    const opening = repository.getNode(note.nodeId, { onFetched: (node) => told.push(node.content) });
    await vi.waitFor(() => expect(keep).toHaveBeenCalled());
    expect(told).toEqual(Array(toldBeforeKeep).fill({ text: 'from the service' }));
    release();

    const kept = await opening;
    expect(kept.content).toEqual({ text: 'from the service' });
    expect(told).toHaveLength(toldBeforeKeep);
    expect(JSON.parse((await store.getNode(note.nodeId))?.contentJson ?? 'null')).toEqual({ text: 'from the service' });
  });

  describe('a row read ahead of an opening', () => {
    const nextTask = () => new Promise((resolve) => setTimeout(resolve, 0));
    const textOf = async (repository: OfflineRepository, nodeId: string) => (await repository.getNode(nodeId)).content;

    it.each([
      // case, node read ahead, what comes between, reads of the vault, what the opening shows
      ['the same note opened in the same task takes it', 'n1', 'nothing', 1, 'first'],
      ['another note reads its own row', 'n2', 'nothing', 2, 'first'],
      ['after the next task it is dropped and the write meanwhile shows', 'n1', 'task and write', 2, 'rewritten'],
    ] as const)('%s', async (_case, ahead, between, reads, shown) => {
      await store.upsertLocal(textNote('n1', 'first', { ownerUserId: account.userId }));
      await store.upsertLocal(textNote('n2', 'second', { ownerUserId: account.userId }));
      const repository = repositoryFor(signedOutClient());
      const read = vi.spyOn(store, 'getNodeAndOutbox');

      void repository.readAhead(ahead);
      if (between === 'task and write') {
        await nextTask();
        await store.upsertLocal(textNote('n1', 'rewritten', { ownerUserId: account.userId }));
      }
      expect(await textOf(repository, 'n1')).toEqual({ text: shown });
      expect(read).toHaveBeenCalledTimes(reads);
      // Taken or not, it is gone: the next opening reads again.
      expect(await textOf(repository, 'n1')).toEqual({ text: shown });
      expect(read).toHaveBeenCalledTimes(reads + 1);
    });

    it('has the read on its way to the host when it resolves', async () => {
      await store.upsertLocal(textNote('n1', 'first', { ownerUserId: account.userId }));
      const repository = repositoryFor(signedOutClient());
      const invoke = vi.spyOn(harness.api, 'invoke');
      await repository.readAhead('n1');
      expect(invoke.mock.calls.map(([command]) => command)).toEqual(['vault_query']);
      expect(await textOf(repository, 'n1')).toEqual({ text: 'first' });
      expect(invoke).toHaveBeenCalledTimes(1);
    });

    it('a failed read fails the opening that takes it, and one nobody takes fails nothing', async () => {
      await store.upsertLocal(textNote('n1', 'first', { ownerUserId: account.userId }));
      const repository = repositoryFor(signedOutClient());
      vi.spyOn(store, 'getNodeAndOutbox').mockRejectedValueOnce(new Error('CORRUPT'));
      void repository.readAhead('n1');
      await expect(repository.getNode('n1')).rejects.toThrow('CORRUPT');

      vi.spyOn(store, 'getNodeAndOutbox').mockRejectedValueOnce(new Error('CORRUPT'));
      void repository.readAhead('n1');
      await nextTask();
      expect(await textOf(repository, 'n1')).toEqual({ text: 'first' });
    });
  });

  it("opening a note the sync left without its body keeps the tree's change mark; a change the sync pulls moves it", async () => {
    const note = await createServiceNote(account.client, 'Remote', 'from the service');
    const repository = repositoryFor(account.client);
    await repository.syncInBackground();
    expect((await store.getNode(note.nodeId))?.contentJson).toBeNull();
    const synced = await repository.changeMark();

    expect((await repository.getNode(note.nodeId)).content).toEqual({ text: 'from the service' });
    await repository.syncInBackground();
    expect(await repository.changeMark()).toBe(synced);

    await account.client.nodes.update(note.nodeId, { label: 'Renamed elsewhere', expectedVersion: 1 });
    await repository.syncInBackground();
    expect(await repository.changeMark()).not.toBe(synced);
    expect((await repository.getTreeNodes()).map((node) => node.label)).toEqual(['Renamed elsewhere']);
  });

  it('gives the to-do lists with their bodies, skipping what the predicate names', async () => {
    const repository = repositoryFor(account.client);
    const todo = { type: 'todo', schema: 'qm.todo.v1' };
    const a = await repository.create({ label: 'Shopping', metadata: todo, content: { tasks: [{ text: 'milk' }] } });
    const b = await repository.create({ label: 'Work', metadata: todo, content: { tasks: [{ text: 'report' }] } });
    await repository.create({ label: 'Not a list', metadata: NOTE_METADATA, content: { text: 'x' } });
    const bodies = await repository.getTaskListBodies((id) => id === b.nodeId);
    expect(bodies.map((node) => [node.nodeId, node.content])).toEqual([[a.nodeId, { tasks: [{ text: 'milk' }] }]]);
    // Given the tree's rows just read, the same lists without reading the tree again.
    const treeRows = await repository.getTreeNodes();
    const treeReads = vi.spyOn(store, 'listTreeNodes');
    const again = await repository.getTaskListBodies((id) => id === b.nodeId, treeRows);
    expect(again.map((node) => [node.nodeId, node.content])).toEqual([[a.nodeId, { tasks: [{ text: 'milk' }] }]]);
    expect(treeReads).not.toHaveBeenCalled();
    await settle(repository);
  });
});

describe('writes and their refusals', () => {
  async function sharedFolder(permission: string | null) {
    await store.upsertLocal(
      noteNode('shared', {
        metadata: FOLDER_METADATA,
        ownerUserId: 'someone-else',
        shareId: 'share-1',
        permission,
        contentJson: JSON.stringify({ text: 'shared body' }),
      }),
    );
  }

  it.each([
    ['creating in a shared folder while signed out', 'Sign in to create inside a shared folder', false],
    ['importing into a shared folder', 'External imports require an owned folder', true],
  ] as const)('refuses %s', async (_name, message, withReceipt) => {
    await sharedFolder('edit');
    const repository = repositoryFor(signedOutClient());
    await expect(
      repository.create(
        { label: 'New', metadata: NOTE_METADATA, parentNodeId: 'shared' },
        withReceipt ? 'receipt-1' : undefined,
      ),
    ).rejects.toThrow(message);
    expect(await store.listOutbox()).toEqual([]);
  });

  it.each([
    ['view', 'You don’t have permission to edit this item.'],
    ['edit', null],
  ] as const)('edits a node shared with permission "%s" only when it may', async (permission, message) => {
    await sharedFolder(permission);
    const repository = repositoryFor(signedOutClient());
    const edit = repository.update('shared', { label: 'Renamed' });
    if (message !== null) await expect(edit).rejects.toThrow(message);
    else await edit;
    expect((await store.listOutbox()).map((op) => [op.nodeId, op.opType])).toEqual(
      message === null ? [['shared', 'update']] : [],
    );
  });

  it('edits a node this device never kept through the outbox, keeping it first', async () => {
    const note = await createServiceNote(account.client, 'Remote', 'from the service');
    const repository = repositoryFor(account.client);
    // The service holds every change sent at once: the edit must return with its entry queued, not sent.
    standIn.service.faults.arm({ method: 'PATCH', route: '/nodes/:id', moment: 'before', action: { kind: 'hold' } });
    const edited = await repository.update(note.nodeId, { label: 'Renamed here' });
    expect(edited).toMatchObject({ label: 'Renamed here', content: { text: 'from the service' } });
    expect((await store.listOutbox()).map((op) => [op.nodeId, op.opType, op.payload?.label])).toEqual([
      [note.nodeId, 'update', 'Renamed here'],
    ]);
    await standIn.service.faults.whenHeld();
    standIn.service.faults.release();
    expect(await settle(repository)).toEqual({ status: 'ok' });
    expect(await account.client.nodes.retrieve(note.nodeId, true)).toMatchObject({
      label: 'Renamed here',
      content: { text: 'from the service' },
    });
    expect(await store.listOutbox()).toEqual([]);
  });

  it.each([
    ['while signed out', false, undefined, 'This item is not cached. Sign in to edit it.'],
    ['for an import', true, 'receipt-1', 'External imports require a cached node'],
  ] as const)('refuses to edit a node this device never kept %s', async (_name, signedIn, receipt, message) => {
    const note = await createServiceNote(account.client, 'Remote', 'text');
    const repository = repositoryFor(signedIn ? account.client : signedOutClient());
    await expect(repository.update(note.nodeId, { label: 'x' }, receipt)).rejects.toThrow(message);
    expect(await store.listOutbox()).toEqual([]);
    expect(await store.getNode(note.nodeId)).toBeNull();
  });

  it.each([
    ['a folder of another user without a share', 'No permission to create inside this folder'],
    ['a folder not on this computer', 'The destination folder is not cached on this device'],
  ] as const)('refuses to create in %s', async (name, message) => {
    if (name.startsWith('a folder of')) await store.upsertLocal(noteNode('theirs', { ownerUserId: 'someone-else' }));
    await expect(
      repositoryFor(signedOutClient()).create({ label: 'x', metadata: NOTE_METADATA, parentNodeId: 'theirs' }),
    ).rejects.toThrow(message);
  });

  it('refuses writes to a vault of another account and to a vault of nobody', async () => {
    const other = await newAccount(standIn);
    await expect(repositoryFor(other.client).create({ label: 'x', metadata: NOTE_METADATA })).rejects.toThrow(
      'The offline notes on this device belong to a different account',
    );
    await store.setMeta({ userId: null });
    await expect(repositoryFor(signedOutClient()).create({ label: 'x', metadata: NOTE_METADATA })).rejects.toThrow(
      'The local vault is not associated with an account',
    );
  });

  it('creates offline with an import receipt once, and sends it when signed in', async () => {
    const offline = repositoryFor(signedOutClient());
    const input = { nodeId: randomUUID(), label: 'Captured', metadata: NOTE_METADATA, content: { text: 'clip' } };
    await offline.create(input, 'capture-1');
    await offline.create({ ...input, content: { text: 'again' } }, 'capture-1');
    expect((await store.listOutbox()).map((op) => op.opType)).toEqual(['create']);
    expect((await offline.getNode(input.nodeId)).content).toEqual({ text: 'clip' });
    expect(await settle(repositoryFor(account.client))).toEqual({ status: 'ok' });
    expect((await account.client.nodes.retrieve(input.nodeId, true)).content).toEqual({ text: 'clip' });
  });

  it('moves a node with a pending change only after it synced', async () => {
    const repository = repositoryFor(account.client);
    const folder = await createServiceNote(account.client, 'Folder', '');
    const note = await createServiceNote(account.client, 'Note', 'text');
    await settle(repository);
    await repositoryFor(signedOutClient()).update(note.nodeId, { label: 'Edited offline' });
    await expect(repository.move(note.nodeId, folder.nodeId, 0)).rejects.toThrow('Sync this item before moving it');
    await expect(repository.reorderSiblings(null, [note.nodeId, folder.nodeId])).rejects.toThrow(
      'Sync this folder before sorting it',
    );
    await settle(repository);
    await repository.move(note.nodeId, folder.nodeId, 0);
    expect((await store.getNode(note.nodeId))?.parentNodeId).toBe(folder.nodeId);
    expect((await account.client.nodes.retrieve(note.nodeId)).parentNodeId).toBe(folder.nodeId);
  });

  it('a node moved before a sibling keeps that order in the local rows and on the service', async () => {
    const repository = repositoryFor(account.client);
    const folder = await createServiceNote(account.client, 'Folder', '');
    const a = await createServiceNote(account.client, 'A', '', folder.nodeId);
    const b = await createServiceNote(account.client, 'B', '', folder.nodeId);
    const later = await createServiceNote(account.client, 'Later', '');
    await settle(repository);
    await repository.move(later.nodeId, folder.nodeId, 1);
    // Before any sync: no tie with B, which was at 1.
    const local = (await repository.getTreeNodes()).filter((node) => node.parentNodeId === folder.nodeId);
    expect(local.sort((x, y) => x.position - y.position).map((node) => [node.label, node.position])).toEqual([
      ['A', 0],
      ['Later', 1],
      ['B', 2],
    ]);
    const remote = (await account.client.nodes.getTree()).filter((node) => node.parentNodeId === folder.nodeId);
    expect(remote.map((node) => node.nodeId)).toEqual([a.nodeId, later.nodeId, b.nodeId]);
    expect(await settle(repository)).toEqual({ status: 'ok' });
    expect((await store.getNode(b.nodeId))?.position).toBe(2);
  });

  it('deletes a node created offline and never sent without any request', async () => {
    const offline = repositoryFor(signedOutClient());
    const note = await offline.create({ label: 'Draft', metadata: NOTE_METADATA, content: { text: 'draft' } });
    const requests = await requestsDuring(() => offline.delete(note.nodeId));
    expect(requests).toEqual([]);
    expect(await store.listAllIncludingTombstones()).toEqual([]);
    expect(await store.listOutbox()).toEqual([]);
  });

  it('runs exactly one more pass for two writes during one background sync', async () => {
    const engine = new SyncEngine(store, account.client, defaultRuntime);
    let passes = 0;
    let openGate: () => void = () => undefined;
    const gate = new Promise<void>((resolve) => {
      openGate = resolve;
    });
    const counting = Object.assign(Object.create(engine) as SyncEngine, {
      async syncFull() {
        passes += 1;
        if (passes === 1) await gate;
        return engine.syncFull();
      },
    });
    const repository = repositoryFor(account.client, counting);
    const running = repository.syncInBackground();
    await repository.create({ label: 'One', metadata: NOTE_METADATA });
    await repository.create({ label: 'Two', metadata: NOTE_METADATA });
    openGate();
    expect(await running).toEqual({ status: 'ok' });
    expect(passes).toBe(2);
    expect(await store.listOutbox()).toEqual([]);
  });
});

describe('conflicts', () => {
  async function versionConflict(repository: OfflineRepository) {
    const note = await createServiceNote(account.client, 'Shared plan', 'base');
    await settle(repository);
    await repository.getNode(note.nodeId);
    await account.client.nodes.update(note.nodeId, { content: { text: 'from the other device' }, expectedVersion: 1 });
    await repositoryFor(signedOutClient()).update(note.nodeId, { content: { text: 'mine' } });
    expect((await settle(repository)).status).toBe('conflict');
    return note;
  }

  it('keeps mine: a root copy of the service side, then the local version sent over the service version', async () => {
    const repository = repositoryFor(account.client);
    const note = await versionConflict(repository);
    expect((await repository.listConflicts()).map((op) => op.conflictKind)).toEqual(['version']);
    expect(await repository.resolveConflictKeepMine(note.nodeId)).toEqual({ status: 'ok' });
    const tree = await account.client.nodes.getTree(undefined, undefined, { requireComplete: true });
    const copy = tree.find((node) => node.label === 'Shared plan (server conflict copy)');
    expect(copy?.parentNodeId).toBeNull();
    expect((await account.client.nodes.retrieve(copy?.nodeId ?? '', true)).content).toEqual({
      text: 'from the other device',
    });
    expect((await account.client.nodes.retrieve(note.nodeId, true)).content).toEqual({ text: 'mine' });
  });

  it('takes the service side of a version conflict, keeping a local copy when asked', async () => {
    const repository = repositoryFor(account.client);
    const note = await versionConflict(repository);
    expect(await repository.resolveConflictTakeServer(note.nodeId, true)).toEqual({ status: 'ok' });
    expect((await repository.getNode(note.nodeId)).content).toEqual({ text: 'from the other device' });
    const labels = (await repository.getTreeNodes()).map((node) => node.label).sort();
    expect(labels).toEqual(['Shared plan', 'Shared plan (local conflict copy)']);
  });

  it.each([
    [
      'keep mine on a missing entry',
      (r: OfflineRepository) => r.resolveConflictKeepMine('nothing'),
      'Conflict no longer exists',
    ],
    [
      'take the service side on a missing entry',
      (r: OfflineRepository) => r.resolveConflictTakeServer('nothing', false),
      'Conflict no longer exists',
    ],
  ] as const)('refuses to %s', async (_name, resolve, message) => {
    await expect(resolve(repositoryFor(account.client))).rejects.toThrow(message);
  });

  async function galleryWithPictures(): Promise<{ nodeId: string; content: unknown }> {
    const gallery = await account.client.nodes.create({
      nodeId: randomUUID(),
      label: 'Holiday',
      metadata: { type: 'gallery', schema: 'qm.gallery.v1' },
      content: { items: [] },
      parentNodeId: null,
    });
    const upload = (name: string) =>
      account.client.attachments.uploadAttachment(gallery.nodeId, {
        name,
        type: 'image/png',
        data: new TextEncoder().encode(`picture ${name}`),
      });
    const [picture, thumbnail] = [await upload('beach.png'), await upload('beach-small.png')];
    const content = {
      items: [
        {
          attachmentId: picture.attachmentId,
          thumbnailAttachmentId: thumbnail.attachmentId,
          uploadedAt: '2024-06-01T10:00:00.000Z',
        },
      ],
    };
    await account.client.nodes.update(gallery.nodeId, { content, expectedVersion: gallery.contentVersion });
    return { nodeId: gallery.nodeId, content };
  }

  it('copies a gallery with copies of its attachments', async () => {
    const repository = repositoryFor(account.client);
    const source = await galleryWithPictures();
    const copy = await repository.createConflictCopy(source.nodeId, {
      label: 'Holiday (local conflict copy)',
      metadata: { type: 'gallery', schema: 'qm.gallery.v1' },
      content: source.content,
    });
    const copied = await account.client.attachments.listAttachments(copy.nodeId);
    expect(copied).toHaveLength(2);
    const item = (copy.content as { items: { attachmentId: string; thumbnailAttachmentId: string }[] }).items[0];
    expect(new Set([item?.attachmentId, item?.thumbnailAttachmentId])).toEqual(
      new Set(copied.map((a) => a.attachmentId)),
    );
    const bytes = await account.client.attachments.downloadAttachment(copy.nodeId, item?.attachmentId ?? '');
    expect(new TextDecoder().decode(new Uint8Array(await bytes.arrayBuffer()))).toBe('picture beach.png');
    expect((await store.getNode(copy.nodeId))?.label).toBe('Holiday (local conflict copy)');
  });

  it('leaves no node on the service when a gallery copy fails half-way', async () => {
    const repository = repositoryFor(account.client);
    const source = await galleryWithPictures();
    const before = (await account.client.nodes.getTree()).map((node) => node.nodeId);
    standIn.service.faults.arm({
      method: 'POST',
      route: '/nodes/:id/attachments/upload',
      skip: 1,
      moment: 'before',
      action: { kind: 'answer', status: 500, code: 'STORAGE_FAILED', message: 'Disk full' },
    });
    await expect(
      repository.createConflictCopy(source.nodeId, {
        label: 'Copy',
        metadata: { type: 'gallery', schema: 'qm.gallery.v1' },
        content: source.content,
      }),
    ).rejects.toThrow();
    expect((await account.client.nodes.getTree()).map((node) => node.nodeId)).toEqual(before);
    expect((await store.listTreeNodes()).map((node) => node.label)).not.toContain('Copy');
  });

  it('leaves neither a row nor a queued entry when a gallery copy cannot reach the service', async () => {
    const source = await galleryWithPictures();
    const offline = repositoryFor(signedOutClient());
    await expect(
      offline.createConflictCopy(source.nodeId, {
        label: 'Copy',
        metadata: { type: 'gallery', schema: 'qm.gallery.v1' },
        content: source.content,
      }),
    ).rejects.toThrow();
    expect((await store.listTreeNodes()).map((node) => node.label)).not.toContain('Copy');
    expect(await store.listOutbox()).toEqual([]);
  });
});

describe('creations under a folder that never reached the service', () => {
  it('deleting the folder cancels the notes made in it: nothing queued, no request', async () => {
    const offline = repositoryFor(signedOutClient());
    const folder = await offline.create({ label: 'Trip', metadata: FOLDER_METADATA });
    const inner = await offline.create({ label: 'Inner', metadata: FOLDER_METADATA, parentNodeId: folder.nodeId });
    await offline.create({
      label: 'Plan',
      metadata: NOTE_METADATA,
      content: { text: 'x' },
      parentNodeId: folder.nodeId,
    });
    await offline.create({
      label: 'Deep',
      metadata: NOTE_METADATA,
      content: { text: 'y' },
      parentNodeId: inner.nodeId,
    });
    const requests = await requestsDuring(async () => {
      await offline.delete(folder.nodeId);
      await settle(repositoryFor(account.client));
    });
    expect(await store.listOutbox()).toEqual([]);
    expect(await store.listAllIncludingTombstones()).toEqual([]);
    expect(requests.filter((line) => /^(POST|PATCH|DELETE) \/nodes/.test(line))).toEqual([]);
  });

  it('a note whose folder another device deleted is resolved by taking the service side, its text kept at the root', async () => {
    const repository = repositoryFor(account.client);
    const folder = await account.client.nodes.create({
      nodeId: randomUUID(),
      label: 'Shared trip',
      metadata: FOLDER_METADATA,
      parentNodeId: null,
    });
    await settle(repository);
    const offline = repositoryFor(signedOutClient());
    const note = await offline.create({
      label: 'Packing',
      metadata: NOTE_METADATA,
      content: { text: 'socks' },
      parentNodeId: folder.nodeId,
    });
    await account.client.nodes.delete(folder.nodeId, folder.contentVersion);
    expect((await settle(repository)).status).toBe('conflict');
    expect((await repository.listConflicts()).map((op) => [op.opType, op.conflictKind])).toEqual([
      ['create', 'deleted'],
    ]);

    await expect(repository.resolveConflictKeepMine(note.nodeId)).rejects.toThrow(
      'This conflict can only be resolved by keeping a local copy',
    );
    expect(await repository.resolveConflictTakeServer(note.nodeId, true)).toEqual({ status: 'ok' });
    expect(await repository.hasUnresolvedOutbox()).toBe(false);
    const tree = await account.client.nodes.getTree(undefined, undefined, { requireComplete: true });
    expect(tree.map((node) => [node.label, node.parentNodeId])).toEqual([['Packing (local conflict copy)', null]]);
    expect((await account.client.nodes.retrieve(tree[0]?.nodeId ?? '', true)).content).toEqual({ text: 'socks' });
    expect(await store.getNode(note.nodeId)).toBeNull();
  });
});
