// @vitest-environment node
// Pushing the outbox of a real encrypted vault to the stand-in service, whose fault switch refuses, loses or cuts
// single requests: every answer class settles its entry as the user would expect, and nothing is lost.
import { randomUUID } from 'node:crypto';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';

import { type StandIn, startStandIn } from '../client/testing';
import type { NativeVault } from './native-vault';
import { ACCOUNT_LIMIT_TEXT, pushOutbox, TREE_DEPTH_TEXT } from './outbox';
import { defaultRuntime } from './runtime';
import type { VaultStore } from './store';
import { fromServiceNode } from './sync-merges';
import {
  createServiceNote,
  FOLDER_METADATA,
  folderPayload,
  type HarnessVault,
  newAccount,
  notePayload,
  openVaultStore,
  startVaultHarness,
  type SyncAccount,
  syncClientOf,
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
beforeEach(async () => {
  ({ store, vault } = await openVaultStore(harness));
  account = await newAccount(standIn);
});
afterEach(async () => {
  standIn.service.faults.clear();
  standIn.service.control.setLimits({ maxNodesPerUser: null, maxTreeDepth: null });
  await vault.discard();
});

const push = () => pushOutbox(store, syncClientOf(account.client), defaultRuntime, account.userId);

/** A note on the service, cached in the vault, then edited here: one queued update based on version 1. */
async function editedNote(label: string): Promise<string> {
  const node = await createServiceNote(account.client, label, 'on the service');
  await store.upsertLocal(fromServiceNode(await account.client.nodes.retrieve(node.nodeId, true)));
  await writeLocally(store, {
    opType: 'update',
    nodeId: node.nodeId,
    payload: notePayload(`${label} edited`, 'edited here'),
  });
  return node.nodeId;
}

const PATCH_NODE = { method: 'PATCH', route: '/nodes/:id' } as const;

describe('pushOutbox against the stand-in', () => {
  it('stops on a 401 and keeps the entry with what was sent', async () => {
    const nodeId = await editedNote('A');
    standIn.service.faults.arm({
      ...PATCH_NODE,
      moment: 'before',
      action: { kind: 'answer', status: 401, code: 'NOT_AUTHENTICATED', message: 'Session ended' },
    });
    expect(await push()).toEqual({ reason: 'auth', processed: 0, message: 'Session ended' });
    expect(await store.listOutbox()).toMatchObject([
      { nodeId, status: 'pending', sentOpType: 'update', sentPayload: { label: 'A edited' } },
    ]);
  });

  it('holds a create back at the account item limit, not yet sent, and tries it again on the next push', async () => {
    await createServiceNote(account.client, 'Existing', 'x');
    standIn.service.control.setLimits({ maxNodesPerUser: 1 });
    const nodeId = randomUUID();
    await writeLocally(store, { opType: 'create', nodeId, payload: notePayload('Over the limit', 'kept here') });
    expect(await push()).toEqual({ reason: 'blocked', processed: 0, message: ACCOUNT_LIMIT_TEXT });
    expect(await store.listOutbox()).toMatchObject([
      { nodeId, status: 'pending', conflictKind: 'quota', error: ACCOUNT_LIMIT_TEXT, sentLocalWriteSeq: null },
    ]);
    standIn.service.control.setLimits({ maxNodesPerUser: null });
    expect(await push()).toEqual({ reason: 'ok', processed: 1 });
    expect(await store.getNode(nodeId)).toMatchObject({ label: 'Over the limit', contentVersion: 1 });
  });

  it('keeps a create too deep pending with kind "policy", goes on with the rest and ends "blocked"', async () => {
    const folder = await account.client.nodes.create({
      nodeId: randomUUID(),
      label: 'Top',
      metadata: FOLDER_METADATA,
      parentNodeId: null,
    });
    await store.upsertLocal(fromServiceNode(folder));
    standIn.service.control.setLimits({ maxTreeDepth: 1 });
    const deep = randomUUID();
    const top = randomUUID();
    await writeLocally(store, { opType: 'create', nodeId: deep, payload: folderPayload('Deep', folder.nodeId) });
    await writeLocally(store, { opType: 'create', nodeId: top, payload: notePayload('Top note', 'fine') });
    expect(await push()).toEqual({ reason: 'blocked', processed: 1, message: TREE_DEPTH_TEXT });
    expect(await store.listOutbox()).toMatchObject([
      { nodeId: deep, status: 'pending', conflictKind: 'policy', error: TREE_DEPTH_TEXT },
    ]);
  });

  it('turns any other 403 into an access conflict and goes on', async () => {
    const refused = await editedNote('Refused');
    const accepted = await editedNote('Accepted');
    standIn.service.faults.arm({
      ...PATCH_NODE,
      moment: 'before',
      action: { kind: 'answer', status: 403, code: 'FORBIDDEN', message: 'You may not edit this note' },
    });
    expect(await push()).toEqual({ reason: 'conflict', processed: 1, message: 'You may not edit this note' });
    expect(await store.listOutbox()).toMatchObject([
      { nodeId: refused, status: 'conflict', conflictKind: 'access', error: 'You may not edit this note' },
    ]);
    expect(await store.getNode(accepted)).toMatchObject({ label: 'Accepted edited', contentVersion: 2 });
  });

  it('counts a delete whose answer was lost, and that is answered 404 when sent again, as done', async () => {
    const node = await createServiceNote(account.client, 'Doomed', 'x');
    await store.upsertLocal(fromServiceNode(node));
    await writeLocally(store, { opType: 'delete', nodeId: node.nodeId });
    standIn.service.faults.arm({ method: 'DELETE', route: '/nodes/:id', moment: 'after', action: { kind: 'drop' } });
    expect(await push()).toMatchObject({ reason: 'transient', processed: 0 });
    expect(await store.listOutbox()).toMatchObject([{ status: 'pending', sentOpType: 'delete' }]);

    expect(await push()).toEqual({ reason: 'ok', processed: 1 });
    expect(await store.listOutbox()).toEqual([]);
    expect(await store.getNode(node.nodeId)).toBeNull();
  });

  it('accepts a 409 after a lost answer when the service holds exactly what was sent', async () => {
    const nodeId = await editedNote('Lost answer');
    standIn.service.faults.arm({ ...PATCH_NODE, moment: 'after', action: { kind: 'drop' } });
    expect(await push()).toMatchObject({ reason: 'transient', processed: 0 });
    await writeLocally(store, { opType: 'update', nodeId, payload: notePayload('Typed meanwhile', 'newer') });

    // The resend repeats the snapshot on version 1; the service, at version 2, refuses it with 409.
    expect(await push()).toEqual({ reason: 'ok', processed: 1 });
    expect(await store.listOutbox()).toMatchObject([
      { nodeId, opType: 'update', status: 'pending', baseContentVersion: 2, payload: { label: 'Typed meanwhile' } },
    ]);
    expect(await push()).toEqual({ reason: 'ok', processed: 1 });
    expect(await account.client.nodes.retrieve(nodeId, true)).toMatchObject({
      label: 'Typed meanwhile',
      content: { text: 'newer' },
      contentVersion: 3,
    });
  });

  const GET_NODE = { method: 'GET', route: '/nodes/:id', moment: 'before' } as const;
  const answer = (status: number, code: string) => ({ kind: 'answer' as const, status, code });
  const CHECK_FAILURES = [
    { name: 'a lost create, then one check answered 503', write: 'create', check: answer(503, 'SERVICE_UNAVAILABLE') },
    { name: 'a lost create, then one check cut off', write: 'create', check: { kind: 'drop' as const } },
    { name: 'a lost create, then one check answered 500', write: 'create', check: answer(500, 'INTERNAL_ERROR') },
    { name: 'a lost update, then one check answered 502', write: 'update', check: answer(502, 'BAD_GATEWAY') },
    { name: 'a lost update, then one check answered 504', write: 'update', check: answer(504, 'GATEWAY_TIMEOUT') },
    { name: 'a lost update, then one check cut off', write: 'update', check: { kind: 'drop' as const } },
  ] as const;

  it.each(CHECK_FAILURES)('keeps $name queued as sent, and settles it once a check is answered', async (row) => {
    let nodeId: string;
    let child: string | null = null;
    if (row.write === 'create') {
      nodeId = randomUUID();
      child = randomUUID();
      await writeLocally(store, { opType: 'create', nodeId, payload: folderPayload('Folder') });
      await writeLocally(store, {
        opType: 'create',
        nodeId: child,
        payload: notePayload('Inside', 'inside text', { parentNodeId: nodeId }),
      });
      standIn.service.faults.arm({ method: 'POST', route: '/nodes', moment: 'after', action: { kind: 'drop' } });
    } else {
      nodeId = await editedNote('Lost answer');
      standIn.service.faults.arm({ ...PATCH_NODE, moment: 'after', action: { kind: 'drop' } });
    }
    expect(await push()).toMatchObject({ reason: 'transient', processed: 0 });

    // The resend is answered 409, since the service applied the first; the read that checks it fails.
    standIn.service.faults.arm({ ...GET_NODE, action: row.check });
    const checked = await push();
    expect(checked).toMatchObject({ reason: 'transient', processed: 0 });
    expect(checked.message).toBeTruthy();
    expect((await store.listOutbox()).find((op) => op.nodeId === nodeId)).toMatchObject({
      opType: row.write,
      status: 'pending',
      conflictKind: null,
      sentOpType: row.write,
    });

    expect(await push()).toEqual({ reason: 'ok', processed: child === null ? 1 : 2 });
    expect(await store.listOutbox()).toEqual([]);
    const label = row.write === 'create' ? 'Folder' : 'Lost answer edited';
    expect(await account.client.nodes.retrieve(nodeId, true)).toMatchObject({
      label,
      contentVersion: row.write === 'create' ? 1 : 2,
    });
    expect(await store.getNode(nodeId)).toMatchObject({ label });
    if (child !== null)
      expect(await account.client.nodes.retrieve(child, true)).toMatchObject({
        parentNodeId: nodeId,
        content: { text: 'inside text' },
      });
  });

  it('stops for sign-in, keeping the entry as sent, when the check of a lost answer meets a 401', async () => {
    const nodeId = await editedNote('Session ends');
    standIn.service.faults.arm({ ...PATCH_NODE, moment: 'after', action: { kind: 'drop' } });
    await push();
    standIn.service.faults.arm({
      ...GET_NODE,
      action: { ...answer(401, 'NOT_AUTHENTICATED'), message: 'Session ended' },
    });
    expect(await push()).toEqual({ reason: 'auth', processed: 0, message: 'Session ended' });
    expect(await store.listOutbox()).toMatchObject([{ nodeId, status: 'pending', sentOpType: 'update' }]);
  });

  it('accepts a 500 when the service holds what was sent, and refuses to guess when it holds something else', async () => {
    const applied = await editedNote('Applied');
    standIn.service.faults.arm({
      ...PATCH_NODE,
      moment: 'after',
      action: { kind: 'answer', status: 500, code: 'INTERNAL_ERROR' },
    });
    expect(await push()).toEqual({ reason: 'ok', processed: 1 });
    expect(await store.getNode(applied)).toMatchObject({ label: 'Applied edited', contentVersion: 2 });

    const changed = await editedNote('Changed');
    await account.client.nodes.update(changed, { label: 'Changed on another device', expectedVersion: 1 });
    standIn.service.faults.arm({
      ...PATCH_NODE,
      moment: 'before',
      action: { kind: 'answer', status: 500, code: 'INTERNAL_ERROR' },
    });
    expect(await push()).toEqual({
      reason: 'conflict',
      processed: 0,
      message: 'Server node does not match the ambiguously sent mutation',
    });
    expect(await store.listOutbox()).toMatchObject([
      { nodeId: changed, status: 'conflict', conflictKind: 'version', remoteContentVersion: 2 },
    ]);
  });

  it('accepts a create resent after a lost answer though the service placed it and counted its items', async () => {
    await createServiceNote(account.client, 'First sibling', 'x');
    const nodeId = randomUUID();
    const gallery = {
      label: 'Trip',
      metadata: { type: 'gallery', schema: 'qm.gallery.v1' },
      content: { items: [{ attachmentId: 'a' }, { attachmentId: 'b' }] },
      parentNodeId: null,
      position: 0,
    };
    await writeLocally(store, { opType: 'create', nodeId, payload: gallery });
    standIn.service.faults.arm({ method: 'POST', route: '/nodes', moment: 'after', action: { kind: 'drop' } });
    expect(await push()).toMatchObject({ reason: 'transient' });
    expect(await account.client.nodes.retrieve(nodeId, true)).toMatchObject({
      position: 1,
      metadata: { galleryItemCount: 2 },
    });
    expect(await push()).toEqual({ reason: 'ok', processed: 1 });
    expect(await store.listOutbox()).toEqual([]);
  });

  it('after a cut connection on the third of five, settles two, keeps the third as sent and leaves two untouched', async () => {
    const ids: string[] = [];
    for (let i = 1; i <= 5; i += 1) ids.push(await editedNote(`Note ${i}`));
    standIn.service.faults.arm({ ...PATCH_NODE, skip: 2, moment: 'before', action: { kind: 'drop' } });
    const result = await push();
    expect(result).toMatchObject({ reason: 'transient', processed: 2 });
    expect(result.message).toBeTruthy();
    const outbox = await store.listOutbox();
    expect(outbox.map((op) => op.nodeId)).toEqual(ids.slice(2));
    expect(outbox[0]).toMatchObject({
      status: 'pending',
      sentOpType: 'update',
      sentPayload: { label: 'Note 3 edited' },
    });
    for (const untouched of outbox.slice(1))
      expect(untouched).toMatchObject({ status: 'pending', sentLocalWriteSeq: null });
    for (const settled of ids.slice(0, 2)) expect(await store.getNode(settled)).toMatchObject({ contentVersion: 2 });
  });
});
