// Files attached to nodes, sealed under the node's key on this device before they leave it: small files whole
// (version 1), files of 4 MiB and more chunk by chunk (version 2) so that a player can open any chunk alone. The
// name, type and size travel encrypted beside the content. Uploads share two slots per client and wait out rate
// limits; node keys are fetched once per node and kept until the client locks or signs out.

import { bytesToHex, hexToBytes, releaseBuffer, utf8 } from '../transport/bytes';
import { plainBytes } from '../crypto/aes-gcm';
import { zeroOut } from '../crypto/secrets';
import { DEFAULT_ATTACHMENT_CHUNK_SIZE } from '../config';
import { CHUNKED_THRESHOLD, ChunkedOpener, chunkCount, sealChunked } from './chunked-attachment';
import type { ClientCrypto } from '../crypto/client-crypto';
import {
  answer,
  ignoredAnswer,
  isJsonObject,
  listAt,
  object,
  objectAt,
  type AnswerDecoder,
  type JsonObject,
} from '../transport/decode';
import {
  QuillmarkAPIError,
  QuillmarkCryptoError,
  QuillmarkError,
  isAPIError,
  throwIfAborted,
} from '../transport/errors';
import { wrapOf } from '../nodes/node-sealing';
import { isUuid, validateNodeId } from '../nodes/node-validators';
import type { SessionStore } from '../account/session-store';
import type { ApiTransport } from '../transport/transport';
import { decodeWireNode, publicKeyAnswer, type WireNode } from '../nodes/wire-node';

export const DEFAULT_MIME_TYPE = 'application/octet-stream';
const IV_LENGTH = 12;
const PUBLIC_KEY_LENGTH = 32;
const UPLOAD_SLOTS = 2;
/** Waits before each new try of an upload the service refused with 429, in milliseconds. */
export const RATE_LIMIT_WAITS_MS: readonly number[] = [5000, 10000, 20000, 30000, 30000, 30000];
const DECODER = new TextDecoder('utf-8', { fatal: true });

/** The service's attachment record; byte values are hex. */
export interface AttachmentRecord {
  readonly attachmentId: string;
  readonly nodeId: string;
  readonly filenameEncrypted?: string;
  readonly filenameIv?: string;
  readonly mimeTypeEncrypted?: string;
  readonly mimeTypeIv?: string;
  readonly sizeEncrypted?: string;
  readonly sizeIv?: string;
  readonly contentIv?: string;
  /** 1 when the service sent none. */
  readonly encryptionVersion: number;
  readonly chunkSize: number | null;
  readonly filePath?: string;
  readonly createdAt?: string;
  readonly updatedAt?: string;
}

export interface AttachmentMetadata {
  readonly filename: string;
  readonly mimeType: string;
  readonly size: number;
}

/** What a player needs to fetch and open a version 2 attachment chunk by chunk. */
export interface StreamingPlaybackInfo {
  /** A copy of the node key: the caller wipes it when done. */
  readonly kNode: Uint8Array;
  readonly baseIv: Uint8Array;
  readonly chunkSize: number;
  readonly plainSize: number;
  readonly mimeType: string;
  readonly totalChunks: number;
  readonly attachmentId: string;
  readonly ciphertextUrl: string;
}

/** A file to attach: a DOM File, or a name and type with the bytes. */
export type AttachmentFile =
  | (Blob & { readonly name: string })
  | { readonly name: string; readonly type?: string; readonly data: Uint8Array | Blob };

/** 0 to 100. */
export type PercentCallback = (percent: number) => void;

export interface AttachmentsApiDependencies {
  readonly transport: ApiTransport;
  readonly crypto: ClientCrypto;
  readonly session: SessionStore;
  readonly randomUUID: () => string;
  /** The service's chunk size for version 2 (undefined: the default). */
  readonly chunkSize: () => Promise<number | undefined>;
}

const RECORD_FIELDS = [
  'attachmentId',
  'nodeId',
  'filenameEncrypted',
  'filenameIv',
  'mimeTypeEncrypted',
  'mimeTypeIv',
  'sizeEncrypted',
  'sizeIv',
  'contentIv',
  'filePath',
  'createdAt',
  'updatedAt',
] as const;

