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

function sizeMismatch(got: number, expected: number): QuillmarkCryptoError {
  return new QuillmarkCryptoError(`Ciphertext size mismatch: got ${got}, expected ${expected}`, 'openChunked');
}

function discardedError(): QuillmarkCryptoError {
  return new QuillmarkCryptoError('The attachment was discarded while it was being opened', 'openChunked');
}

/**
 * Opens a version 2 object while it arrives: each chunk is opened as soon as its sealed bytes are in, a few at a
 * time, and the plain file comes out as its opened chunks in order. Neither the whole sealed object nor the whole
 * plain file is ever copied into one buffer: in the web view every copy into new memory costs about 5 ms a MiB,
 * more than the decryption. Pieces are the caller's to hand over (a chunk that lies within one piece is opened in
 * place); a chunk spread over pieces is gathered in a buffer that is used again once its opening settled.
 *
 * `discard` wipes every chunk opened, also those handed out by `finish` and those still opening: the caller calls
 * it when done with the chunks or when anything failed.
 */
export class ChunkedOpener {
  private readonly crypto: ClientCrypto;
  private readonly key: Uint8Array;
  private readonly baseIv: Uint8Array;
  private readonly attachmentId: string;
  private readonly plainSize: number;
  private readonly chunkSize: number;
  private readonly total: number;
  private readonly expected: number;
  private received = 0;
  /** The chunk being gathered: its bytes so far, in a buffer of the chunk's full length. */
  private gathering: { buffer: Uint8Array; filled: number } | null = null;
  private readonly spareBuffers: Uint8Array[] = [];
  private readonly opening: Array<Promise<Uint8Array>> = [];
  private readonly opened: Uint8Array[] = [];
  private discarded = false;

  constructor(
    crypto: ClientCrypto,
    key: Uint8Array,
    baseIv: Uint8Array,
    attachmentId: string,
    plainSize: number,
    chunkSize: number | null,
  ) {
    if (chunkSize === null || chunkSize <= 0) {
      throw new QuillmarkCryptoError('v2 attachment missing chunk_size', 'openChunked');
    }
    this.crypto = crypto;
    this.key = key;
    this.baseIv = baseIv;
    this.attachmentId = attachmentId;
    this.plainSize = plainSize;
    this.chunkSize = chunkSize;
    this.total = chunkCount(plainSize, chunkSize);
    this.expected = sealedSize(plainSize, chunkSize);
  }

  /** Takes the next piece of the sealed object; waits while the most chunks allowed are opening. */
  async add(piece: Uint8Array): Promise<void> {
    if (this.discarded) throw discardedError();
    const start = this.received;
    this.received += piece.length;
    // A longer object fails at the end with its whole length; nothing past the expected end is opened.
    const usable = piece.subarray(0, Math.max(0, Math.min(piece.length, this.expected - start)));
    let at = 0;
    while (at < usable.length) {
      const index = this.opening.length;
      const range = chunkCipherRange(index, this.plainSize, this.chunkSize);
      const chunkLength = range.end - range.start;
      if (this.gathering === null && usable.length - at >= chunkLength) {
        this.open(index, usable.subarray(at, at + chunkLength), null);
        at += chunkLength;
      } else {
        const gathering = (this.gathering ??= { buffer: this.bufferFor(chunkLength), filled: 0 });
        const taken = Math.min(chunkLength - gathering.filled, usable.length - at);
        gathering.buffer.set(usable.subarray(at, at + taken), gathering.filled);
        gathering.filled += taken;
        at += taken;
        if (gathering.filled === chunkLength) {
          this.gathering = null;
          this.open(index, gathering.buffer, gathering.buffer);
        }
      }
      while (this.opening.length - this.opened.length >= CHUNKS_IN_FLIGHT) await this.takeNextOpened();
    }
  }

  /**
   * The plain file as its opened chunks in order, once the whole object arrived: an object of another length is
   * refused, and so is a chunk that does not open (named by its index).
   */
  async finish(): Promise<readonly Uint8Array[]> {
    if (this.discarded) throw discardedError();
    if (this.received !== this.expected) throw sizeMismatch(this.received, this.expected);
    while (this.opened.length < this.total) await this.takeNextOpened();
    return this.opened;
  }

  /** Wipes every chunk opened, now or when its opening settles. */
  discard(): void {
    this.discarded = true;
    for (const chunk of this.opened) chunk.fill(0);
    for (const later of this.opening.slice(this.opened.length))
      later.then(
        (chunk) => chunk.fill(0),
        () => undefined,
      );
  }

  private bufferFor(chunkLength: number): Uint8Array {
    const full = this.chunkSize + GCM_TAG_LENGTH;
    const buffer = this.spareBuffers.pop() ?? new Uint8Array(full);
    return chunkLength === full ? buffer : buffer.subarray(0, chunkLength);
  }

  private open(index: number, sealedChunk: Uint8Array, gatheredIn: Uint8Array | null): void {
    const chunk = openChunk(this.crypto, this.key, this.baseIv, this.attachmentId, index, this.total, sealedChunk);
    // Awaited in order; until then a failure must not count as unhandled.
    chunk.catch(() => undefined);
    if (gatheredIn !== null) {
      const reuse = () => {
        // Only full-length buffers are worth keeping; the short last chunk's view is dropped.
        if (gatheredIn.length === this.chunkSize + GCM_TAG_LENGTH) this.spareBuffers.push(gatheredIn);
      };
      chunk.then(reuse, reuse);
    }
    this.opening.push(chunk);
  }

  private async takeNextOpened(): Promise<void> {
    const chunk = await this.opening[this.opened.length]!;
    if (this.discarded) {
      chunk.fill(0);
      throw discardedError();
    }
    this.opened.push(chunk);
  }
}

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
  const opener = new ChunkedOpener(crypto, key, baseIv, attachmentId, plainSize, chunkSize);
  const expected = sealedSize(plainSize, chunkSize!);
  if (sealed.length !== expected) throw sizeMismatch(sealed.length, expected);
  try {
    await opener.add(sealed);
    const chunks = await opener.finish();
    const plain = new Uint8Array(plainSize);
    chunks.reduce((at, chunk) => (plain.set(chunk, at), at + chunk.length), 0);
    return plain;
  } finally {
    opener.discard();
  }
}
