// Items of a node, each sealed under the node's key with associated data binding it to its node and id. The
// desktop application does not call these; they are kept to the requests and the envelope format.

import { bytesToHex, concatBytes, hexToBytes, utf8 } from '../transport/bytes';
import type { ClientCrypto } from '../crypto/client-crypto';
import {
  answer,
  isJsonObject,
  jsonObject,
  listAt,
  object,
  objectAt,
  textAt,
  type JsonObject,
} from '../transport/decode';
import { validateNodeId } from '../nodes/node-validators';
import type { ApiTransport, Query } from '../transport/transport';

export const CONTENT_ITEM_AAD_PREFIX = 'Quillmark-ContentItem-v1';
export const MAX_CONTENT_ITEM_BYTES = 262_128;
const HEADER_LENGTH_BYTES = 4;
const DECODER = new TextDecoder('utf-8', { fatal: true });

export type ContentItemEncoding = 'json' | 'binary';

export interface ContentItemHeader {
  readonly format: 1;
  readonly encoding: ContentItemEncoding;
  readonly metadata: Readonly<Record<string, unknown>>;
}

/** An item's plaintext: a 4-byte big-endian header length, the JSON header, then the data. */
export const ContentItemEnvelope = {
  encode(header: ContentItemHeader, data: Uint8Array): Uint8Array {
    const headerBytes = utf8(JSON.stringify(header));
    const length = new Uint8Array(HEADER_LENGTH_BYTES);
    new DataView(length.buffer).setUint32(0, headerBytes.length, false);
    const envelope = concatBytes(length, headerBytes, data);
    if (envelope.length > MAX_CONTENT_ITEM_BYTES) {
      throw new RangeError(`content item is ${envelope.length} bytes; at most ${MAX_CONTENT_ITEM_BYTES}`);
    }
    return envelope;
  },

  decode(envelope: Uint8Array): { header: ContentItemHeader; data: Uint8Array } {
    if (envelope.length < HEADER_LENGTH_BYTES || envelope.length > MAX_CONTENT_ITEM_BYTES) {
      throw new RangeError('content item envelope has an impossible length');
    }
    const headerLength = new DataView(envelope.buffer, envelope.byteOffset, envelope.byteLength).getUint32(0, false);
    if (headerLength > envelope.length - HEADER_LENGTH_BYTES) throw new RangeError('content item header overruns');
    const end = HEADER_LENGTH_BYTES + headerLength;
    const header: unknown = JSON.parse(DECODER.decode(envelope.subarray(HEADER_LENGTH_BYTES, end)));
    if (!isJsonObject(header)) throw new RangeError('content item header is not format 1');
    const { format, encoding, metadata } = header;
    if (format !== 1 || (encoding !== 'json' && encoding !== 'binary') || !isJsonObject(metadata)) {
      throw new RangeError('content item header is not format 1');
    }
    return { header: { ...header, format, encoding, metadata }, data: envelope.slice(end) };
  },
};

export function contentItemAad(nodeId: string, itemId: string): Uint8Array {
  return utf8(`${CONTENT_ITEM_AAD_PREFIX}|${nodeId.toLowerCase()}|${itemId.toLowerCase()}`);
}

export interface ContentItem {
  readonly itemId: string;
  readonly revision: number | undefined;
  readonly header: ContentItemHeader;
  readonly data: Uint8Array;
}

export interface ContentItemsDependencies {
  readonly transport: ApiTransport;
  readonly crypto: ClientCrypto;
  /** A copy of the node's key; wiped here after use. */
  readonly nodeKey: (nodeId: string) => Promise<Uint8Array>;
  readonly randomUUID: () => string;
}

/** The item operations hand their answers on as records; `openAll` reads a list answer's items. */
const itemsAnswer = answer('content items answer', jsonObject);

const itemAnswer = answer('content item answer', object({ item: jsonObject }));

export class ContentItemsApi {
  private readonly deps: ContentItemsDependencies;
  private readonly base: (nodeId: string) => string;

  constructor(deps: ContentItemsDependencies, base = (nodeId: string) => `/nodes/${nodeId}/content-items`) {
    this.deps = deps;
    this.base = base;
  }

