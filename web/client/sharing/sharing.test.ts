// @vitest-environment node
// Sharing with another account and public links, against the stand-in note service over HTTPS with the real key
// hierarchy: what one account shares the other opens, and what a link carries a stranger opens.

import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import type { QuillmarkClient } from '../client';
import type { HttpFunction } from '../platform/platform';
import {
  apiPath,
  jsonResponse,
  patterned,
  sameBytes,
  signUpAndIn,
  type StandIn,
  startStandIn,
  testClient,
  type TestClientOptions,
} from '../testing';
import { bytesToHex, hexToBytes, utf8 } from '../transport/bytes';
import { ignoredAnswer } from '../transport/decode';
import { QuillmarkAPIError, QuillmarkCryptoError } from '../transport/errors';
import { sha512Digest } from '../crypto/digests';
import { computePublicShareSecretVerifier, publicShareKeyText, publicShareNodeKey } from '../crypto/public-share-keys';
import { parsePublicShareUrl, publicShareUrl } from './public-share-url';
import { chunkCipherRange, openChunk } from '../attachments/chunked-attachment';
import type { AttachmentRecord } from '../attachments/attachments-api';

vi.setConfig({ testTimeout: 90_000 });

const FOLDER = { type: 'folder', schema: 'qm.folder.v1' } as const;
const NOTE = { type: 'rich_text', schema: 'qm.richtext.v3' } as const;

let standIn: StandIn;

beforeAll(async () => {
  standIn = await startStandIn();
});

afterAll(async () => {
  await standIn?.stop();
});

interface Account {
  readonly client: QuillmarkClient;
  readonly username: string;
  readonly userId: string;
}

async function account(options: TestClientOptions = {}): Promise<Account> {
  const client = testClient(standIn.service, options);
  const username = await signUpAndIn(client);
  return { client, username, userId: client.session.getUserId() ?? '' };
}

/** Records every request a client sends ("METHOD /path" and the JSON body) while passing it on. */
function recording(log: Array<{ line: string; body: unknown }>) {
  return (http: HttpFunction): HttpFunction =>
    (async (url: string, init?: { method?: string; body?: unknown }) => {
      const body = typeof init?.body === 'string' ? (JSON.parse(init.body) as unknown) : undefined;
      log.push({ line: `${init?.method ?? 'GET'} ${apiPath(url)}`, body });
      return http(url, init as never);
    }) as unknown as HttpFunction;
}

/** A folder with a note and a subfolder holding two notes: five nodes. */
async function fiveNodeFolder(client: QuillmarkClient): Promise<string[]> {
  const folder = await client.nodes.create({ label: 'Trip', metadata: FOLDER });
  const plan = await client.nodes.create({
    label: 'Plan',
    metadata: NOTE,
    content: { doc: 'day one' },
    parentNodeId: folder.nodeId,
  });
  const sub = await client.nodes.create({ label: 'Bookings', metadata: FOLDER, parentNodeId: folder.nodeId });
  const hotel = await client.nodes.create({ label: 'Hotel', metadata: NOTE, parentNodeId: sub.nodeId });
  const train = await client.nodes.create({ label: 'Train', metadata: NOTE, parentNodeId: sub.nodeId });
  return [folder.nodeId, plan.nodeId, sub.nodeId, hotel.nodeId, train.nodeId];
}