function snakeCase(name: string): string {
  return name.replace(/[A-Z]/g, (letter) => `_${letter.toLowerCase()}`);
}

/** A record from the service or a caller: snake_case keys win, camelCase ones fill in where those are missing. */
function fieldOf(record: JsonObject, name: string): unknown {
  const snake = record[snakeCase(name)];
  return snake !== undefined && snake !== null ? snake : record[name];
}

export function decodeAttachmentRecord(value: unknown): AttachmentRecord {
  const record = objectAt(value, 'attachment record');
  const out: Partial<Record<(typeof RECORD_FIELDS)[number], string>> = {};
  for (const name of RECORD_FIELDS) {
    const field = fieldOf(record, name);
    if (typeof field === 'string') out[name] = field;
  }
  const { attachmentId, nodeId } = out;
  if (attachmentId === undefined) throw new QuillmarkAPIError('Invalid attachment record', 'attachment', 500);
  const version = fieldOf(record, 'encryptionVersion');
  const chunkSize = fieldOf(record, 'chunkSize');
  return {
    ...out,
    attachmentId,
    nodeId: nodeId ?? '',
    encryptionVersion: typeof version === 'number' ? version : 1,
    chunkSize: typeof chunkSize === 'number' ? chunkSize : null,
  };
}

/**
 * An answer that carries one attachment record as `attachment`; one without it is refused with the operation's
 * own error.
 */
function attachmentAnswer(
  refusal: (answer: unknown) => QuillmarkAPIError,
  requireSuccess: boolean,
): AnswerDecoder<AttachmentRecord> {
  return (answer) => {
    const attachment = isJsonObject(answer) ? answer['attachment'] : undefined;
    if (!isJsonObject(answer) || (requireSuccess && answer['success'] !== true) || !isJsonObject(attachment)) {
      throw refusal(answer);
    }
    return decodeAttachmentRecord(attachment);
  };
}

function attachmentListAnswer(answer: unknown): AttachmentRecord[] {
  if (!isJsonObject(answer) || answer['success'] !== true || !Array.isArray(answer['attachments'])) {
    throw new QuillmarkAPIError('Failed to list attachments: invalid response', 'listAttachments', 500, answer);
  }
  return listAt(answer, 'attachments', 'attachment list').map(decodeAttachmentRecord);
}

/** The node whose key opens its attachments. */
function nodeKeyAnswer(answer: unknown): WireNode {
  if (!isJsonObject(answer) || answer['success'] !== true || !isJsonObject(answer['node'])) {
    throw new QuillmarkAPIError('Failed to get node data', 'getKNode', 404, answer);
  }
  return decodeWireNode(answer['node']);
}

const renameAnswer = answer('rename answer', object({ attachment: decodeAttachmentRecord }));

export function isDecryptable(record: AttachmentRecord): boolean {
  return [
    record.contentIv,
    record.filenameEncrypted,
    record.filenameIv,
    record.mimeTypeEncrypted,
    record.mimeTypeIv,
    record.sizeEncrypted,
    record.sizeIv,
  ].every((field) => typeof field === 'string' && field !== '');
}

