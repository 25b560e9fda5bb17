// The chunked attachment format (encryption version 2): the plain file cut into chunks that are sealed one by
// one with AES-256-GCM, each under its own IV and associated data, so that a reader can fetch and open any chunk
// alone. The stored object is the sealed chunks back to back: chunk i starts at i × (chunk size + 16).

import { utf8 } from '../transport/bytes';
import type { ClientCrypto } from '../crypto/client-crypto';
import { QuillmarkCryptoError } from '../transport/errors';

export const GCM_TAG_LENGTH = 16;
export const BASE_IV_LENGTH = 12;
/** Files of this many bytes and more are sealed in chunks. */
export const CHUNKED_THRESHOLD = 4_194_304;
export const CHUNK_AAD_PREFIX = 'QM-ATT-v2|';
const COUNTER_MODULUS = 2 ** 32;

function requireWholeNumber(value: number, name: string): void {
  if (!Number.isSafeInteger(value) || value < 0) throw new RangeError(`${name} must be a non-negative integer`);
}

function requireChunkSize(chunkSize: number): void {
  requireWholeNumber(chunkSize, 'chunkSize');
  if (chunkSize <= 0) throw new RangeError('chunkSize must be > 0');
}

function requireIndex(index: number): void {
  requireWholeNumber(index, 'index');
  if (index >= COUNTER_MODULUS) throw new RangeError('index must be < 2**32');
}

export function chunkCount(plainSize: number, chunkSize: number): number {
  requireWholeNumber(plainSize, 'plainSize');
  requireChunkSize(chunkSize);
  return Math.ceil(plainSize / chunkSize);
}

/** The stored object's length: every chunk carries its tag. */
export function sealedSize(plainSize: number, chunkSize: number): number {
  return plainSize + GCM_TAG_LENGTH * chunkCount(plainSize, chunkSize);
}

/** Plain bytes [start, end) of chunk `index`. */
export function chunkPlainRange(index: number, plainSize: number, chunkSize: number): { start: number; end: number } {
  requireIndex(index);
  requireWholeNumber(plainSize, 'plainSize');
  requireChunkSize(chunkSize);
  const start = index * chunkSize;
  if (plainSize > 0 && start >= plainSize) throw new RangeError('index out of range for plainSize');
  return { start, end: Math.min(start + chunkSize, plainSize) };
}

/** Stored bytes [start, end) of chunk `index`: what a reader asks for in its byte range. */
export function chunkCipherRange(index: number, plainSize: number, chunkSize: number): { start: number; end: number } {
  const plain = chunkPlainRange(index, plainSize, chunkSize);
  const start = index * (chunkSize + GCM_TAG_LENGTH);
  return { start, end: start + (plain.end - plain.start) + GCM_TAG_LENGTH };
}

/** The base IV with `index` added to its last four bytes (big-endian, modulo 2^32); the first eight stay. */
export function chunkIv(baseIv: Uint8Array, index: number): Uint8Array {
  if (baseIv.length !== BASE_IV_LENGTH) throw new RangeError('baseIv must be 12 bytes');
  requireIndex(index);
  const iv = baseIv.slice();
  const view = new DataView(iv.buffer, iv.byteOffset, iv.byteLength);
  view.setUint32(8, (view.getUint32(8, false) + index) % COUNTER_MODULUS, false);
  return iv;
}

export function chunkAad(attachmentId: string, index: number, totalChunks: number): Uint8Array {
  requireIndex(index);
  requireWholeNumber(totalChunks, 'totalChunks');
  return utf8(`${CHUNK_AAD_PREFIX}${attachmentId}|${index}|${totalChunks}`);
}

