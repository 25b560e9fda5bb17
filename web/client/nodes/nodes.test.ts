// @vitest-environment node
// Node records against the stand-in note service over HTTPS: what the user writes goes out sealed, comes back
// opened, and the service holds nothing it could read.

import { gunzipSync, gzipSync } from 'fflate';
import { mkdtemp, readFile, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import type { QuillmarkClient } from '../client';
import type { HttpFunction } from '../platform/platform';
import {
  apiPath,
  jsonResponse,
  signUpAndIn,
  type StandIn,
  startStandIn,
  TEST_PASSWORD,
  testClient,
  type TestClientOptions,
} from '../testing';
import { bytesToHex, hexToBytes, utf8 } from '../transport/bytes';
import { MALFORMED_DATA_CODE, answer, ignoredAnswer, jsonObject, object } from '../transport/decode';
import { QuillmarkAPIError, QuillmarkCryptoError } from '../transport/errors';
import { setCompression } from '../transport/gzip';
import { deriveSharedSecret } from '../crypto/node-keys';
import { openText, prepareContent } from './node-sealing';
import { QuillmarkShareInheritanceError, type TreeProgress } from './nodes-api';
import type { ChangeEntry } from './wire-node';

vi.setConfig({ testTimeout: 60_000 });

const FOLDER = { type: 'folder', schema: 'qm.folder.v1' } as const;
const RICH_TEXT = { type: 'rich_text', schema: 'qm.richtext.v3' } as const;

let standIn: StandIn;

beforeAll(async () => {
  standIn = await startStandIn();
});

afterAll(async () => {
  await standIn?.stop();
});

async function signedIn(options: TestClientOptions = {}): Promise<QuillmarkClient> {
  const client = testClient(standIn.service, options);
  await signUpAndIn(client);
  return client;
}

function requestsSince(mark: number, line: string): number {
  return standIn.requests.slice(mark).filter((entry) => entry === line).length;
}

function nodeOf(change: ChangeEntry | undefined) {
  if (change?.encryptedNode === undefined) throw new Error('the change carries no node');
  return change.encryptedNode;
}

/** The stored record of a node as the service answers it, content included. */
async function storedNode(client: QuillmarkClient, nodeId: string): Promise<Record<string, unknown>> {
  const stored = await client.api.get(`/nodes/${nodeId}`, answer('node answer', object({ node: jsonObject })), {
    include_content: true,
  });
  return stored.node;
}

/** The node key of the signed-in owner's copy, unwrapped. */
async function ownNodeKey(client: QuillmarkClient, stored: Record<string, unknown>): Promise<Uint8Array> {
  return client.crypto.unwrapNodeKey(
    {
      encryptedNodeKey: hexToBytes(String(stored['encryptedNodeKey'])),
      nodeKeyIv: hexToBytes(String(stored['nodeKeyIv'])),
      wrapSalt: hexToBytes(String(stored['wrapSalt'])),
    },
    client.session.getPrivateKey() ?? new Uint8Array(),
    client.session.getPublicKey() ?? new Uint8Array(),
  );
}

describe('node records on the service', () => {
  it.each([
    { name: 'a node whose id is a number', extra: { node: { node_id: 42, owner_user_id: 'x' } } },
    { name: 'no node at all', extra: {} },
  ])(
    'refuses a 200 answer carrying $name with the malformed-data error, then reads the node again',
    async ({ extra }) => {
      const client = await signedIn();
      const folder = await client.nodes.create({ label: 'Shaped', metadata: FOLDER });
      standIn.service.faults.arm({
        method: 'GET',
        route: '/nodes/:id',
        moment: 'before',
        action: { kind: 'answer', status: 200, code: 'INTERNAL_ERROR', extra },
      });
      await expect(client.nodes.retrieve(folder.nodeId)).rejects.toMatchObject({
        name: 'DecodeError',
        code: MALFORMED_DATA_CODE,
      });
      await expect(client.nodes.retrieve(folder.nodeId)).resolves.toMatchObject({ label: 'Shaped', metadata: FOLDER });
    },
  );

  it('creates a folder and a note in it, reads, updates, moves, deletes them and follows the change feed', async () => {
    const client = await signedIn();
    const start = (await client.nodes.getChanges()).latestChangeSeq;
    const written: Array<[string, number]> = [];
    client.nodes.onNodeWritten((nodeId, version) => written.push([nodeId, version]));

    const folder = await client.nodes.create({ label: 'Projects', metadata: FOLDER });
    const draft = { doc: { text: 'first draft — ünïcode' } };
    const note = await client.nodes.create({
      label: 'Plan ✓',
      metadata: RICH_TEXT,
      content: draft,
      parentNodeId: folder.nodeId,
    });
    expect(note).toMatchObject({ parentNodeId: folder.nodeId, contentVersion: 1, content: draft });

    const folderRead = await client.nodes.retrieve(folder.nodeId);
    expect(folderRead).toMatchObject({ label: 'Projects', metadata: FOLDER, parentNodeId: null, contentVersion: 1 });
    expect(folderRead).not.toHaveProperty('content');
    const progress: string[] = [];
    const noteRead = await client.nodes.retrieve(note.nodeId, true, (step) => progress.push(step.phase));
    expect(noteRead).toMatchObject({
      label: 'Plan ✓',
      metadata: RICH_TEXT,
      content: draft,
      parentNodeId: folder.nodeId,
      ownerUserId: client.session.getUserId(),
    });
    expect(progress[0]).toBe('loading');
    expect(progress.at(-1)).toBe('decrypting');

    const revised = { doc: { text: 'second draft' } };
    const updated = await client.nodes.update(note.nodeId, { content: revised, expectedVersion: 1 });
    expect(updated).toMatchObject({ contentVersion: 2, content: revised, label: 'Plan ✓' });
    expect(written).toEqual([[note.nodeId, 2]]);

    const stale = await client.nodes
      .update(note.nodeId, { label: 'Too late', expectedVersion: 1 })
      .catch((e: unknown) => e);
    expect(stale).toBeInstanceOf(QuillmarkAPIError);
    expect(stale).toMatchObject({ code: 'VERSION_CONFLICT', statusCode: 409 });
    expect(await client.nodes.retrieve(note.nodeId, true)).toMatchObject({
      label: 'Plan ✓',
      content: revised,
      contentVersion: 2,
    });

    await client.nodes.move(note.nodeId, null);
    expect((await client.nodes.retrieve(note.nodeId)).parentNodeId).toBeNull();
    await client.nodes.delete(folder.nodeId);
    await expect(client.nodes.retrieve(folder.nodeId)).rejects.toMatchObject({
      code: 'NODE_NOT_FOUND',
      statusCode: 404,
    });

    // Only the newest change of each node is listed, in change order.
    const feed = await client.nodes.getChanges(start);
    expect(feed.changes.map((change) => [change.type, change.nodeId])).toEqual([
      ['upsert', note.nodeId],
      ['deleted', folder.nodeId],
    ]);
    expect(feed).toMatchObject({ since: start, nextSince: feed.latestChangeSeq, resetRequired: false, hasMore: false });
    expect(await client.nodes.decryptEncryptedNode(nodeOf(feed.changes[0]))).toMatchObject({
      nodeId: note.nodeId,
      label: 'Plan ✓',
      metadata: RICH_TEXT,
      parentNodeId: null,
      contentVersion: 2,
    });
    expect((await client.nodes.getChanges(feed.nextSince)).changes).toEqual([]);
  });

  it('never hands the service a label, metadata, content or node key it could read', async () => {
    const dataDir = await mkdtemp(join(tmpdir(), 'qm-client-nodes-'));
    const own = await startStandIn({ dataDir });
    try {
      const client = testClient(own.service);
      await signUpAndIn(client);
      const secrets = {
        label: 'Tax return 7f3a',
        metadata: 'meta-secret-91c2',
        bigContent: 'body text b5d8 '.repeat(300),
        smallContent: 'short secret e4f0',
        renamed: 'Renamed label 0c6d',
      };
      const folder = await client.nodes.create({
        label: secrets.label,
        metadata: { ...FOLDER, colour: secrets.metadata },
      });
      const note = await client.nodes.create({
        label: 'Child',
        metadata: RICH_TEXT,
        content: { text: secrets.bigContent },
        parentNodeId: folder.nodeId,
      });
      await client.nodes.update(note.nodeId, { label: secrets.renamed, content: { text: secrets.smallContent } });

      const state = await readFile(join(dataDir, 'state.json'), 'utf8');
      const folderKey = await ownNodeKey(client, await storedNode(client, folder.nodeId));
      const noteKey = await ownNodeKey(client, await storedNode(client, note.nodeId));
      const forbidden = [
        secrets.label,
        secrets.metadata,
        secrets.bigContent.slice(0, 30),
        secrets.smallContent,
        secrets.renamed,
        // The schema lives only inside the sealed metadata; the bare type is sent as content_type on purpose.
        'qm.richtext.v3',
      ];
      for (const text of forbidden) {
        expect(state).not.toContain(text);
        expect(state).not.toContain(bytesToHex(utf8(text)));
      }
      for (const key of [folderKey, noteKey]) expect(state).not.toContain(bytesToHex(key));

      // What it holds is those same texts sealed under keys only the user can unwrap.
      const stored = (JSON.parse(state) as { nodes: Array<Record<string, string>> }).nodes;
      const storedFolder = stored.find((node) => node['nodeId'] === folder.nodeId) ?? {};
      const storedNote = stored.find((node) => node['nodeId'] === note.nodeId) ?? {};
      expect(
        await openText(client.crypto, folderKey, storedFolder['labelEncrypted'] ?? '', storedFolder['labelIv'] ?? ''),
      ).toBe(secrets.label);
      expect(
        await openText(client.crypto, noteKey, storedNote['labelEncrypted'] ?? '', storedNote['labelIv'] ?? ''),
      ).toBe(secrets.renamed);
    } finally {
      await own.stop();
      await rm(dataDir, { recursive: true, force: true });
    }
  });

  it('refuses every operation without a session', async () => {
    const client = testClient(standIn.service);
    const refusal = { name: 'QuillmarkAPIError', code: 'NOT_AUTHENTICATED', statusCode: 401 };
    await expect(client.nodes.create({ label: 'x', metadata: RICH_TEXT })).rejects.toMatchObject(refusal);
    await expect(client.nodes.getTree()).rejects.toMatchObject(refusal);
    await expect(client.nodes.getChanges()).rejects.toMatchObject(refusal);
  });

  it.each([
    ['-1', -1],
    ['1.5', 1.5],
  ])('refuses a change feed since %s without asking the service', async (_, since) => {
    const client = await signedIn();
    const mark = standIn.requests.length;
    await expect(client.nodes.getChanges(since)).rejects.toMatchObject({
      name: 'QuillmarkAPIError',
      code: 'INVALID_SINCE',
      message: 'since must be a non-negative integer',
    });
    expect(standIn.requests.length).toBe(mark);
  });
});

describe('content storage', () => {
  it.each([
    ['nothing', undefined],
    ['a function', () => 1],
  ])('refuses %s as content, which JSON cannot hold', async (_, content) => {
    await expect(prepareContent(content)).rejects.toThrow('Node content must be a JSON value');
  });

  it.each([
    { text: 'exactly 2048 bytes', length: 2048, compressed: false },
    { text: '2049 repetitive bytes', length: 2049, compressed: true },
  ])('stores content of $text gzipped: $compressed', async ({ length, compressed }) => {
    const client = await signedIn();
    // A JSON string of n - 2 characters is n bytes of JSON text.
    const content = 'x'.repeat(length - 2);
    const node = await client.nodes.create({ label: 'Long', metadata: RICH_TEXT, content });
    const read = await client.nodes.retrieve(node.nodeId, true);
    expect(read.content).toBe(content);
    expect(read.metadata['contentCompression']).toBe(compressed ? 'gzip' : undefined);
    expect((await storedNode(client, node.nodeId))['contentSizeUncompressedBytes']).toBe(compressed ? length : null);
  });

  it('keeps content uncompressed when gzip does not make it smaller, and says so on update', async () => {
    // Gzip without compression (stored blocks) is always longer than its input.
    const client = await signedIn({
      platform: {
        compression: {
          gzip: async (bytes) => gzipSync(bytes, { level: 0 }),
          gunzip: async (bytes) => gunzipSync(bytes),
        },
      },
    });
    try {
      const content = 'x'.repeat(2047);
      const node = await client.nodes.create({ label: 'Plain', metadata: RICH_TEXT, content });
      const created = await client.nodes.retrieve(node.nodeId, true);
      expect(created.metadata).not.toHaveProperty('contentCompression');
      expect((await storedNode(client, node.nodeId))['contentSizeUncompressedBytes']).toBeNull();
      const updated = await client.nodes.update(node.nodeId, { content });
      expect(updated.metadata['contentCompression']).toBeNull();
      expect((await client.nodes.retrieve(node.nodeId, true)).metadata['contentCompression']).toBeNull();
    } finally {
      setCompression(null);
    }
  });

  it('reads content stored with the public-link marker byte before its gzip bytes', async () => {
    const client = await signedIn();
    const node = await client.nodes.create({ label: 'Shared edit', metadata: RICH_TEXT, content: { v: 1 } });
    const stored = await storedNode(client, node.nodeId);
    const key = await ownNodeKey(client, stored);
    const marked = Uint8Array.of(0x01, ...gzipSync(utf8(JSON.stringify({ v: 'edited through a link' }))));
    const sealed = await client.crypto.encryptAESGCM(key, marked);
    await client.api.patch(`/nodes/${node.nodeId}`, ignoredAnswer, {
      expectedVersion: 1,
      encryptedContent: bytesToHex(sealed.ciphertext),
      contentIv: bytesToHex(sealed.iv),
    });
    expect((await client.nodes.retrieve(node.nodeId, true)).content).toEqual({ v: 'edited through a link' });
  });

  it("keeps a gallery's item count in its metadata through content and label changes", async () => {
    const client = await signedIn();
    const gallery = { type: 'gallery', schema: 'qm.gallery.v1' };
    const items = (n: number) => ({ items: Array.from({ length: n }, (_, i) => ({ id: i })) });
    const node = await client.nodes.create({ label: 'Trip', metadata: gallery, content: items(3) });
    expect((await client.nodes.retrieve(node.nodeId)).metadata['galleryItemCount']).toBe(3);
    await client.nodes.update(node.nodeId, { content: items(5) });
    expect((await client.nodes.retrieve(node.nodeId)).metadata['galleryItemCount']).toBe(5);
    await client.nodes.update(node.nodeId, { label: 'Trip 2026' });
    expect(await client.nodes.retrieve(node.nodeId)).toMatchObject({
      label: 'Trip 2026',
      metadata: { galleryItemCount: 5 },
    });
  });

  it.each([
    { from: 'note', to: 'plain_text', schema: 'qm.plaintext.v1', sentType: 'plain_text' },
    { from: 'rich_text', to: 'rich_text', schema: 'qm.richtext.v3', sentType: undefined },
    { from: 'plain_text', to: 'rich_text', schema: 'qm.richtext.v3', sentType: 'rich_text' },
  ])('converts $from to $to, sending content_type $sentType', async ({ from, to, schema, sentType }) => {
    const patches: Array<Record<string, unknown>> = [];
    const wrapHttp =
      (http: HttpFunction): HttpFunction =>
      async (url, init) => {
        if (init.method === 'PATCH' && typeof init.body === 'string')
          patches.push(JSON.parse(init.body) as Record<string, unknown>);
        return http(url, init);
      };
    const client = await signedIn({ wrapHttp });
    const node = await client.nodes.create({
      label: 'Convert me',
      metadata: { type: from, schema: from === 'plain_text' ? 'qm.plaintext.v1' : 'qm.richtext.v3' },
      content: { text: 'hello' },
    });
    await client.nodes.update(node.nodeId, { convertTo: to });
    expect(patches).toHaveLength(1);
    expect(patches[0]?.['content_type']).toBe(sentType);
    expect((await client.nodes.retrieve(node.nodeId)).metadata).toMatchObject({ type: to, schema });
  });
});

describe('a write that meets a newer version', () => {
  type Attempt = (client: QuillmarkClient, nodeId: string) => Promise<unknown>;
  // `accepted`: answers 200 on the write's route after the race, the other device's label change included.
  const cases: Array<{ name: string; attempt: Attempt; route: string; retried: boolean; accepted: number }> = [
    {
      name: 'a label change',
      attempt: (c, id) => c.nodes.update(id, { label: 'Mine' }),
      route: 'PATCH /nodes/:id',
      retried: true,
      accepted: 2,
    },
    {
      name: 'a move',
      attempt: (c, id) => c.nodes.move(id, null, 0),
      route: 'PATCH /nodes/:id/move',
      retried: true,
      accepted: 1,
    },
    {
      name: 'a content change',
      attempt: (c, id) => c.nodes.update(id, { content: { text: 'mine' } }),
      route: 'PATCH /nodes/:id',
      retried: false,
      accepted: 1,
    },
  ];

  it.each(cases)('is sent again for $name: $retried', async ({ attempt, route, retried, accepted }) => {
    // Another device of the same user changes the label just before this device's write goes out.
    const other = testClient(standIn.service);
    let raced = false;
    let nodeId = '';
    const wrapHttp =
      (http: HttpFunction): HttpFunction =>
      async (url, init) => {
        if (!raced && init.method === 'PATCH' && apiPath(url).startsWith(`/nodes/${nodeId}`)) {
          raced = true;
          await other.nodes.update(nodeId, { label: 'Theirs' });
        }
        return http(url, init);
      };
    const client = testClient(standIn.service, { wrapHttp });
    const username = await signUpAndIn(client);
    await other.auth.login(username, TEST_PASSWORD);
    nodeId = (await client.nodes.create({ label: 'Shared', metadata: RICH_TEXT, content: { text: 'base' } })).nodeId;

    const mark = standIn.requests.length;
    const outcome = await attempt(client, nodeId).then(
      () => 'done',
      (error: unknown) => error,
    );
    expect(requestsSince(mark, `${route} 409`)).toBe(1);
    expect(requestsSince(mark, `${route} 200`)).toBe(accepted);
    if (retried) {
      expect(outcome).toBe('done');
    } else {
      expect(outcome).toMatchObject({ name: 'QuillmarkAPIError', code: 'VERSION_CONFLICT' });
      expect((await client.nodes.retrieve(nodeId, true)).content).toEqual({ text: 'base' });
    }
  });
});

describe("the user's key pair agreed with itself", () => {
  it.each([
    ['lock', (client: QuillmarkClient) => Promise.resolve(client.auth.lock())],
    ['sign-out', (client: QuillmarkClient) => client.auth.logout()],
  ])(
    'is derived once for every own node read, opens what a fresh agreement opens, and is wiped at %s',
    async (_, end) => {
      const client = testClient(standIn.service);
      const username = await signUpAndIn(client);
      const start = (await client.nodes.getChanges()).latestChangeSeq;
      const folder = await client.nodes.create({ label: 'Kept', metadata: FOLDER });
      const bodies = [{ doc: { text: 'first — ünïcode' } }, { doc: { text: 'second' } }];
      const notes = [];
      for (const [i, content] of bodies.entries())
        notes.push(
          await client.nodes.create({ label: `Note ${i}`, metadata: RICH_TEXT, content, parentNodeId: folder.nodeId }),
        );
      const agreements = vi.spyOn(client.crypto, 'deriveSharedSecret');

      for (const [i, note] of notes.entries())
        expect(await client.nodes.retrieve(note.nodeId, true)).toMatchObject({
          label: `Note ${i}`,
          content: bodies[i],
        });
      expect((await client.nodes.getTree()).map((node) => node.label)).toEqual(['Kept', 'Note 0', 'Note 1']);
      const feed = await client.nodes.getChanges(start);
      expect(await client.nodes.decryptEncryptedNode(nodeOf(feed.changes[0]))).toMatchObject({ label: 'Kept' });
      expect(agreements).toHaveBeenCalledTimes(1);

      // The held secret unwraps each node key to the one a fresh agreement of the same keys unwraps.
      const keys = { privateKey: client.session.getPrivateKey(), publicKey: client.session.getPublicKey() };
      if (keys.privateKey === null || keys.publicKey === null) throw new Error('signed in without keys');
      const held = client.session.ownSharedSecret({ privateKey: keys.privateKey, publicKey: keys.publicKey }, () => {
        throw new Error('derived again');
      });
      if (held === null) throw new Error('no secret held');
      expect(held).toEqual(deriveSharedSecret(keys.privateKey, keys.publicKey));
      const stored = await storedNode(client, notes[0]?.nodeId ?? '');
      const wrap = {
        encryptedNodeKey: hexToBytes(String(stored['encryptedNodeKey'])),
        nodeKeyIv: hexToBytes(String(stored['nodeKeyIv'])),
        wrapSalt: hexToBytes(String(stored['wrapSalt'])),
      };
      expect(await client.crypto.unwrapNodeKeyWithSharedSecret(wrap, held)).toEqual(await ownNodeKey(client, stored));

      await end(client);
      expect(held).toEqual(new Uint8Array(held.length));
      await expect(client.nodes.retrieve(folder.nodeId)).rejects.toMatchObject({ code: 'NOT_AUTHENTICATED' });

      await client.auth.login(username, TEST_PASSWORD);
      expect(await client.nodes.retrieve(notes[1]?.nodeId ?? '', true)).toMatchObject({ content: bodies[1] });
      expect(agreements).toHaveBeenCalledTimes(2);
    },
  );
});

describe('the tree', () => {
  it('reports decrypting progress about 40 times and shares one fetch between equal calls', async () => {
    const client = await signedIn();
    const folder = await client.nodes.create({ label: 'Many', metadata: FOLDER });
    for (let i = 0; i < 99; i += 1) {
      await client.nodes.create({ label: `Note ${i}`, metadata: RICH_TEXT, parentNodeId: folder.nodeId });
    }
    const progress: TreeProgress[] = [];
    const tree = await client.nodes.getTree(undefined, (step) => progress.push(step));
    expect(tree).toHaveLength(100);
    expect(tree[0]).toMatchObject({ nodeId: folder.nodeId, label: 'Many', attachmentCount: 0 });
    expect(tree.slice(1).map((node) => node.label)).toEqual(Array.from({ length: 99 }, (_, i) => `Note ${i}`));
    const decrypting = progress.filter((step) => step.phase === 'decrypting').map((step) => step.done);
    expect(decrypting).toEqual([0, ...Array.from({ length: 33 }, (_, i) => 3 * (i + 1)), 100]);

    const mark = standIn.requests.length;
    const [first, second, complete] = await Promise.all([
      client.nodes.getTree(),
      client.nodes.getTree(),
      client.nodes.getTree(undefined, undefined, { requireComplete: true }),
    ]);
    expect(requestsSince(mark, 'GET /nodes/tree 200')).toBe(2);
    expect(second).toBe(first);
    expect(complete).toHaveLength(100);
    expect(await client.nodes.getTree(folder.nodeId)).toHaveLength(100);
  });

  it('skips a node it cannot open, or fails when the whole tree is required', async () => {
    const client = await signedIn();
    const readable = await client.nodes.create({ label: 'Readable', metadata: RICH_TEXT });
    const random = (bytes: number) => bytesToHex(new Uint8Array(bytes).map(() => Math.floor(Math.random() * 256)));
    const brokenId = client.platform.randomUUID();
    // A node whose key copy was not made with this user's key pair.
    await client.api.post('/nodes', ignoredAnswer, {
      nodeId: brokenId,
      parentNodeId: null,
      labelEncrypted: random(20),
      labelIv: random(12),
      metaEncrypted: random(40),
      metaIv: random(12),
      encryptedNodeKey: random(48),
      nodeKeyIv: random(12),
      wrapSalt: random(32),
    });
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);

    const tree = await client.nodes.getTree();
    expect(tree.map((node) => node.nodeId)).toEqual([readable.nodeId]);
    expect(warn).toHaveBeenCalledWith(
      `Skipped 1 undecryptable node(s) while loading the tree (their descendants, if any, are hidden too): ${brokenId}`,
    );
    const failure = await client.nodes
      .getTree(undefined, undefined, { requireComplete: true })
      .catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(QuillmarkCryptoError);
    expect(failure).toMatchObject({
      message: 'Tree contains undecryptable nodes',
      operation: 'tree_retrieve',
      details: { undecryptableNodeIds: [brokenId] },
    });
    await expect(client.nodes.retrieve(brokenId)).rejects.toBeInstanceOf(QuillmarkCryptoError);
    const feed = await client.nodes.getChanges();
    const entry = feed.changes.find((change) => change.nodeId === brokenId);
    expect(await client.nodes.decryptEncryptedNode(nodeOf(entry))).toBeNull();
  });

  it('orders siblings as listed and reports when nothing moved', async () => {
    const client = await signedIn();
    const parent = await client.nodes.create({ label: 'Parent', metadata: FOLDER });
    const children = [];
    for (const label of ['a', 'b', 'c']) {
      children.push(await client.nodes.create({ label, metadata: RICH_TEXT, parentNodeId: parent.nodeId }));
    }
    const reversed = children.map((child) => child.nodeId).reverse();
    await expect(client.nodes.reorderSiblings(parent.nodeId, reversed)).resolves.toEqual({ noOp: false });
    await expect(client.nodes.reorderSiblings(parent.nodeId, reversed)).resolves.toEqual({ noOp: true });
    const tree = await client.nodes.getTree(parent.nodeId);
    expect(tree.map((node) => node.label)).toEqual(['Parent', 'c', 'b', 'a']);
  });
});

