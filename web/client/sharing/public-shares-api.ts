// Public links, owner side and viewer side. The owner wraps every node key of the subtree under keys drawn from
// the link's secret (and password), escrows the secret for itself like a node key so that the link can be shown
// again, and sends the service only the secret's verifier. A viewer proves the secret with that verifier, receives
// an access proof that rides along as "x-public-share-proof" on the link's requests, and opens the nodes locally.

import type { SessionStore } from '../account/session-store';
import {
  asApiFailure,
  decodeAttachmentRecord,
  DEFAULT_MIME_TYPE,
  downloadPlainFile,
  isDecryptable,
  openAttachmentMetadata,
  type AttachmentMetadata,
  type AttachmentRecord,
  type PercentCallback,
  type StreamingPlaybackInfo,
} from '../attachments/attachments-api';
import { chunkCount } from '../attachments/chunked-attachment';
import type { ClientCrypto } from '../crypto/client-crypto';
import type { NodeKeyWrap } from '../crypto/node-keys';
import {
  openContent,
  openNode,
  sealBytes,
  sealMetadata,
  sealText,
  wrapOf,
  type DecryptedNode,
} from '../nodes/node-sealing';
import { isUuid, validateNodeId, type NodeMetadata } from '../nodes/node-validators';
import { decodeWireNode, type WireNode } from '../nodes/wire-node';
import { bytesToHex, hexToBytes, isHexText, utf8 } from '../transport/bytes';
import { zeroOut } from '../crypto/secrets';
import {
  array,
  boolean,
  isJsonObject,
  jsonObject,
  listAt,
  nullable,
  number,
  object,
  objectAt,
  optional,
  optionalText,
  text,
  textAt,
  type AnswerDecoder,
  type Decoder,
  type JsonObject,
} from '../transport/decode';
import { QuillmarkAPIError, QuillmarkCryptoError, isAPIError } from '../transport/errors';
import { CONTENT_GZIP_THRESHOLD, gzipBytes } from '../transport/gzip';
import type { ApiTransport } from '../transport/transport';
import { publicShareUrl } from './public-share-url';
import { publicKeyAnswer, validatePermission, type SharePermission } from './shares-api';

export const PUBLIC_SHARE_PROOF_HEADER = 'x-public-share-proof';
export const MISSING_PUBLIC_ORIGIN =
  'QuillmarkClient: config.publicOrigin is required to build public share links (createWebQuillmarkClient sets ' +
  'it from location.origin; other hosts must configure it)';

export interface PublicShareRecord {
  readonly publicShareId: string;
  /** Unwrapped from the owner's escrow; absent when that failed. */
  readonly secret?: Uint8Array;
  readonly rootNodeId: string;
  readonly permission: string;
  readonly hasPassword: boolean;
  readonly expiresAt: string | null;
  readonly accessCount: number;
  readonly lastAccessedAt: string | null;
  readonly createdAt: string;
  readonly revokedAt: string | null;
}

export interface CreatePublicShareInput {
  readonly rootNodeId: string;
  readonly permission: SharePermission;
  readonly expiresAt?: string | null;
  readonly password?: string;
}

export interface CreatedPublicShare {
  readonly publicShareId: string;
  readonly secret: Uint8Array;
  readonly shareUrl: string;
  readonly createdAt: string;
}

export interface UpdatePublicShareInput {
  readonly permission?: SharePermission;
  readonly expiresAt?: string | null;
  readonly password?: string;
  readonly removePassword?: boolean;
}

/** What a viewer holds of a link: its id, the secret from the fragment, and the password when it has one. */
export interface PublicShareContext {
  readonly publicShareId: string;
  readonly secret: Uint8Array;
  readonly pwdKdfSalt?: string;
  readonly password?: string;
}

export interface PublicShareInfo {
  readonly requiresPassword: boolean;
  readonly pwdKdfSalt: string | null;
  readonly permission: string;
  readonly sharerUsername: string | null;
  readonly createdAt: string;
  readonly expiresAt: string | null;
}

export interface PublicShareAccess {
  readonly publicShareId: string;
  readonly rootNodeId: string;
  readonly permission: string;
  readonly accessProof: string;
  readonly accessProofExpiresAt: string;
}