describe('link keys and addresses', () => {
  const zero = new Uint8Array(32);

  it('builds the address, the verifier and the key text as the service and other clients expect', () => {
    const url = publicShareUrl('https://notes.example/', '0b6e0b43-1d51-4a55-9c3e-3a1b8f2b9d10', zero);
    expect(url).toBe(`https://notes.example/p/0b6e0b43-1d51-4a55-9c3e-3a1b8f2b9d10#${'A'.repeat(43)}`);
    expect(parsePublicShareUrl(url)).toEqual({ publicShareId: '0b6e0b43-1d51-4a55-9c3e-3a1b8f2b9d10', secret: zero });
    expect(parsePublicShareUrl('https://notes.example/p/nope#AAAA')).toBeNull();
    expect(bytesToHex(computePublicShareSecretVerifier(zero))).toBe(
      '3f27f86f50723beac74414327ac8231fbd7f07814bdb79de0db066c14216fa7a',
    );
    expect(publicShareKeyText(zero)).toBe(`qm.ps.v2|secret:${'0'.repeat(64)}`);
    const passwordKey = hexToBytes('0c8129e9502cf294e054b54a093cb8f42cd287c8b6304cb7e72cf019bf73e614');
    expect(publicShareKeyText(zero, passwordKey)).toBe(
      `qm.ps.v2|secret:${'0'.repeat(64)}|pwd:${bytesToHex(passwordKey)}`,
    );
  });

  it('derives the node link key of a known secret, wrap salt and password key', () => {
    const wrapSalt = new Uint8Array(32).fill(0x33);
    const plain = publicShareNodeKey(sha512Digest(utf8(publicShareKeyText(zero))), wrapSalt);
    expect(bytesToHex(plain)).toBe('36cf0832275bf0323ae48e2e23d2c7a2aafaad14745f9ca86d6562665edbd547');
    const passwordKey = hexToBytes('0c8129e9502cf294e054b54a093cb8f42cd287c8b6304cb7e72cf019bf73e614');
    const guarded = publicShareNodeKey(sha512Digest(utf8(publicShareKeyText(zero, passwordKey))), wrapSalt);
    expect(bytesToHex(guarded)).toBe('ba953ade3cab2b1e150922e8fc3b038ac88e56878c653fff411b7bc4838d64eb');
  });

  it('adds the proof header only under the link that was opened', async () => {
    const { client } = await account();
    const id = '0b6e0b43-1d51-4a55-9c3e-3a1b8f2b9d10';
    await expect(client.publicShares.accessPublicShare(id, new Uint8Array(32))).rejects.toBeInstanceOf(
      QuillmarkAPIError,
    );
    expect(client.publicShares.proofHeaderFor(`/public-shares/${id}/tree`)).toBeUndefined();
  });
});

