// The groups the desktop never calls, kept to their requests: one table of what each operation sends, against a
// transport that records requests, and the content-item envelope.

import { describe, expect, it } from 'vitest';
import { ClientCrypto } from '../crypto/client-crypto';
import { resolveClientConfig } from '../config';
import { ContentItemEnvelope, ContentItemsApi, MAX_CONTENT_ITEM_BYTES, contentItemAad } from './content-items';
import { defaultAesGcm } from '../crypto/aes-gcm';
import { secureRandomBytes } from '../crypto/random';
import { PushApi } from './push-api';
import type { ApiTransport } from '../transport/transport';
import { VersionsApi } from './versions-api';

const NODE = '3f0b2c4e-9a1d-4c8e-b7f6-0a1b2c3d4e5f';
const VERSION = '5e1c1f40-2a3b-4c5d-8e9f-a0b1c2d3e4f5';
const ITEM = '7A1C1F40-2A3B-4C5D-8E9F-A0B1C2D3E4F5';
const crypto = new ClientCrypto(resolveClientConfig(undefined), {
  randomBytes: secureRandomBytes,
  aesGcm: defaultAesGcm(),
});
const HEADER = { format: 1, encoding: 'json', metadata: { kind: 'row' } } as const;

interface Sent {
  method: string;
  path: string;
  body?: unknown;
  query?: unknown;
}

function recordingTransport(sent: Sent[]): ApiTransport {
  // After the answer's decoder, a GET's argument is its query, every other method's its body.
  const recording = (method: string) => async (path: string, decode: (answer: unknown) => unknown, third?: unknown) => {
    sent.push(method === 'GET' ? { method, path, query: third } : { method, path, body: third });
    return decode({ success: true });
  };
  const [get, post, put, patch, del] = ['GET', 'POST', 'PUT', 'PATCH', 'DELETE'].map(recording);
  return { get, post, put, patch, delete: del } as unknown as ApiTransport;
}

function groups(sent: Sent[]) {
  const transport = recordingTransport(sent);
  const nodeKey = async () => new Uint8Array(32).fill(7);
  const items = new ContentItemsApi({ transport, crypto, nodeKey, randomUUID: () => ITEM });
  const versions = new VersionsApi({
    transport,
    crypto,
    nodeKey,
    nodes: { update: async () => ({}) as never },
    itemsState: (nodeId) => items.getState(nodeId),
  });
  return { items, versions, push: new PushApi(transport) };
}

describe('groups the desktop never calls', () => {
  it.each<{ name: string; call: (g: ReturnType<typeof groups>) => Promise<unknown>; sent: Partial<Sent> }>([
    {
      name: 'captureVersion',
      call: (g) => g.versions.captureVersion(NODE),
      sent: { method: 'POST', path: `/nodes/${NODE}/versions` },
    },
    {
      name: 'deleteVersion',
      call: (g) => g.versions.deleteVersion(NODE, VERSION),
      sent: { method: 'DELETE', path: `/nodes/${NODE}/versions/${VERSION}` },
    },
    {
      name: 'items list',
      call: (g) => g.items.list(NODE),
      sent: {
        method: 'GET',
        path: `/nodes/${NODE}/content-items`,
        query: { after: '0', limit: 20, include_deleted: true },
      },
    },
    {
      name: 'items state',
      call: (g) => g.items.getState(NODE),
      sent: { method: 'GET', path: `/nodes/${NODE}/content-items`, query: { limit: 1, include_content: false } },
    },
    {
      name: 'items delete',
      call: (g) => g.items.delete(NODE, ITEM),
      sent: { method: 'DELETE', path: `/nodes/${NODE}/content-items/${ITEM}` },
    },
    {
      name: 'items of a public link',
      call: (g) => g.items.forPublicShare(VERSION).list(NODE),
      sent: { method: 'GET', path: `/public-shares/${VERSION}/nodes/${NODE}/content-items` },
    },
    {
      name: 'registerDevice',
      call: (g) => g.push.registerDevice({ token: 't', platform: 'linux' }),
      sent: { method: 'PUT', path: '/push/devices', body: { token: 't', platform: 'linux' } },
    },
    {
      name: 'unregisterDevice',
      call: (g) => g.push.unregisterDevice('t'),
      sent: { method: 'DELETE', path: '/push/devices', body: { token: 't' } },
    },
  ])('$name sends its request', async ({ call, sent: expected }) => {
    const sent: Sent[] = [];
    await call(groups(sent));
    expect(sent.at(-1)).toMatchObject(expected);
  });

  it('seals a content item bound to its node and id, and refuses it under another id', async () => {
    const sent: Sent[] = [];
    const { items } = groups(sent);
    await items.create(NODE, HEADER, new TextEncoder().encode('{"a":1}'));
    const body = sent[0]?.body as { itemId: string; encryptedContent: string; contentIv: string };
    expect(body.itemId).toBe(ITEM);
    const key = new Uint8Array(32).fill(7);
    const hex = (text: string) => Uint8Array.from(text.match(/../g)!.map((b) => parseInt(b, 16)));
    const plain = await crypto.decryptAESGCM(
      key,
      hex(body.encryptedContent),
      hex(body.contentIv),
      contentItemAad(NODE, ITEM),
    );
    const opened = ContentItemEnvelope.decode(plain);
    expect(opened.header).toEqual(HEADER);
    expect(new TextDecoder().decode(opened.data)).toBe('{"a":1}');
    expect(new TextDecoder().decode(contentItemAad(NODE, ITEM))).toBe(
      `Quillmark-ContentItem-v1|${NODE}|${ITEM.toLowerCase()}`,
    );
    await expect(
      crypto.decryptAESGCM(key, hex(body.encryptedContent), hex(body.contentIv), contentItemAad(NODE, VERSION)),
    ).rejects.toThrow();
  });

  it('lays out the envelope and refuses one that is too large or cut', () => {
    const envelope = ContentItemEnvelope.encode(HEADER, Uint8Array.of(1, 2, 3));
    const headerLength = new DataView(envelope.buffer).getUint32(0, false);
    expect(headerLength).toBe(JSON.stringify(HEADER).length);
    expect(Array.from(envelope.slice(-3))).toEqual([1, 2, 3]);
    const room = MAX_CONTENT_ITEM_BYTES - 4 - headerLength;
    expect(ContentItemEnvelope.encode(HEADER, new Uint8Array(room)).length).toBe(MAX_CONTENT_ITEM_BYTES);
    expect(() => ContentItemEnvelope.encode(HEADER, new Uint8Array(room + 1))).toThrow(RangeError);
    expect(() => ContentItemEnvelope.decode(envelope.slice(0, 10))).toThrow(RangeError);
  });
});