export interface PublicNodeChanges {
  readonly label?: string;
  readonly content?: unknown;
  readonly metadata?: NodeMetadata;
}

/** What a player needs to stream a version 2 attachment of a link, with the header that proves the link. */
export interface PublicStreamingPlaybackInfo extends StreamingPlaybackInfo {
  readonly requestHeaders: Readonly<Record<string, string>>;
}

const MISSING_PUBLIC_CHUNKING = 'v2 public-share attachment missing chunk_size or size';
const IV_LENGTH = 12;

interface LinkKeyCopy {
  readonly nodeId: string;
  readonly encryptedNodeKey: string;
  readonly nodeKeyIv: string;
  readonly wrapSalt: string;
}

export interface PublicSharesApiDependencies {
  readonly transport: ApiTransport;
  readonly crypto: ClientCrypto;
  readonly session: SessionStore;
  readonly publicOrigin: () => string | undefined;
  readonly logToConsole: () => boolean;
}

function failure(answer: unknown, fallback: string, status: number): QuillmarkAPIError {
  const record = isJsonObject(answer) ? answer : {};
  return new QuillmarkAPIError(optionalText(record, 'error') ?? fallback, 'PUBLIC_SHARE_FAILED', status, answer);
}

/** A success answer of the link requests, else its `error` or the fixed text. */
function succeeded(answer: unknown, fallback: string, status = 500): JsonObject {
  if (!isJsonObject(answer) || answer['success'] !== true) throw failure(answer, fallback, status);
  return answer;
}

/** A success answer read by `decoder`; any other answer is refused as `succeeded` refuses it. */
function successAnswer<T>(fallback: string, what: string, decoder: Decoder<T>, status = 500): AnswerDecoder<T> {
  return (value) => decoder(succeeded(value, fallback, status), what);
}

/**
 * A viewer request, its success answer read by `decoder`. A refused one keeps the service's status and text, else
 * takes the fixed ones.
 */
async function viewerRequest<T>(
  send: (decode: AnswerDecoder<T>) => Promise<T>,
  what: string,
  decoder: Decoder<T>,
  fallback: string,
  status: number,
): Promise<T> {
  try {
    return await send(successAnswer(fallback, what, decoder, status));
  } catch (error: unknown) {
    if (isAPIError(error)) {
      const body = isJsonObject(error.responseBody) ? error.responseBody : {};
      const message = optionalText(body, 'error') ?? optionalText(body, 'message') ?? fallback;
      throw new QuillmarkAPIError(message, error.code, error.statusCode || status, error.responseBody);
    }
    throw error;
  }
}

function wrapFromHex(record: JsonObject, what: string): NodeKeyWrap {
  return {
    encryptedNodeKey: hexToBytes(textAt(record, 'encryptedNodeKey', what)),
    nodeKeyIv: hexToBytes(textAt(record, 'nodeKeyIv', what)),
    wrapSalt: hexToBytes(textAt(record, 'wrapSalt', what)),
  };
}

const createdLinkFields = object({ publicShareId: text, createdAt: optional(text) });

const linkListFields = object({ publicShares: array(jsonObject) });

const nothingRead: Decoder<void> = () => undefined;

/** The subtree a link is made of, with the caller's copy of each node's key. */
function linkTreeAnswer(tree: unknown): WireNode[] {
  const listed = isJsonObject(tree) && tree['success'] === true ? tree['nodes'] : undefined;
  if (!Array.isArray(listed)) throw failure(tree, 'Failed to fetch tree for public share', 500);
  return listed.map((value: unknown) => decodeWireNode(value, 'tree node'));
}

const linkInfoFields = object({
  requiresPassword: optional(boolean),
  pwdKdfSalt: nullable(text),
  permission: text,
  sharerUsername: nullable(text),
  createdAt: text,
  expiresAt: nullable(text),
});

const accessFields = object({
  publicShareId: text,
  rootNodeId: text,
  permission: text,
  accessProof: text,
  accessProofExpiresAt: text,
});

const publicTreeFields = object({ nodes: array(decodeWireNode) });

const nodeKeyFields: Decoder<NodeKeyWrap> = (value, what) => wrapFromHex(objectAt(value, what), what);