describe('sharing with another account', () => {
  it('checks ids, usernames and permissions before any request', async () => {
    const requests: Array<{ line: string; body: unknown }> = [];
    const owner = await account({ wrapHttp: recording(requests) });
    const folder = (await fiveNodeFolder(owner.client))[0] ?? '';
    const before = requests.length;
    const cases: Array<[string, () => Promise<unknown>, string]> = [
      [
        'id',
        () => owner.client.shares.shareNode('../users/me', 'bob', 'view'),
        'Invalid node ID format (must be UUID v4)',
      ],
      [
        'username',
        () => owner.client.shares.shareNode(folder, 'b', 'view'),
        'Username must be between 3 and 64 characters',
      ],
      [
        'permission',
        () => owner.client.shares.shareNode(folder, 'bobby', 'admin' as never),
        'Permission must be "view" or "edit"',
      ],
      ['share id', () => owner.client.shares.acceptShare('1/../../x'), 'Invalid node ID format (must be UUID v4)'],
      ['link id', () => owner.client.publicShares.revokePublicShare('x?y'), 'Invalid node ID format (must be UUID v4)'],
      [
        'viewer link id',
        () =>
          owner.client.publicShares.getPublicTree({ publicShareId: '../../nodes/tree', secret: new Uint8Array(32) }),
        'Invalid node ID format (must be UUID v4)',
      ],
    ];
    for (const [name, run, message] of cases) await expect(run(), name).rejects.toThrow(message);
    expect(requests.length).toBe(before);
  });

  it('shares a five-node folder in one batch; the recipient opens, accepts, reads, cannot write as "view", and loses it on revoke', async () => {
    const requests: Array<{ line: string; body: unknown }> = [];
    const owner = await account({ wrapHttp: recording(requests) });
    const member = await account();
    const nodes = await fiveNodeFolder(owner.client);
    const mark = requests.length;

    const shared = await owner.client.shares.shareNode(nodes[0] ?? '', member.username, 'view');
    expect(shared).toMatchObject({ recipientUserId: member.userId, nodesShared: 5, permission: 'view' });
    const sent = requests.slice(mark);
    const batches = sent.filter((r) => r.line === 'POST /nodes/share/batch');
    expect(batches).toHaveLength(1);
    const entries = (batches[0]?.body as { node_keys: Array<Record<string, string>> }).node_keys;
    expect(entries.map((e) => e['node_id']).sort()).toEqual([...nodes].sort());
    expect(new Set(entries.map((e) => e['share_id']))).toEqual(new Set([shared.shareId]));
    expect(sent.findIndex((r) => r.line === 'POST /shares')).toBeGreaterThan(
      sent.findIndex((r) => r.line.startsWith('GET /nodes/tree')),
    );

    const pending = await member.client.shares.getPendingShares();
    expect(pending).toHaveLength(1);
    const opened = await member.client.shares.decryptPendingShare(pending[0] ?? ({} as never));
    expect(opened).toMatchObject({
      shareId: shared.shareId,
      label: 'Trip',
      metadata: FOLDER,
      sharerUsername: owner.username,
    });
    const since = (await member.client.nodes.getChanges()).latestChangeSeq;
    await member.client.shares.acceptShare(shared.shareId);

    const tree = await member.client.nodes.getTree();
    expect(tree.map((n) => n.label).sort()).toEqual(['Bookings', 'Hotel', 'Plan', 'Train', 'Trip']);
    const plan = await member.client.nodes.retrieve(nodes[1] ?? '', true);
    expect(plan.content).toEqual({ doc: 'day one' });
    await expect(member.client.nodes.update(nodes[1] ?? '', { content: { doc: 'mine now' } })).rejects.toMatchObject({
      statusCode: 403,
    });
    const accepted = await member.client.nodes.getChanges(since);
    expect(
      accepted.changes
        .filter((c) => c.type === 'upsert')
        .map((c) => c.nodeId)
        .sort(),
    ).toEqual([...nodes].sort());

    const recipients = await owner.client.shares.getRecipientsByShareId(shared.shareId);
    expect(recipients).toEqual([
      { recipientUserId: member.userId, recipientUsername: member.username, permission: 'view' },
    ]);
    const ancestor = await owner.client.shares.getSharedAncestor(nodes[3] ?? '');
    expect(ancestor?.recipients.map((r) => r.recipientUserId).sort()).toEqual([owner.userId, member.userId].sort());

    const beforeRevoke = (await member.client.nodes.getChanges()).latestChangeSeq;
    await owner.client.shares.revokeShare(shared.shareId);
    const lost = await member.client.nodes.getChanges(beforeRevoke);
    expect(lost.changes.map((c) => c.type)).toEqual(Array(5).fill('access_lost'));
    expect(await member.client.nodes.getTree()).toEqual([]);
    expect((await owner.client.shares.listShares(nodes[0] ?? ''))[0]).toMatchObject({
      status: 'revoked',
      recipientHasAccess: false,
    });
  });

  it('leaves no share on either side when a node of the subtree cannot be unwrapped', async () => {
    const requests: Array<{ line: string; body: unknown }> = [];
    const owner = await account({ wrapHttp: recording(requests) });
    const member = await account();
    const nodes = await fiveNodeFolder(owner.client);
    // A node whose stored key copy is not the owner's: nobody can unwrap it.
    const unreadable = crypto.randomUUID();
    const hex = (n: number) => bytesToHex(crypto.getRandomValues(new Uint8Array(n)));
    await owner.client.api.post('/nodes', ignoredAnswer, {
      nodeId: unreadable,
      parentNodeId: nodes[2],
      labelEncrypted: hex(24),
      labelIv: hex(12),
      metaEncrypted: hex(40),
      metaIv: hex(12),
      encryptedNodeKey: hex(48),
      nodeKeyIv: hex(12),
      wrapSalt: hex(32),
    });
    const mark = requests.length;

    await expect(owner.client.shares.shareNode(nodes[0] ?? '', member.username, 'edit')).rejects.toBeInstanceOf(
      QuillmarkCryptoError,
    );
    expect(requests.slice(mark).map((r) => r.line)).not.toContain('POST /shares');
    expect(await owner.client.shares.listShares(nodes[0] ?? '')).toEqual([]);
    expect(await member.client.shares.getPendingShares()).toEqual([]);
    await expect(
      owner.client.publicShares.createPublicShare({ rootNodeId: nodes[0] ?? '', permission: 'view' }),
    ).rejects.toBeInstanceOf(QuillmarkCryptoError);
    expect(await owner.client.publicShares.listPublicShares()).toEqual([]);
  });

  it('withdraws the share when the service refuses its batch of keys', async () => {
    const refuseBatch = (http: HttpFunction): HttpFunction =>
      (async (url: string, init?: { method?: string }) =>
        apiPath(url) === '/nodes/share/batch'
          ? jsonResponse(500, { success: false, message: 'storage unavailable', code: 'INTERNAL_ERROR' })
          : http(url, init as never)) as unknown as HttpFunction;
    const owner = await account({ wrapHttp: refuseBatch });
    const member = await account();
    const nodes = await fiveNodeFolder(owner.client);
    await expect(owner.client.shares.shareNode(nodes[0] ?? '', member.username, 'view')).rejects.toMatchObject({
      statusCode: 500,
    });
    const [withdrawn] = await owner.client.shares.listShares(nodes[0] ?? '');
    expect(withdrawn?.status).toBe('revoked');
    expect(await member.client.shares.getPendingShares()).toEqual([]);
  });
});