/** Seals a whole file as version 2 into one preallocated object; `onChunk` hears each finished chunk. */
export async function sealChunked(
  crypto: ClientCrypto,
  key: Uint8Array,
  baseIv: Uint8Array,
  attachmentId: string,
  plain: Uint8Array,
  chunkSize: number,
  onChunk?: (done: number, total: number) => void,
): Promise<Uint8Array> {
  if (plain.length === 0) throw new QuillmarkCryptoError('Cannot encrypt empty file as chunked v2', 'sealChunked');
  const total = chunkCount(plain.length, chunkSize);
  const sealed = new Uint8Array(sealedSize(plain.length, chunkSize));
  for (let index = 0; index < total; index += 1) {
    const range = chunkPlainRange(index, plain.length, chunkSize);
    let chunk: Uint8Array;
    try {
      const result = await crypto.encryptAESGCM(
        key,
        plain.subarray(range.start, range.end),
        chunkIv(baseIv, index),
        chunkAad(attachmentId, index, total),
      );
      chunk = result.ciphertext;
    } catch (error: unknown) {
      throw new QuillmarkCryptoError(`Failed to encrypt attachment chunk ${index}`, 'sealChunked', {
        cause: error instanceof Error ? error.message : String(error),
      });
    }
    sealed.set(chunk, index * (chunkSize + GCM_TAG_LENGTH));
    onChunk?.(index + 1, total);
  }
  return sealed;
}

/** Opens one sealed chunk, as a reader that fetched only its byte range does. */
export async function openChunk(
  crypto: ClientCrypto,
  key: Uint8Array,
  baseIv: Uint8Array,
  attachmentId: string,
  index: number,
  totalChunks: number,
  sealedChunk: Uint8Array,
): Promise<Uint8Array> {
  try {
    return await crypto.decryptAESGCM(
      key,
      sealedChunk,
      chunkIv(baseIv, index),
      chunkAad(attachmentId, index, totalChunks),
    );
  } catch (error: unknown) {
    throw new QuillmarkCryptoError(`Failed to decrypt attachment chunk ${index}`, 'openChunk', {
      cause: error instanceof Error ? error.message : String(error),
    });
  }
}

/**
 * Chunks being opened at once. Each opening is two WebCrypto calls whose answers come back through the page's event
 * loop; while other downloads flood that loop, one chunk at a time waited there for each of them in turn (measured:
 * opening the last of eight 16 MiB files took as long as its download). A few in flight share the wait, and hold
 * only a few chunks' worth of extra plain bytes.
 */
const CHUNKS_IN_FLIGHT = 4;

/**
 * Opens a whole version 2 object; its length is checked before any chunk is opened. A failure names the first chunk
 * that did not open, and leaves no plain byte behind: what was opened is wiped.
 */
export async function openChunked(
  crypto: ClientCrypto,
  key: Uint8Array,
  baseIv: Uint8Array,
  attachmentId: string,
  sealed: Uint8Array,
  plainSize: number,
  chunkSize: number | null,
): Promise<Uint8Array> {
  if (chunkSize === null || chunkSize <= 0) {
    throw new QuillmarkCryptoError('v2 attachment missing chunk_size', 'openChunked');
  }
  const expected = sealedSize(plainSize, chunkSize);
  if (sealed.length !== expected) {
    throw new QuillmarkCryptoError(
      `Ciphertext size mismatch: got ${sealed.length}, expected ${expected}`,
      'openChunked',
    );
  }
  const total = chunkCount(plainSize, chunkSize);
  const plain = new Uint8Array(plainSize);
  const opening: Array<Promise<Uint8Array>> = [];
  const open = (index: number) => {
    const range = chunkCipherRange(index, plainSize, chunkSize);
    const chunk = openChunk(crypto, key, baseIv, attachmentId, index, total, sealed.subarray(range.start, range.end));
    // Awaited below in order; until then a failure must not count as unhandled.
    chunk.catch(() => undefined);
    opening.push(chunk);
  };
  while (opening.length < Math.min(CHUNKS_IN_FLIGHT, total)) open(opening.length);
  let index = 0;
  try {
    for (; index < total; index += 1) {
      const opened = await opening[index]!;
      if (opening.length < total) open(opening.length);
      plain.set(opened, index * chunkSize);
      opened.fill(0);
    }
  } catch (error: unknown) {
    plain.fill(0);
    for (const later of opening.slice(index + 1))
      later.then(
        (opened) => opened.fill(0),
        () => undefined,
      );
    throw error;
  }
  return plain;
}