function causeOf(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

/** Client errors pass as they are; anything else becomes the operation's API error with status 500. */
export function asApiFailure(error: unknown, prefix: string, code: string): unknown {
  if (error instanceof QuillmarkError) return error;
  return new QuillmarkAPIError(`${prefix}: ${causeOf(error)}`, code, 500);
}

async function bytesOfFile(file: AttachmentFile): Promise<{ name: string; type: string; bytes: Uint8Array }> {
  const data = 'data' in file ? file.data : file;
  const bytes = data instanceof Uint8Array ? data : new Uint8Array(await data.arrayBuffer());
  return { name: file.name, type: file.type ?? '', bytes };
}

function sleep(ms: number): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

function percentOf(fraction: number, from: number, span: number, most: number): number {
  return Math.min(most, Math.round(from + span * fraction));
}

/** The name, type and size of an attachment, opened with its node's key. */
export async function openAttachmentMetadata(
  crypto: ClientCrypto,
  record: AttachmentRecord,
  nodeKey: Uint8Array,
): Promise<AttachmentMetadata> {
  try {
    const open = async (ciphertext: string | undefined, iv: string | undefined) =>
      DECODER.decode(await crypto.decryptAESGCM(nodeKey, hexToBytes(ciphertext ?? ''), hexToBytes(iv ?? '')));
    const filename = await open(record.filenameEncrypted, record.filenameIv);
    const mimeType = await open(record.mimeTypeEncrypted, record.mimeTypeIv);
    const sizeText = await open(record.sizeEncrypted, record.sizeIv);
    if (!/^\d{1,16}$/.test(sizeText)) throw new Error('size is not a whole number');
    return { filename, mimeType, size: Number(sizeText) };
  } catch (error: unknown) {
    throw new QuillmarkCryptoError('Failed to decrypt attachment metadata', 'decryptAttachmentMetadata', {
      cause: causeOf(error),
    });
  }
}

/** Download progress: up to 90 while the sealed object arrives, measured against its expected length. */
function downloadProgress(
  metadata: AttachmentMetadata,
  onProgress: PercentCallback | undefined,
): (loaded: number, total: number) => void {
  return (loaded, total) => {
    const expected = total > 0 ? total : metadata.size + 16;
    onProgress?.(loaded === 0 ? 0 : Math.min(90, Math.round((90 * loaded) / expected)));
  };
}

function blobType(metadata: AttachmentMetadata): string {
  return metadata.mimeType === '' ? DEFAULT_MIME_TYPE : metadata.mimeType;
}

/**
 * A version 2 object opened chunk by chunk while it downloads; its plain file as a blob. Each opened chunk becomes a
 * blob of its own as soon as it is opened, and the file a blob of those: measured with eight 16 MiB downloads at
 * once, that took 2.7 s at the median where a blob of the chunks' byte arrays, or of one joined buffer, took 3.8 s.
 * Each piece of the body is given back once the opener copied it, and each opened chunk once its blob holds it, so
 * that the next ones reuse their memory. The opened chunks are wiped whatever happens.
 */
async function downloadChunked(
  io: { readonly transport: ApiTransport; readonly crypto: ClientCrypto },
  path: string,
  nodeKey: Uint8Array,
  record: AttachmentRecord,
  metadata: AttachmentMetadata,
  onProgress: PercentCallback | undefined,
  signal: AbortSignal | undefined,
): Promise<Blob> {
  const contentIv = hexToBytes(record.contentIv ?? '');
  const opener = new ChunkedOpener(
    io.crypto,
    nodeKey,
    contentIv,
    record.attachmentId,
    metadata.size,
    record.chunkSize,
    (chunk) => new Blob([plainBytes(chunk)]),
  );
  try {
    await io.transport.getPieces(
      path,
      // The piece is ours (see PieceTaker), and the opener keeps none of it once it has taken it.
      (piece) => opener.add(piece).finally(() => releaseBuffer(piece.buffer)),
      downloadProgress(metadata, onProgress),
      signal !== undefined ? { signal } : {},
    );
    throwIfAborted(signal);
    onProgress?.(90);
    const result = new Blob([...(await opener.finish())], { type: blobType(metadata) });
    onProgress?.(100);
    return result;
  } finally {
    opener.discard();
  }
}

/**
 * Downloads a sealed object with the caller's abort signal and opens it: the plain file as a blob typed with its
 * MIME type. Progress runs to 90 during the transfer and reaches 100 once the file is open.
 */
export async function downloadPlainFile(
  io: { readonly transport: ApiTransport; readonly crypto: ClientCrypto },
  path: string,
  nodeKey: Uint8Array,
  record: AttachmentRecord,
  metadata: AttachmentMetadata,
  onProgress: PercentCallback | undefined,
  signal: AbortSignal | undefined,
): Promise<Blob> {
  if (record.encryptionVersion === 2) {
    return downloadChunked(io, path, nodeKey, record, metadata, onProgress, signal);
  }
  const sealed = await io.transport.getBytes(
    path,
    undefined,
    downloadProgress(metadata, onProgress),
    signal !== undefined ? { signal } : {},
  );
  throwIfAborted(signal);
  onProgress?.(90);
  const plain = await io.crypto.decryptAESGCM(nodeKey, sealed, hexToBytes(record.contentIv ?? ''));
  try {
    const result = new Blob([plainBytes(plain)], { type: blobType(metadata) });
    onProgress?.(100);
    return result;
  } finally {
    zeroOut(plain);
  }
}

export class AttachmentsApi {
  private readonly deps: AttachmentsApiDependencies;
  /** Node keys by node id, as shared pending results; the keys in here are never handed out. */
  private readonly nodeKeys = new Map<string, Promise<Uint8Array>>();
  private runningUploads = 0;
  private readonly waitingUploads: Array<() => void> = [];

  constructor(deps: AttachmentsApiDependencies) {
    this.deps = deps;
  }

  /** A copy of the node's key; the caller wipes it when done. */
  async getKNode(nodeId: string): Promise<Uint8Array> {
    this.requireSession('Must be authenticated to get node key', 'getKNode');
    validateNodeId(nodeId);
    return (await this.nodeKey(nodeId)).slice();
  }

  /** Wipes every cached node key once its fetch has settled, and forgets them all. */
  clearNodeKeyCache(): void {
    for (const pending of this.nodeKeys.values()) {
      pending.then(zeroOut, () => undefined);
    }
    this.nodeKeys.clear();
  }

  async uploadAttachment(
    nodeId: string,
    file: AttachmentFile,
    onProgress?: PercentCallback,
    options: { attachmentId?: string } = {},
  ): Promise<AttachmentRecord> {
    this.requireSession('Must be authenticated to upload attachments', 'uploadAttachment');
    validateNodeId(nodeId);
    if (options.attachmentId !== undefined && !isUuid(options.attachmentId)) {
      throw new Error('attachmentId must be a UUID');
    }
    const attachmentId = (options.attachmentId ?? this.deps.randomUUID()).toLowerCase();
    const { crypto, transport } = this.deps;
    let key: Uint8Array | undefined;
    try {
      key = await this.keyCopy(nodeId);
      const { name, type, bytes } = await bytesOfFile(file);
      const [contentIv, nameIv, typeIv, sizeIv] = [
        crypto.generateIV(),
        crypto.generateIV(),
        crypto.generateIV(),
        crypto.generateIV(),
      ];
      onProgress?.(1);
      const chunked = bytes.length >= CHUNKED_THRESHOLD;
      const chunkSize = chunked ? ((await this.deps.chunkSize()) ?? DEFAULT_ATTACHMENT_CHUNK_SIZE) : 0;
      const sealed = chunked
        ? await sealChunked(crypto, key, contentIv, attachmentId, bytes, chunkSize, (done, total) =>
            onProgress?.(percentOf(done / total, 0, 19, 19)),
          )
        : (await crypto.encryptAESGCM(key, bytes, contentIv)).ciphertext;
      const mimeType = type === '' ? DEFAULT_MIME_TYPE : type;
      const sent = {
        filenameEncrypted: bytesToHex((await crypto.encryptAESGCM(key, utf8(name), nameIv)).ciphertext),
        filenameIv: bytesToHex(nameIv),
        mimeTypeEncrypted: bytesToHex((await crypto.encryptAESGCM(key, utf8(mimeType), typeIv)).ciphertext),
        mimeTypeIv: bytesToHex(typeIv),
        sizeEncrypted: bytesToHex((await crypto.encryptAESGCM(key, utf8(String(bytes.length)), sizeIv)).ciphertext),
        sizeIv: bytesToHex(sizeIv),
        contentIv: bytesToHex(contentIv),
      };
      onProgress?.(20);
      const fields: Record<string, string> = {
        attachment_id: attachmentId,
        filename_encrypted: sent.filenameEncrypted,
        filename_iv: sent.filenameIv,
        mime_type_encrypted: sent.mimeTypeEncrypted,
        mime_type_iv: sent.mimeTypeIv,
        size_encrypted: sent.sizeEncrypted,
        size_iv: sent.sizeIv,
        content_iv: sent.contentIv,
        ...(chunked ? { encryption_version: '2', chunk_size: String(chunkSize) } : {}),
      };
      const answer = await this.withUploadSlot(() =>
        transport.upload(
          `/nodes/${nodeId}/attachments/upload`,
          attachmentAnswer(
            (answer) => new QuillmarkAPIError('Upload failed: invalid response', 'uploadAttachment', 500, answer),
            false,
          ),
          fields,
          { field: 'file', data: sealed, filename: `${attachmentId}.enc` },
          { onProgress: (loaded, total) => onProgress?.(percentOf(total > 0 ? loaded / total : 0, 20, 80, 99)) },
        ),
      );
      onProgress?.(100);
      return { ...answer, ...sent };
    } catch (error: unknown) {
      throw asApiFailure(error, 'Failed to upload attachment', 'uploadAttachment');
    } finally {
      zeroOut(key);
    }
  }

  /**
   * Runs one upload in one of the client's two slots; later uploads wait in arrival order. Inside its slot an
   * upload refused with 429 is sent again after each of the rate-limit waits; the next refusal ends it.
   */
  async withUploadSlot<T>(send: () => Promise<T>): Promise<T> {
    if (this.runningUploads >= UPLOAD_SLOTS) {
      await new Promise<void>((resolve) => this.waitingUploads.push(resolve));
    } else {
      this.runningUploads += 1;
    }
    try {
      for (let attempt = 0; ; attempt += 1) {
        try {
          return await send();
        } catch (error: unknown) {
          const wait = RATE_LIMIT_WAITS_MS[attempt];
          if (!(isAPIError(error) && error.statusCode === 429) || wait === undefined) throw error;
          await sleep(wait);
        }
      }
    } finally {
      // A waiting upload takes the slot over directly, so the count never drops and rises again between them.
      const next = this.waitingUploads.shift();
      if (next !== undefined) next();
      else this.runningUploads -= 1;
    }
  }

  async listAttachments(nodeId: string): Promise<AttachmentRecord[]> {
    this.requireSession('Must be authenticated to list attachments', 'listAttachments');
    validateNodeId(nodeId);
    try {
      return await this.deps.transport.get(`/nodes/${nodeId}/attachments`, attachmentListAnswer);
    } catch (error: unknown) {
      throw asApiFailure(error, 'Failed to list attachments', 'listAttachments');
    }
  }

  async getAttachment(nodeId: string, attachmentId: string): Promise<AttachmentRecord> {
    this.requireSession('Must be authenticated to get attachment', 'getAttachment');
    validateNodeId(nodeId);
    this.validateAttachmentId(attachmentId);
    try {
      return await this.deps.transport.get(
        `/nodes/${nodeId}/attachments/${attachmentId}`,
        attachmentAnswer((answer) => new QuillmarkAPIError('Attachment not found', 'getAttachment', 404, answer), true),
      );
    } catch (error: unknown) {
      throw asApiFailure(error, 'Failed to get attachment', 'getAttachment');
    }
  }

  async downloadAttachment(
    nodeId: string,
    attachmentId: string,
    onProgress?: PercentCallback,
    options: { signal?: AbortSignal } = {},
  ): Promise<Blob> {
    this.requireSession('Must be authenticated to download attachments', 'downloadAttachment');
    const record = await this.getAttachment(nodeId, attachmentId);
    return this.downloadDecryptedAttachmentBlob(nodeId, record, onProgress, options);
  }

  downloadAttachmentWithRecord(
    nodeId: string,
    record: AttachmentRecord,
    onProgress?: PercentCallback,
    options: { signal?: AbortSignal } = {},
  ): Promise<Blob> {
    return this.downloadDecryptedAttachmentBlob(nodeId, record, onProgress, options);
  }

  async updateAttachmentFilename(nodeId: string, attachmentId: string, filename: string): Promise<AttachmentRecord> {
    this.requireSession('Must be authenticated to update attachment filename', 'updateAttachmentFilename');
    validateNodeId(nodeId);
    this.validateAttachmentId(attachmentId);
    let key: Uint8Array | undefined;
    try {
      key = await this.keyCopy(nodeId);
      const sealed = await this.deps.crypto.encryptAESGCM(key, utf8(filename));
      const renamed = await this.deps.transport.patch(`/nodes/${nodeId}/attachments/${attachmentId}`, renameAnswer, {
        filenameEncrypted: bytesToHex(sealed.ciphertext),
        filenameIv: bytesToHex(sealed.iv),
      });
      return renamed.attachment;
    } catch (error: unknown) {
      throw asApiFailure(error, 'Failed to update attachment filename', 'updateAttachmentFilename');
    } finally {
      zeroOut(key);
    }
  }

  async deleteAttachment(nodeId: string, attachmentId: string): Promise<void> {
    this.requireSession('Must be authenticated to delete attachments', 'deleteAttachment');
    validateNodeId(nodeId);
    this.validateAttachmentId(attachmentId);
    try {
      await this.deps.transport.delete(`/nodes/${nodeId}/attachments/${attachmentId}`, ignoredAnswer);
    } catch (error: unknown) {
      throw asApiFailure(error, 'Failed to delete attachment', 'deleteAttachment');
    }
  }

  /** Copies attachments (the given ids, each once, or all) to another node; gives the new id of each old one. */
  async copyAttachmentsToNode(
    sourceNodeId: string,
    targetNodeId: string,
    attachmentIds?: readonly string[],
  ): Promise<Map<string, string>> {
    this.requireSession('Must be authenticated to copy attachments', 'copyAttachmentsToNode');
    validateNodeId(targetNodeId);
    const wanted = attachmentIds === undefined ? null : new Set(attachmentIds.map((id) => id.toLowerCase()));
    const copied = new Map<string, string>();
    for (const record of await this.listAttachments(sourceNodeId)) {
      const id = record.attachmentId.toLowerCase();
      if ((wanted !== null && !wanted.has(id)) || copied.has(record.attachmentId)) continue;
      const metadata = await this.decryptAttachmentMetadataAsync(record, sourceNodeId);
      const blob = await this.downloadDecryptedAttachmentBlob(sourceNodeId, record);
      const uploaded = await this.uploadAttachment(targetNodeId, {
        name: metadata.filename,
        type: metadata.mimeType,
        data: blob,
      });
      copied.set(record.attachmentId, uploaded.attachmentId);
    }
    return copied;
  }

  decryptAttachmentMetadata(record: AttachmentRecord, nodeKey: Uint8Array): Promise<AttachmentMetadata> {
    return openAttachmentMetadata(this.deps.crypto, record, nodeKey);
  }

  async decryptAttachmentMetadataAsync(record: AttachmentRecord, nodeId: string): Promise<AttachmentMetadata> {
    const complete = await this.completed(nodeId, record);
    const key = await this.keyCopy(nodeId);
    try {
      return await this.decryptAttachmentMetadata(complete, key);
    } finally {
      zeroOut(key);
    }
  }

  /** What a player needs to stream a version 2 attachment; null for any other record. */
  async getStreamingPlaybackInfo(nodeId: string, record: AttachmentRecord): Promise<StreamingPlaybackInfo | null> {
    this.requireSession('Must be authenticated to get node key', 'getKNode');
    validateNodeId(nodeId);
    const complete = await this.completed(nodeId, record);
    const chunkSize = complete.chunkSize;
    if (complete.encryptionVersion !== 2 || chunkSize === null || !(chunkSize > 0)) return null;
    const kNode = await this.keyCopy(nodeId);
    try {
      const metadata = await this.decryptAttachmentMetadata(complete, kNode);
      const baseIv = hexToBytes(complete.contentIv ?? '');
      if (baseIv.length !== IV_LENGTH)
        throw new QuillmarkCryptoError('baseIv must be 12 bytes', 'getStreamingPlaybackInfo');
      return {
        kNode,
        baseIv,
        chunkSize,
        plainSize: metadata.size,
        mimeType: metadata.mimeType === '' ? DEFAULT_MIME_TYPE : metadata.mimeType,
        totalChunks: chunkCount(metadata.size, chunkSize),
        attachmentId: complete.attachmentId,
        ciphertextUrl: this.deps.transport.resolveUrl(`/nodes/${nodeId}/attachments/${complete.attachmentId}/download`),
      };
    } catch (error: unknown) {
      zeroOut(kNode);
      throw error;
    }
  }

  /** Downloads and opens one attachment: a blob of the plain file, typed with its MIME type. */
  async downloadDecryptedAttachmentBlob(
    nodeId: string,
    record: AttachmentRecord,
    onProgress?: PercentCallback,
    options: { signal?: AbortSignal } = {},
  ): Promise<Blob> {
    this.requireSession('Must be authenticated to download attachments', 'downloadAttachment');
    validateNodeId(nodeId);
    let key: Uint8Array | undefined;
    try {
      const complete = await this.completed(nodeId, record);
      this.validateAttachmentId(complete.attachmentId);
      key = await this.keyCopy(nodeId);
      const metadata = await this.decryptAttachmentMetadata(complete, key);
      return await downloadPlainFile(
        this.deps,
        `/nodes/${nodeId}/attachments/${complete.attachmentId}/download`,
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

  private requireSession(message: string, code: string): void {
    if (!this.deps.session.isAuthenticated()) throw new QuillmarkAPIError(message, code, 401);
  }

  private validateAttachmentId(attachmentId: string): void {
    if (!isUuid(attachmentId)) throw new Error('attachmentId must be a UUID');
  }

  private async completed(nodeId: string, record: AttachmentRecord): Promise<AttachmentRecord> {
    return isDecryptable(record) ? record : this.getAttachment(nodeId, record.attachmentId);
  }

  /** The operation's own copy, so that a lock wiping the cache mid-way leaves it intact. */
  private async keyCopy(nodeId: string): Promise<Uint8Array> {
    return (await this.nodeKey(nodeId)).slice();
  }

  private nodeKey(nodeId: string): Promise<Uint8Array> {
    const cached = this.nodeKeys.get(nodeId);
    if (cached !== undefined) return cached;
    const fetch = this.fetchNodeKey(nodeId);
    this.nodeKeys.set(nodeId, fetch);
    fetch.catch(() => {
      if (this.nodeKeys.get(nodeId) === fetch) this.nodeKeys.delete(nodeId);
    });
    return fetch;
  }

  private async fetchNodeKey(nodeId: string): Promise<Uint8Array> {
    const { transport, session, crypto } = this.deps;
    const node = await transport.get(`/nodes/${nodeId}`, nodeKeyAnswer);
    const userId = session.getUserId();
    const privateKey = session.getPrivateKey();
    const publicKey = session.getPublicKey();
    if (userId === null || privateKey === null || publicKey === null) {
      throw new QuillmarkCryptoError('Key pair not available in session', 'getKNode');
    }
    const own = node.ownerUserId.toLowerCase() === userId.toLowerCase() || node.share.shareId === undefined;
    const counterpart = own ? publicKey : await this.ownerPublicKey(node.ownerUserId);
    return crypto.unwrapNodeKey(wrapOf(node), privateKey, counterpart);
  }

  /** Fetched again for every node: a cached key of an owner who changed keys would unwrap nothing. */
  private async ownerPublicKey(ownerUserId: string): Promise<Uint8Array> {
    const answer = await this.deps.transport.get(
      `/users/${encodeURIComponent(ownerUserId)}/public-key`,
      publicKeyAnswer,
    );
    const key = hexToBytes(answer.publicKey);
    if (key.length !== PUBLIC_KEY_LENGTH) throw new QuillmarkCryptoError('Invalid owner public key', 'getKNode');
    return key;
  }
}