describe('public links', () => {
  async function strangerOpens(url: string, password?: string) {
    const stranger = testClient(standIn.service);
    const link = parsePublicShareUrl(url);
    if (link === null) throw new Error(`not a link: ${url}`);
    const info = await stranger.publicShares.getPublicShareInfo(link.publicShareId);
    await stranger.publicShares.accessPublicShare(link.publicShareId, link.secret);
    const context = {
      ...link,
      ...(info.pwdKdfSalt !== null ? { pwdKdfSalt: info.pwdKdfSalt } : {}),
      ...(password !== undefined ? { password } : {}),
    };
    const tree = await stranger.publicShares.getDecryptedTree(context);
    const plan = tree.find((node) => node.label === 'Plan');
    const content = await stranger.publicShares.getDecryptedNodeContent(context, plan?.nodeId ?? '');
    return { stranger, info, tree, content, link };
  }

  it('opens a link without a password from its address alone, and refuses it once revoked', async () => {
    const owner = await account();
    const nodes = await fiveNodeFolder(owner.client);
    const created = await owner.client.publicShares.createPublicShare({
      rootNodeId: nodes[0] ?? '',
      permission: 'view',
    });
    expect(created.shareUrl.startsWith(`${standIn.service.origin}/p/${created.publicShareId}#`)).toBe(true);
    const [listed] = await owner.client.publicShares.listPublicShares();
    expect(
      publicShareUrl(standIn.service.origin, listed?.publicShareId ?? '', listed?.secret ?? new Uint8Array()),
    ).toBe(created.shareUrl);

    const { stranger, info, tree, content, link } = await strangerOpens(created.shareUrl);
    expect(info.requiresPassword).toBe(false);
    expect(tree.map((node) => node.label).sort()).toEqual(['Bookings', 'Hotel', 'Plan', 'Train', 'Trip']);
    expect(content).toEqual({ doc: 'day one' });
    expect(stranger.publicShares.proofHeaderFor(`/public-shares/${link.publicShareId}/tree`)).toBeDefined();
    expect(stranger.publicShares.proofHeaderFor('/public-shares')).toBeUndefined();
    // Locking forgets the proofs and wipes the keys opened through links.
    stranger.auth.lock({ clearResume: false });
    expect(stranger.publicShares.proofHeaderFor(`/public-shares/${link.publicShareId}/tree`)).toBeUndefined();

    await owner.client.publicShares.revokePublicShare(created.publicShareId);
    await expect(
      stranger.publicShares.getDecryptedTree({ publicShareId: link.publicShareId, secret: link.secret }),
    ).rejects.toMatchObject({ statusCode: 404 });
    await expect(stranger.publicShares.accessPublicShare(link.publicShareId, link.secret)).rejects.toMatchObject({
      statusCode: 404,
    });
  });

  it('opens a link with a password only with that password', async () => {
    const owner = await account();
    const nodes = await fiveNodeFolder(owner.client);
    const created = await owner.client.publicShares.createPublicShare({
      rootNodeId: nodes[0] ?? '',
      permission: 'view',
      password: 'open sesame',
    });
    const [listed] = await owner.client.publicShares.listPublicShares();
    expect(listed?.hasPassword).toBe(true);
    expect(publicShareUrl(standIn.service.origin, created.publicShareId, listed?.secret ?? new Uint8Array())).toBe(
      created.shareUrl,
    );
    const { info, content, link } = await strangerOpens(created.shareUrl, 'open sesame');
    expect(info.requiresPassword).toBe(true);
    expect(content).toEqual({ doc: 'day one' });

    const guesser = testClient(standIn.service);
    await guesser.publicShares.accessPublicShare(link.publicShareId, link.secret);
    const guess = { ...link, pwdKdfSalt: info.pwdKdfSalt ?? '', password: 'open sesame!' };
    const errors = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    try {
      await expect(guesser.publicShares.getDecryptedTree(guess)).rejects.toBeInstanceOf(QuillmarkCryptoError);
      expect(errors).toHaveBeenCalledTimes(5);
    } finally {
      errors.mockRestore();
    }
  });

  it('logs a missing owner escrow only for links that are still active', async () => {
    const answerList = (http: HttpFunction): HttpFunction =>
      (async (url: string, init?: { method?: string }) => {
        if (apiPath(url) !== '/public-shares' || (init?.method ?? 'GET') !== 'GET') return http(url, init as never);
        const entry = (id: string, revokedAt: string | null) => ({
          public_share_id: id,
          root_node_id: id,
          permission: 'view',
          has_password: false,
          created_at: '2026-01-01T00:00:00.000Z',
          revoked_at: revokedAt,
        });
        return jsonResponse(200, {
          success: true,
          public_shares: [
            entry('11111111-1111-4111-8111-111111111111', null),
            entry('22222222-2222-4222-8222-222222222222', '2026-01-02T00:00:00.000Z'),
          ],
        });
      }) as unknown as HttpFunction;
    const owner = await account({ wrapHttp: answerList });
    const errors = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    try {
      const links = await owner.client.publicShares.listPublicShares();
      expect(links.map((link) => link.secret)).toEqual([undefined, undefined]);
      expect(errors).toHaveBeenCalledTimes(1);
      expect(String(errors.mock.calls[0]?.[0])).toContain('11111111-1111-4111-8111-111111111111');
    } finally {
      errors.mockRestore();
    }
  });
});