  /** The same operations under a public link's paths. */
  forPublicShare(publicShareId: string): ContentItemsApi {
    validateNodeId(publicShareId);
    return new ContentItemsApi(this.deps, (nodeId) => `/public-shares/${publicShareId}/nodes/${nodeId}/content-items`);
  }

  async create(nodeId: string, header: ContentItemHeader, data: Uint8Array, itemId?: string): Promise<JsonObject> {
    const id = itemId ?? this.deps.randomUUID();
    const sealed = await this.seal(nodeId, id, header, data);
    return this.deps.transport.post(this.base(this.checked(nodeId)), itemsAnswer, { itemId: id, ...sealed });
  }

  async get(nodeId: string, itemId: string): Promise<ContentItem> {
    const answer = await this.deps.transport.get(`${this.base(this.checked(nodeId))}/${itemId}`, itemAnswer);
    return this.open(nodeId, answer.item);
  }

  async update(
    nodeId: string,
    itemId: string,
    header: ContentItemHeader,
    data: Uint8Array,
    expectedRevision: number,
  ): Promise<JsonObject> {
    const sealed = await this.seal(nodeId, itemId, header, data);
    return this.deps.transport.patch(`${this.base(this.checked(nodeId))}/${itemId}`, itemsAnswer, {
      ...sealed,
      expectedRevision,
    });
  }

  delete(nodeId: string, itemId: string): Promise<JsonObject> {
    return this.deps.transport.delete(`${this.base(this.checked(nodeId))}/${itemId}`, itemsAnswer);
  }

  list(nodeId: string, query: { after?: string; limit?: number; includeDeleted?: boolean } = {}): Promise<JsonObject> {
    return this.deps.transport.get(this.base(this.checked(nodeId)), itemsAnswer, {
      after: query.after ?? '0',
      limit: query.limit ?? 20,
      include_deleted: query.includeDeleted ?? true,
    });
  }

  getState(nodeId: string): Promise<JsonObject> {
    return this.deps.transport.get(this.base(this.checked(nodeId)), itemsAnswer, { limit: 1, include_content: false });
  }

  listVersion(nodeId: string, versionId: string, query: Query = {}): Promise<JsonObject> {
    return this.deps.transport.get(this.base(this.checked(nodeId)), itemsAnswer, { ...query, version_id: versionId });
  }

  /** The items of a list answer that open; `items` of the answer. */
  async openAll(nodeId: string, answer: unknown): Promise<ContentItem[]> {
    const items = listAt(objectAt(answer, 'item list'), 'items', 'item list');
    return Promise.all(items.map((item) => this.open(nodeId, objectAt(item, 'item'))));
  }

  private checked(nodeId: string): string {
    validateNodeId(nodeId);
    return nodeId;
  }

  private async seal(nodeId: string, itemId: string, header: ContentItemHeader, data: Uint8Array) {
    const key = await this.deps.nodeKey(nodeId);
    try {
      const sealed = await this.deps.crypto.encryptAESGCM(
        key,
        ContentItemEnvelope.encode(header, data),
        undefined,
        contentItemAad(nodeId, itemId),
      );
      return { encryptedContent: bytesToHex(sealed.ciphertext), contentIv: bytesToHex(sealed.iv) };
    } finally {
      key.fill(0);
    }
  }

  private async open(nodeId: string, item: Readonly<Record<string, unknown>>): Promise<ContentItem> {
    const itemId = textAt(item, 'itemId', 'item');
    const key = await this.deps.nodeKey(nodeId);
    try {
      const plain = await this.deps.crypto.decryptAESGCM(
        key,
        hexToBytes(textAt(item, 'encryptedContent', 'item')),
        hexToBytes(textAt(item, 'contentIv', 'item')),
        contentItemAad(nodeId, itemId),
      );
      const { header, data } = ContentItemEnvelope.decode(plain);
      return { itemId, revision: typeof item['revision'] === 'number' ? item['revision'] : undefined, header, data };
    } finally {
      key.fill(0);
    }
  }
}