describe('a node created in a shared folder', () => {
  const SHARE_ID = '5f0e8a4c-3d2b-4c1a-9e8f-7a6b5c4d3e2f';

  it('reaches every member, or tells the caller which step failed', async () => {
    const member = testClient(standIn.service);
    await signUpAndIn(member);
    const memberId = member.session.getUserId() ?? '';
    const memberPrivateKey = (member.session.getPrivateKey() ?? new Uint8Array()).slice();
    const memberPublicKey = (member.session.getPublicKey() ?? new Uint8Array()).slice();

    let recipients: Array<Record<string, string>> = [];
    let acceptBatches = false;
    const batches: Array<{ node_keys: Array<Record<string, string>> }> = [];
    // The stand-in shares nothing yet: these two answers come from the test.
    const wrapHttp =
      (http: HttpFunction): HttpFunction =>
      async (url, init) => {
        const path = apiPath(url);
        if (path.endsWith('/shared-ancestor')) {
          return jsonResponse(200, {
            success: true,
            shared_ancestor: { ancestor_node_id: folderId, share_id: SHARE_ID, recipients },
          });
        }
        if (path === '/nodes/share/batch' && acceptBatches) {
          batches.push(JSON.parse(String(init.body)) as { node_keys: Array<Record<string, string>> });
          return jsonResponse(200, { success: true });
        }
        return http(url, init);
      };
    const owner = testClient(standIn.service, { wrapHttp });
    await signUpAndIn(owner);
    const ownerId = owner.session.getUserId() ?? '';
    const ownerPublicKey = owner.session.getPublicKey() ?? new Uint8Array();
    const folderId = (await owner.nodes.create({ label: 'Team', metadata: FOLDER })).nodeId;

    // A member without a usable key: nothing is created that the member could never read.
    recipients = [
      { recipient_user_id: ownerId, public_key: bytesToHex(ownerPublicKey) },
      { recipient_user_id: memberId, public_key: bytesToHex(memberPublicKey.subarray(0, 31)) },
    ];
    const refused = await owner.nodes
      .create({ label: 'Unshareable', metadata: RICH_TEXT, parentNodeId: folderId })
      .catch((e: unknown) => e);
    expect(refused).toBeInstanceOf(QuillmarkCryptoError);
    expect(refused).toMatchObject({ operation: 'node_share_inherit', details: { recipientUserId: memberId } });
    expect((await owner.nodes.getTree()).map((node) => node.label)).toEqual(['Team']);

    // The member's copy cannot be posted (the stand-in has no such request): the node exists, and the caller
    // learns that it is not shared yet.
    recipients = [recipients[0] ?? {}, { recipient_user_id: memberId, public_key: bytesToHex(memberPublicKey) }];
    const unshared = await owner.nodes
      .create({ label: 'Agenda', metadata: RICH_TEXT, parentNodeId: folderId })
      .catch((e: unknown) => e);
    expect(unshared).toBeInstanceOf(QuillmarkShareInheritanceError);
    if (!(unshared instanceof QuillmarkShareInheritanceError)) return;
    expect(unshared).toMatchObject({
      code: 'SHARE_INHERITANCE_FAILED',
      node: { label: 'Agenda', parentNodeId: folderId },
    });
    const agendaId = unshared.node.nodeId;
    await expect(owner.nodes.retrieve(agendaId)).resolves.toMatchObject({ label: 'Agenda' });

    // Once posting works, the retry gives the member a copy that opens to the owner's own node key.
    acceptBatches = true;
    await expect(owner.nodes.inheritShareKeys(agendaId)).resolves.toBe(1);
    const copy = batches[0]?.node_keys[0] ?? {};
    expect(batches[0]?.node_keys).toHaveLength(1);
    expect(copy).toMatchObject({ node_id: agendaId, recipient_user_id: memberId, share_id: SHARE_ID });
    const memberKey = await member.crypto.unwrapNodeKey(
      {
        encryptedNodeKey: hexToBytes(copy['encrypted_node_key'] ?? ''),
        nodeKeyIv: hexToBytes(copy['node_key_iv'] ?? ''),
        wrapSalt: hexToBytes(copy['wrap_salt'] ?? ''),
      },
      memberPrivateKey,
      ownerPublicKey,
    );
    expect(memberKey).toEqual(await ownNodeKey(owner, await storedNode(owner, agendaId)));

    await expect(
      owner.nodes.create({ label: 'Minutes', metadata: RICH_TEXT, parentNodeId: folderId }),
    ).resolves.toMatchObject({ label: 'Minutes' });
    expect(batches).toHaveLength(2);
  });
});