describe('attachments through public links', () => {
  it('lets a stranger list, open, download and stream the attachments of a linked note', async () => {
    const owner = await account();
    const nodes = await fiveNodeFolder(owner.client);
    const plan = nodes[1] ?? '';
    const small = utf8('packing list');
    const video = patterned(5_000_000, 7);
    const smallRecord = await owner.client.attachments.uploadAttachment(plan, {
      name: 'list.txt',
      type: 'text/plain',
      data: small,
    });
    const videoRecord = await owner.client.attachments.uploadAttachment(plan, {
      name: 'walk.mp4',
      type: 'video/mp4',
      data: video,
    });
    const created = await owner.client.publicShares.createPublicShare({
      rootNodeId: nodes[0] ?? '',
      permission: 'view',
    });
    const link = parsePublicShareUrl(created.shareUrl);
    if (link === null) throw new Error('not a link');

    const strangerClient = testClient(standIn.service);
    const stranger = strangerClient.publicShares;
    await expect(stranger.listPublicShareAttachments(link, plan)).rejects.toMatchObject({ statusCode: 401 });
    await stranger.accessPublicShare(link.publicShareId, link.secret);
    const listed = await stranger.listPublicShareAttachments(link, plan);
    const listedOf = (record: AttachmentRecord) => listed.find((entry) => entry.attachmentId === record.attachmentId);
    const [listedSmall, listedVideo] = [listedOf(smallRecord), listedOf(videoRecord)];
    if (listedSmall === undefined || listedVideo === undefined) throw new Error('both attachments are listed');
    expect(listed).toHaveLength(2);
    expect(await stranger.listPublicShareAttachments(link, nodes[2] ?? '')).toEqual([]);
    expect(await stranger.decryptPublicShareAttachmentMetadata(link, plan, listedVideo)).toEqual({
      filename: 'walk.mp4',
      mimeType: 'video/mp4',
      size: 5_000_000,
    });

    // A bare record is completed from the node's list.
    const bare = { attachmentId: smallRecord.attachmentId, nodeId: plan, encryptionVersion: 1, chunkSize: null };
    const progress: number[] = [];
    const smallBlob = await stranger.downloadPublicShareAttachment(link, plan, bare, (p) => progress.push(p));
    expect(smallBlob.type).toBe('text/plain');
    expect(new Uint8Array(await smallBlob.arrayBuffer())).toEqual(small);
    expect(progress.at(-1)).toBe(100);
    const videoBlob = await stranger.downloadPublicShareAttachment(link, plan, listedVideo);
    expect(sameBytes(new Uint8Array(await videoBlob.arrayBuffer()), video)).toBe(true);

    // A player reads chunk 1 alone, proving the link with the headers it is handed.
    expect(await stranger.getStreamingPlaybackInfo(link, plan, listedSmall)).toBeNull();
    const info = await stranger.getStreamingPlaybackInfo(link, plan, listedVideo);
    if (info === null) throw new Error('a version 2 attachment has playback information');
    expect({ ...info, kNode: undefined, baseIv: undefined }).toEqual({
      kNode: undefined,
      baseIv: undefined,
      chunkSize: 2_097_152,
      plainSize: 5_000_000,
      mimeType: 'video/mp4',
      totalChunks: 3,
      attachmentId: videoRecord.attachmentId,
      ciphertextUrl:
        `${standIn.service.origin}/api/public-shares/${link.publicShareId}` +
        `/nodes/${plan}/attachments/${videoRecord.attachmentId}/download`,
      requestHeaders: stranger.proofHeaderFor(`/public-shares/${link.publicShareId}/tree`),
    });
    const range = chunkCipherRange(1, info.plainSize, info.chunkSize);
    const ranged = (headers: Record<string, string>) =>
      strangerClient.platform.http(info.ciphertextUrl, {
        method: 'GET',
        headers: { Range: `bytes=${range.start}-${range.end - 1}`, ...headers },
        credentials: 'include',
      });
    expect((await ranged({})).status).toBe(401);
    const response = await ranged(info.requestHeaders);
    expect(response.status).toBe(206);
    const opened = await openChunk(
      owner.client.crypto,
      info.kNode,
      info.baseIv,
      info.attachmentId,
      1,
      3,
      new Uint8Array(await response.arrayBuffer()),
    );
    expect(sameBytes(opened, video.subarray(2_097_152, 4_194_304))).toBe(true);

    await expect(
      stranger.downloadPublicShareAttachment(link, plan, { ...listedVideo, chunkSize: null }),
    ).rejects.toThrow('v2 public-share attachment missing chunk_size or size');
    await expect(stranger.listPublicShareAttachments(link, '../users/me')).rejects.toThrow(
      'Invalid node ID format (must be UUID v4)',
    );
    await owner.client.publicShares.revokePublicShare(created.publicShareId);
    await expect(stranger.downloadPublicShareAttachment(link, plan, listedSmall)).rejects.toMatchObject({
      statusCode: 404,
    });
  });
});