const nodeUpdateFields = object({
  contentVersion: optional(number),
  node: optional(object({ contentVersion: optional(number) })),
});

const linkAttachmentsFields: Decoder<AttachmentRecord[]> = (value) => {
  const answer = objectAt(value, 'attachment list');
  if (!Array.isArray(answer['attachments'])) {
    throw new QuillmarkAPIError('Failed to list attachments', 'PUBLIC_SHARE_FAILED', 500, answer);
  }
  return listAt(answer, 'attachments', 'attachment list').map(decodeAttachmentRecord);
};

function nullableText(record: JsonObject, key: string): string | null {
  return optionalText(record, key) ?? null;
}

/** A version 2 object opens only with its chunk size and its plain size. */
function requireChunking(record: AttachmentRecord, metadata: AttachmentMetadata): void {
  if (record.encryptionVersion !== 2) return;
  if (record.chunkSize === null || !(record.chunkSize > 0) || !(metadata.size > 0)) {
    throw new QuillmarkCryptoError(MISSING_PUBLIC_CHUNKING, 'downloadPublicShareAttachment');
  }
}

/** The cache key of a link context: the link's id and the password it was opened with. */
function contextKey(context: PublicShareContext): string {
  return `${context.publicShareId}:${context.password ?? ''}`;
}

export class PublicSharesApi {
  private readonly deps: PublicSharesApiDependencies;
  private readonly proofs = new Map<string, string>();
  private readonly nodeKeys = new Map<string, Map<string, Uint8Array>>();
  /** The key material of each link context, so that the password's Argon2id runs once per context. */
  private readonly linkMaterials = new Map<string, Promise<Uint8Array>>();
  private readonly ownerKeys = new Map<string, Uint8Array>();

  constructor(deps: PublicSharesApiDependencies) {
    this.deps = deps;
    deps.transport.setEndpointHeaders((path) => this.proofHeaderFor(path));
  }

