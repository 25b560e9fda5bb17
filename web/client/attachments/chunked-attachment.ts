// The chunked attachment format (encryption version 2): the plain file cut into chunks that are sealed one by
// one with AES-256-GCM, each under its own IV and associated data, so that a reader can fetch and open any chunk
// alone. The stored object is the sealed chunks back to back: chunk i starts at i × (chunk size + 16).

import { releaseBuffer, utf8 } from '../transport/bytes';
import { zeroOut } from '../crypto/secrets';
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

/** Wipes an opened chunk and gives its memory back; only a chunk that is its whole buffer, which it shares with none. */
function wipeAndRelease(chunk: Uint8Array): void {
  zeroOut(chunk);
  if (chunk.byteOffset === 0 && chunk.byteLength === chunk.buffer.byteLength) releaseBuffer(chunk.buffer);
}

/**
 * Opens a version 2 object while it arrives: each chunk is opened as soon as its sealed bytes are in, a few at a
 * time, and handed to `keep` in order. `keep` copies what it needs (a blob, a place in a whole file): once it returns,
 * the plain chunk is wiped and its memory given back at once, for the next chunk's opening to reuse. In the web view
 * memory left to the collector is faulted in afresh by the kernel for every chunk, which cost more than the
 * decryption (eight 16 MiB downloads at once: about half of the main thread's time). Neither the whole sealed object
 * nor the whole plain file is ever held in one buffer.
 *
 * `add` copies the piece's bytes before it settles and keeps no reference to the piece, so the caller may free it:
 * each chunk is gathered in a buffer of a sealed chunk's length, used again once that chunk's opening settled.
 *
 * `discard` wipes every chunk opened and not yet kept, also those still opening: the caller calls it when done or
 * when anything failed.
 */
export class ChunkedOpener<T> {
  private readonly crypto: ClientCrypto;
  private readonly key: Uint8Array;
  private readonly baseIv: Uint8Array;
  private readonly attachmentId: string;
  private readonly plainSize: number;
  private readonly chunkSize: number;
  private readonly keep: (plainChunk: Uint8Array) => T;
  private readonly total: number;
  private readonly expected: number;
  private received = 0;
  /** The chunk being gathered: its bytes so far, at the start of a buffer of a full sealed chunk's length. */
  private gathering: { buffer: Uint8Array; filled: number } | null = null;
  /** Full-length gathering buffers whose chunk's opening settled. */
  private readonly spareBuffers: Uint8Array[] = [];
  private readonly opening: Array<Promise<Uint8Array>> = [];
  private readonly kept: T[] = [];
  private discarded = false;

  constructor(
    crypto: ClientCrypto,
    key: Uint8Array,
    baseIv: Uint8Array,
    attachmentId: string,
    plainSize: number,
    chunkSize: number | null,
    keep: (plainChunk: Uint8Array) => T,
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
    this.keep = keep;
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
      const gathering = (this.gathering ??= { buffer: this.spareBuffer(), filled: 0 });
      const taken = Math.min(chunkLength - gathering.filled, usable.length - at);
      gathering.buffer.set(usable.subarray(at, at + taken), gathering.filled);
      gathering.filled += taken;
      at += taken;
      if (gathering.filled === chunkLength) {
        this.gathering = null;
        this.open(index, gathering.buffer, chunkLength);
      }
      while (this.opening.length - this.kept.length >= CHUNKS_IN_FLIGHT) await this.keepNextOpened();
    }
  }

  /**
   * What `keep` made of each chunk in order, once the whole object arrived: an object of another length is refused,
   * and so is a chunk that does not open (named by its index).
   */
  async finish(): Promise<readonly T[]> {
    if (this.discarded) throw discardedError();
    if (this.received !== this.expected) throw sizeMismatch(this.received, this.expected);
    while (this.kept.length < this.total) await this.keepNextOpened();
    return this.kept;
  }

  /** Wipes every chunk opened and not kept, now or when its opening settles; gives the gathering buffers back. */
  discard(): void {
    this.discarded = true;
    for (const buffer of this.spareBuffers.splice(0)) releaseBuffer(buffer.buffer);
    for (const later of this.opening.slice(this.kept.length)) later.then(wipeAndRelease, () => undefined);
  }

  private spareBuffer(): Uint8Array {
    return this.spareBuffers.pop() ?? new Uint8Array(this.chunkSize + GCM_TAG_LENGTH);
  }

  private open(index: number, gatheredIn: Uint8Array, chunkLength: number): void {
    const sealedChunk = gatheredIn.subarray(0, chunkLength);
    const chunk = openChunk(this.crypto, this.key, this.baseIv, this.attachmentId, index, this.total, sealedChunk);
    // Awaited in order; until then a failure must not count as unhandled.
    chunk.catch(() => undefined);
    // The buffer is read until the opening settles; only then may it gather another chunk.
    const settled = () => {
      if (this.discarded) releaseBuffer(gatheredIn.buffer);
      else this.spareBuffers.push(gatheredIn);
    };
    chunk.then(settled, settled);
    this.opening.push(chunk);
  }

  private async keepNextOpened(): Promise<void> {
    const chunk = await this.opening[this.kept.length]!;
    try {
      if (this.discarded) throw discardedError();
      this.kept.push(this.keep(chunk));
    } finally {
      wipeAndRelease(chunk);
    }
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
  const plain = new Uint8Array(plainSize);
  let filled = 0;
  const opener = new ChunkedOpener(crypto, key, baseIv, attachmentId, plainSize, chunkSize, (chunk) => {
    plain.set(chunk, filled);
    filled += chunk.length;
  });
  const expected = sealedSize(plainSize, chunkSize!);
  if (sealed.length !== expected) throw sizeMismatch(sealed.length, expected);
  try {
    await opener.add(sealed);
    await opener.finish();
    return plain;
  } catch (error: unknown) {
    zeroOut(plain);
    throw error;
  } finally {
    opener.discard();
  }
}