describe('the tree state', () => {
  it('is kept sealed on the service, and reads as empty when it cannot be opened', async () => {
    const client = await signedIn();
    const folder = await client.nodes.create({ label: 'Open me', metadata: FOLDER });
    const state = { expandedNodeIds: [folder.nodeId], selectedNodeId: folder.nodeId };
    await client.auth.updateTreeState(state);
    await expect(client.auth.getTreeState()).resolves.toEqual(state);

    const { treeState: stored } = await client.api.get(
      '/users/me/tree-state',
      answer('tree state answer', object({ treeState: jsonObject })),
    );
    expect(Object.keys(stored).sort()).toEqual(['ct', 'iv', 'salt', 'v']);
    expect(JSON.stringify(stored)).not.toContain(folder.nodeId);

    const ct = typeof stored['ct'] === 'string' ? stored['ct'] : '';
    const altered = `${ct.slice(0, -2)}${ct.endsWith('00') ? '01' : '00'}`;
    await client.api.patch('/users/me/tree-state', ignoredAnswer, { treeState: { ...stored, ct: altered } });
    await expect(client.auth.getTreeState()).resolves.toEqual({ expandedNodeIds: [], selectedNodeId: null });

    await client.api.patch('/users/me/tree-state', ignoredAnswer, {
      treeState: { expandedNodeIds: 'not a list', selectedNodeId: folder.nodeId },
    });
    await expect(client.auth.getTreeState()).resolves.toEqual({ expandedNodeIds: [], selectedNodeId: folder.nodeId });
  });
});