  /** The proof header for a path under "/public-shares/<id>/" of a link opened here; nothing elsewhere. */
  proofHeaderFor(path: string): Readonly<Record<string, string>> | undefined {
    const match = /^\/public-shares\/([^/?#]+)\//.exec(path);
    const proof = match?.[1] === undefined ? undefined : this.proofs.get(match[1].toLowerCase());
    return proof === undefined ? undefined : { [PUBLIC_SHARE_PROOF_HEADER]: proof };
  }

  async createPublicShare(input: CreatePublicShareInput): Promise<CreatedPublicShare> {
    validateNodeId(input.rootNodeId);
    validatePermission(input.permission);
    const keys = this.requireSession();
    const origin = this.deps.publicOrigin();
    if (origin === undefined) throw new Error(MISSING_PUBLIC_ORIGIN);
    const { crypto, transport } = this.deps;
    const secret = crypto.generatePublicShareSecret();
    const pwdKdfSalt = input.password === undefined ? undefined : crypto.generatePublicSharePwdSalt();
    try {
      const nodeKeys = await this.wrapSubtreeKeysForPublicShare(input.rootNodeId, secret, pwdKdfSalt, input.password);
      const escrow = await crypto.wrapNodeKey(secret, keys.privateKey, keys.publicKey);
      const answer = await transport.post(
        '/public-shares',
        successAnswer('Failed to create public share', 'public share answer', createdLinkFields),
        {
          rootNodeId: input.rootNodeId,
          permission: input.permission,
          expiresAt: input.expiresAt ?? null,
          nodeKeys,
          secretVerifier: bytesToHex(crypto.computePublicShareSecretVerifier(secret)),
          requiresPassword: input.password !== undefined,
          ...(pwdKdfSalt !== undefined ? { pwdKdfSalt: bytesToHex(pwdKdfSalt) } : {}),
          ownerSecretEncrypted: bytesToHex(escrow.encryptedNodeKey),
          ownerSecretIv: bytesToHex(escrow.nodeKeyIv),
          ownerSecretWrapSalt: bytesToHex(escrow.wrapSalt),
        },
      );
      const { publicShareId } = answer;
      return {
        publicShareId,
        secret,
        shareUrl: publicShareUrl(origin, publicShareId, secret),
        createdAt: answer.createdAt ?? new Date().toISOString(),
      };
    } catch (error: unknown) {
      zeroOut(secret);
      throw error;
    }
  }

  /** The caller's links; the secret of each is recovered from its escrow so that its address can be shown again. */
  async listPublicShares(): Promise<PublicShareRecord[]> {
    const keys = this.requireSession();
    const answer = await this.deps.transport.get(
      '/public-shares',
      successAnswer('Failed to list public shares', 'public shares answer', linkListFields),
    );
    const records: PublicShareRecord[] = [];
    for (const entry of answer.publicShares) {
      const publicShareId = textAt(entry, 'publicShareId', 'public share');
      const revokedAt = nullableText(entry, 'revokedAt');
      const secret = await this.unwrapEscrow(entry, publicShareId, revokedAt, keys);
      records.push({
        publicShareId,
        ...(secret !== undefined ? { secret } : {}),
        rootNodeId: textAt(entry, 'rootNodeId', 'public share'),
        permission: textAt(entry, 'permission', 'public share'),
        hasPassword: entry['hasPassword'] === true,
        expiresAt: nullableText(entry, 'expiresAt'),
        accessCount: typeof entry['accessCount'] === 'number' ? entry['accessCount'] : 0,
        lastAccessedAt: nullableText(entry, 'lastAccessedAt'),
        createdAt: textAt(entry, 'createdAt', 'public share'),
        revokedAt,
      });
    }
    return records;
  }

  async revokePublicShare(publicShareId: string): Promise<void> {
    validateNodeId(publicShareId);
    await this.deps.transport.delete(
      `/public-shares/${publicShareId}`,
      successAnswer('Failed to revoke public share', 'revoke answer', nothingRead),
    );
  }

  /** Permission and expiry; a new or removed password re-wraps every node key of the subtree. */
  async updatePublicShare(publicShareId: string, changes: UpdatePublicShareInput): Promise<void> {
    validateNodeId(publicShareId);
    if (changes.permission !== undefined) validatePermission(changes.permission);
    this.requireSession();
    const passwordChange = changes.password !== undefined || changes.removePassword === true;
    const body: Record<string, unknown> = {
      ...(changes.permission !== undefined ? { permission: changes.permission } : {}),
      ...(changes.expiresAt !== undefined ? { expiresAt: changes.expiresAt } : {}),
    };
    let secret: Uint8Array | undefined;
    try {
      if (passwordChange) {
        const links = await this.listPublicShares();
        const link = links.find((entry) => entry.publicShareId === publicShareId);
        for (const other of links) if (other !== link) zeroOut(other.secret);
        if (link === undefined) throw new QuillmarkAPIError('Public share not found', 'NOT_FOUND', 404);
        secret = link.secret;
        if (secret === undefined) {
          throw new QuillmarkCryptoError(
            'Cannot change the password of this link: its secret could not be recovered',
            'updatePublicShare',
          );
        }
        const password = changes.removePassword === true ? undefined : changes.password;
        const pwdKdfSalt = password === undefined ? undefined : this.deps.crypto.generatePublicSharePwdSalt();
        body['requiresPassword'] = password !== undefined;
        body['pwdKdfSalt'] = pwdKdfSalt === undefined ? null : bytesToHex(pwdKdfSalt);
        body['nodeKeys'] = await this.wrapSubtreeKeysForPublicShare(link.rootNodeId, secret, pwdKdfSalt, password);
      }
      await this.deps.transport.patch(
        `/public-shares/${publicShareId}`,
        successAnswer('Failed to update public share', 'update answer', nothingRead),
        body,
      );
    } finally {
      zeroOut(secret);
    }
  }

  /** The link copy of every node key of the subtree; one Argon2id for the password, whatever the subtree's size. */
  async wrapSubtreeKeysForPublicShare(
    rootNodeId: string,
    secret: Uint8Array,
    pwdKdfSalt?: Uint8Array,
    password?: string,
  ): Promise<LinkKeyCopy[]> {
    const { session, crypto, transport } = this.deps;
    const userId = session.getUserId();
    const privateKey = session.getPrivateKey();
    const publicKey = session.getPublicKey();
    if (userId === null || privateKey === null || publicKey === null) {
      throw new QuillmarkAPIError('Not authenticated', 'NOT_AUTHENTICATED', 401);
    }
    const nodes = await transport.get('/nodes/tree', linkTreeAnswer, { root: rootNodeId });
    const material = await crypto.publicShareKeyMaterial(secret, pwdKdfSalt, password);
    try {
      const copies: LinkKeyCopy[] = [];
      for (const node of nodes) {
        const counterpart =
          node.ownerUserId.toLowerCase() === userId.toLowerCase() ? publicKey : await this.ownerKey(node.ownerUserId);
        const nodeKey = await crypto.unwrapNodeKey(wrapOf(node), privateKey, counterpart);
        try {
          const wrapped = await crypto.wrapNodeKeyWithLinkMaterial(nodeKey, material);
          copies.push({
            nodeId: node.nodeId,
            encryptedNodeKey: bytesToHex(wrapped.encryptedNodeKey),
            nodeKeyIv: bytesToHex(wrapped.nodeKeyIv),
            wrapSalt: bytesToHex(wrapped.wrapSalt),
          });
        } finally {
          zeroOut(nodeKey);
        }
      }
      return copies;
    } finally {
      zeroOut(material);
    }
  }

  // Viewer side.

  async getPublicShareInfo(publicShareId: string): Promise<PublicShareInfo> {
    validateNodeId(publicShareId);
    const answer = await viewerRequest(
      (decode) => this.deps.transport.get(`/public-shares/${publicShareId}/info`, decode),
      'public share info',
      linkInfoFields,
      'Failed to get public share info',
      404,
    );
    return { ...answer, requiresPassword: answer.requiresPassword === true };
  }

  /** Proves the secret with its verifier; the proof is kept and sent with every later request of this link. */
  async accessPublicShare(publicShareId: string, secret: Uint8Array): Promise<PublicShareAccess> {
    validateNodeId(publicShareId);
    const verifier = bytesToHex(this.deps.crypto.computePublicShareSecretVerifier(secret));
    let answer: ReturnType<typeof accessFields>;
    try {
      answer = await this.deps.transport.post(
        `/public-shares/${publicShareId}/access`,
        successAnswer('Failed to access public share', 'public share access', accessFields, 401),
        { secretVerifier: verifier },
      );
    } catch (error: unknown) {
      if (!isAPIError(error)) throw error;
      const body = isJsonObject(error.responseBody) ? error.responseBody : {};
      const message = optionalText(body, 'error') ?? optionalText(body, 'message') ?? 'Failed to access public share';
      throw new QuillmarkAPIError(message, error.code, error.statusCode || 401, error.responseBody);
    }
    this.proofs.set(publicShareId.toLowerCase(), answer.accessProof);
    return answer;
  }

  async getPublicTree(context: PublicShareContext): Promise<WireNode[]> {
    validateNodeId(context.publicShareId);
    const answer = await viewerRequest(
      (decode) => this.deps.transport.get(`/public-shares/${context.publicShareId}/tree`, decode),
      'public tree',
      publicTreeFields,
      'Failed to get public share tree',
      404,
    );
    return answer.nodes;
  }

  async getPublicNodeKeys(context: PublicShareContext, nodeId: string): Promise<NodeKeyWrap> {
    validateNodeId(context.publicShareId);
    validateNodeId(nodeId);
    return viewerRequest(
      (decode) => this.deps.transport.get(`/public-shares/${context.publicShareId}/nodes/${nodeId}/keys`, decode),
      'public node keys',
      nodeKeyFields,
      'Failed to get node keys',
      404,
    );
  }

  /** A node's key opened with the link's key; cached per link context, and handed out as a copy. */
  async getDecryptedNodeKey(context: PublicShareContext, nodeId: string, known?: NodeKeyWrap): Promise<Uint8Array> {
    const cached = this.nodeKeys.get(contextKey(context))?.get(nodeId);
    if (cached !== undefined) return cached.slice();
    const wrapped = known ?? (await this.getPublicNodeKeys(context, nodeId));
    const material = await this.linkMaterial(context);
    const nodeKey = await this.deps.crypto.unwrapNodeKeyWithLinkMaterial(wrapped, material);
    let cache = this.nodeKeys.get(contextKey(context));
    if (cache === undefined) {
      cache = new Map();
      this.nodeKeys.set(contextKey(context), cache);
    }
    cache.set(nodeId, nodeKey);
    return nodeKey.slice();
  }

  async getPublicNodeContent(context: PublicShareContext, nodeId: string): Promise<JsonObject> {
    validateNodeId(context.publicShareId);
    validateNodeId(nodeId);
    return viewerRequest(
      (decode) => this.deps.transport.get(`/public-shares/${context.publicShareId}/nodes/${nodeId}/content`, decode),
      'public node content',
      jsonObject,
      'Failed to get node content',
      404,
    );
  }

  /** The node's content decrypted and decoded; undefined when the node has none. */
  async getDecryptedNodeContent(context: PublicShareContext, nodeId: string): Promise<unknown> {
    const answer = await this.getPublicNodeContent(context, nodeId);
    const ciphertext = optionalText(answer, 'encryptedContent');
    const iv = optionalText(answer, 'contentIv');
    if (ciphertext === undefined || iv === undefined) return undefined;
    const key = await this.getDecryptedNodeKey(context, nodeId);
    try {
      return await openContent(this.deps.crypto, key, ciphertext, iv);
    } finally {
      zeroOut(key);
    }
  }

  async decryptNode(context: PublicShareContext, node: WireNode): Promise<DecryptedNode> {
    const known = node.encryptedNodeKey !== undefined ? wrapOf(node) : undefined;
    const key = await this.getDecryptedNodeKey(context, node.nodeId, known);
    try {
      return await openNode(this.deps.crypto, key, node, { includeContent: false, treeEntry: true });
    } finally {
      zeroOut(key);
    }
  }

  /** The link's tree decrypted; nodes that do not open are left out unless none does. */
  async getDecryptedTree(context: PublicShareContext): Promise<DecryptedNode[]> {
    const nodes = await this.getPublicTree(context);
    const opened: DecryptedNode[] = [];
    let firstFailure: unknown;
    for (const node of nodes) {
      try {
        opened.push(await this.decryptNode(context, node));
      } catch (error: unknown) {
        firstFailure ??= error;
        console.error(`Failed to decrypt node ${node.nodeId}:`, error);
      }
    }
    if (opened.length === 0 && firstFailure !== undefined) throw firstFailure;
    return opened;
  }

  /** Writes through an "edit" link, sealed with the link's copy of the node key. */
  async updatePublicNode(
    context: PublicShareContext,
    nodeId: string,
    changes: PublicNodeChanges,
    expectedVersion: number,
  ): Promise<{ contentVersion: number }> {
    validateNodeId(context.publicShareId);
    validateNodeId(nodeId);
    const { crypto } = this.deps;
    const key = await this.getDecryptedNodeKey(context, nodeId);
    try {
      const body: Record<string, unknown> = { expectedVersion: String(expectedVersion) };
      if (changes.label !== undefined) {
        const label = await sealText(crypto, key, changes.label);
        body['labelEncrypted'] = label.ciphertext;
        body['labelIv'] = label.iv;
      }
      let compressed = false;
      if (changes.content !== undefined) {
        const plain = utf8(JSON.stringify(changes.content));
        let bytes = plain;
        if (plain.length > CONTENT_GZIP_THRESHOLD) {
          const gzipped = await gzipBytes(plain);
          if (gzipped.length + 1 < plain.length) {
            bytes = new Uint8Array(gzipped.length + 1);
            bytes[0] = 0x01;
            bytes.set(gzipped, 1);
            compressed = true;
          }
        }
        const sealed = await sealBytes(crypto, key, bytes);
        body['encryptedContent'] = sealed.ciphertext;
        body['contentIv'] = sealed.iv;
        if (compressed) body['contentSizeUncompressedBytes'] = String(plain.length);
      }
      if (changes.metadata !== undefined) {
        const meta = await sealMetadata(crypto, key, {
          ...changes.metadata,
          contentCompression: compressed ? 'gzip' : null,
        });
        body['metaEncrypted'] = meta.ciphertext;
        body['metaIv'] = meta.iv;
      }
      const answer = await viewerRequest(
        (decode) => this.deps.transport.patch(`/public-shares/${context.publicShareId}/nodes/${nodeId}`, decode, body),
        'node update answer',
        nodeUpdateFields,
        'Failed to update node',
        500,
      );
      return { contentVersion: answer.contentVersion ?? answer.node?.contentVersion ?? expectedVersion + 1 };
    } finally {
      zeroOut(key);
    }
  }

  /** The attachment records of a node the link carries. */
  async listPublicShareAttachments(context: PublicShareContext, nodeId: string): Promise<AttachmentRecord[]> {
    return viewerRequest(
      (decode) => this.deps.transport.get(this.attachmentsPath(context, nodeId), decode),
      'attachment list',
      linkAttachmentsFields,
      'Failed to list attachments',
      500,
    );
  }

  /** An attachment's name, type and size, opened with the link's copy of its node's key. */
  async decryptPublicShareAttachmentMetadata(
    context: PublicShareContext,
    nodeId: string,
    record: AttachmentRecord,
  ): Promise<AttachmentMetadata> {
    const complete = await this.completedAttachment(context, nodeId, record);
    const key = await this.getDecryptedNodeKey(context, nodeId);
    try {
      return await openAttachmentMetadata(this.deps.crypto, complete, key);
    } finally {
      zeroOut(key);
    }
  }

  /** Downloads and opens one attachment of a link's node: a blob of the plain file, typed with its MIME type. */
  async downloadPublicShareAttachment(
    context: PublicShareContext,
    nodeId: string,
    record: AttachmentRecord,
    onProgress?: PercentCallback,
    options: { signal?: AbortSignal } = {},
  ): Promise<Blob> {
    let key: Uint8Array | undefined;
    try {
      const complete = await this.completedAttachment(context, nodeId, record);
      key = await this.getDecryptedNodeKey(context, nodeId);
      const metadata = await openAttachmentMetadata(this.deps.crypto, complete, key);
      requireChunking(complete, metadata);
      return await downloadPlainFile(
        this.deps,
        this.downloadPath(context, nodeId, complete.attachmentId),
        key,
        complete,
        metadata,
        onProgress,
        options.signal,
      );
    } catch (error: unknown) {
      throw asApiFailure(error, 'Failed to download attachment', 'downloadAttachment');
    } finally {
      zeroOut(key);
    }
  }

  /**
   * What a player needs to stream a version 2 attachment of a link, chunk by chunk: a copy of the node key (the
   * caller wipes it), the chunking, and the proof header every ranged request must carry. Null for version 1.
   */
  async getStreamingPlaybackInfo(
    context: PublicShareContext,
    nodeId: string,
    record: AttachmentRecord,
  ): Promise<PublicStreamingPlaybackInfo | null> {
    const complete = await this.completedAttachment(context, nodeId, record);
    const chunkSize = complete.chunkSize;
    if (complete.encryptionVersion !== 2 || chunkSize === null || !(chunkSize > 0)) return null;
    const kNode = await this.getDecryptedNodeKey(context, nodeId);
    try {
      const metadata = await openAttachmentMetadata(this.deps.crypto, complete, kNode);
      requireChunking(complete, metadata);
      const baseIv = hexToBytes(complete.contentIv ?? '');
      if (baseIv.length !== IV_LENGTH) {
        throw new QuillmarkCryptoError('baseIv must be 12 bytes', 'getStreamingPlaybackInfo');
      }
      const path = this.downloadPath(context, nodeId, complete.attachmentId);
      return {
        kNode,
        baseIv,
        chunkSize,
        plainSize: metadata.size,
        mimeType: metadata.mimeType === '' ? DEFAULT_MIME_TYPE : metadata.mimeType,
        totalChunks: chunkCount(metadata.size, chunkSize),
        attachmentId: complete.attachmentId,
        ciphertextUrl: this.deps.transport.resolveUrl(path),
        requestHeaders: { ...this.proofHeaderFor(path) },
      };
    } catch (error: unknown) {
      zeroOut(kNode);
      throw error;
    }
  }

  private attachmentsPath(context: PublicShareContext, nodeId: string): string {
    validateNodeId(context.publicShareId);
    validateNodeId(nodeId);
    return `/public-shares/${context.publicShareId}/nodes/${nodeId}/attachments`;
  }

  private downloadPath(context: PublicShareContext, nodeId: string, attachmentId: string): string {
    if (!isUuid(attachmentId)) throw new Error('attachmentId must be a UUID');
    return `${this.attachmentsPath(context, nodeId)}/${attachmentId}/download`;
  }

  /** A record without its encrypted fields is completed from the node's list: a link reads no single record. */
  private async completedAttachment(
    context: PublicShareContext,
    nodeId: string,
    record: AttachmentRecord,
  ): Promise<AttachmentRecord> {
    if (isDecryptable(record)) return record;
    const wanted = record.attachmentId.toLowerCase();
    const found = (await this.listPublicShareAttachments(context, nodeId)).find(
      (entry) => entry.attachmentId.toLowerCase() === wanted,
    );
    if (found === undefined) throw new QuillmarkAPIError('Attachment not found', 'getAttachment', 404);
    return found;
  }

  private linkMaterial(context: PublicShareContext): Promise<Uint8Array> {
    const key = contextKey(context);
    let material = this.linkMaterials.get(key);
    if (material === undefined) {
      const salt = context.pwdKdfSalt === undefined ? undefined : hexToBytes(context.pwdKdfSalt);
      material = this.deps.crypto.publicShareKeyMaterial(context.secret, salt, context.password);
      // A failed derivation is not kept: the next call tries again.
      material.catch(() => this.linkMaterials.delete(key));
      this.linkMaterials.set(key, material);
    }
    return material;
  }

  contentItemsPath(publicShareId: string, nodeId: string, suffix = ''): string {
    validateNodeId(publicShareId);
    validateNodeId(nodeId);
    return `/public-shares/${publicShareId}/nodes/${nodeId}/content-items${suffix}`;
  }

  /** Wipes the cached node and link keys and forgets them, the owners' keys and the proofs (lock and sign-out). */
  clearCache(): void {
    for (const cache of this.nodeKeys.values()) for (const key of cache.values()) zeroOut(key);
    this.nodeKeys.clear();
    for (const material of this.linkMaterials.values()) void material.then(zeroOut, () => undefined);
    this.linkMaterials.clear();
    this.ownerKeys.clear();
    this.proofs.clear();
  }

  private async unwrapEscrow(
    entry: JsonObject,
    publicShareId: string,
    revokedAt: string | null,
    keys: { privateKey: Uint8Array; publicKey: Uint8Array },
  ): Promise<Uint8Array | undefined> {
    const encrypted = optionalText(entry, 'ownerSecretEncrypted');
    const iv = optionalText(entry, 'ownerSecretIv');
    const salt = optionalText(entry, 'ownerSecretWrapSalt');
    if (!isHexText(encrypted) || !isHexText(iv) || !isHexText(salt)) {
      if (revokedAt === null) {
        console.error(
          `Public share ${publicShareId}: active but has no owner escrow. Its link cannot be reconstructed — ` +
            'revoke it and create a new one. (Is migration 013_public_share_fragment_secret.sql applied and the ' +
            'server restarted?)',
        );
      }
      return undefined;
    }
    try {
      const escrow = { encryptedNodeKey: hexToBytes(encrypted), nodeKeyIv: hexToBytes(iv), wrapSalt: hexToBytes(salt) };
      return await this.deps.crypto.unwrapNodeKey(escrow, keys.privateKey, keys.publicKey);
    } catch {
      console.error(`Public share ${publicShareId}: owner escrow failed to unwrap. The link cannot be reconstructed.`);
      return undefined;
    }
  }

  private async ownerKey(ownerUserId: string): Promise<Uint8Array> {
    const cached = this.ownerKeys.get(ownerUserId);
    if (cached !== undefined) return cached;
    const key = await this.deps.transport.get(
      `/users/${encodeURIComponent(ownerUserId)}/public-key`,
      publicKeyAnswer(ownerUserId),
    );
    this.ownerKeys.set(ownerUserId, key);
    return key;
  }

  private requireSession(): { privateKey: Uint8Array; publicKey: Uint8Array } {
    const privateKey = this.deps.session.getPrivateKey();
    const publicKey = this.deps.session.getPublicKey();
    if (privateKey === null || publicKey === null) {
      throw new QuillmarkAPIError('Not authenticated', 'NOT_AUTHENTICATED', 401);
    }
    return { privateKey, publicKey };
  }
}
