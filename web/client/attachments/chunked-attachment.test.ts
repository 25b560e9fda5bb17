import { describe, expect, it, vi } from 'vitest';
import { ClientCrypto } from '../crypto/client-crypto';
import { resolveClientConfig } from '../config';
import {
  chunkAad,
  chunkCipherRange,
  chunkCount,
  chunkIv,
  chunkPlainRange,
  ChunkedOpener,
  openChunk,
  openChunked,
  sealChunked,
  sealedSize,
} from './chunked-attachment';
import { defaultAesGcm } from '../crypto/aes-gcm';
import { secureRandomBytes } from '../crypto/random';

const crypto = new ClientCrypto(resolveClientConfig(undefined), {
  randomBytes: secureRandomBytes,
  aesGcm: defaultAesGcm(),
});
const MiB2 = 2_097_152;
const ID = '3f0b2c4e-9a1d-4c8e-b7f6-0a1b2c3d4e5f';

describe('chunked attachment format', () => {
  it.each([
    { name: 'an empty file', plain: 0, chunks: 0, sealed: 0 },
    { name: 'one byte under 4 MiB', plain: 4_194_303, chunks: 2, sealed: 4_194_303 + 32 },
    { name: 'exactly 4 MiB', plain: 4_194_304, chunks: 2, sealed: 4_194_336 },
    { name: '5,000,000 bytes', plain: 5_000_000, chunks: 3, sealed: 5_000_048 },
  ])('counts chunks and stored bytes of $name', ({ plain, chunks, sealed }) => {
    expect(chunkCount(plain, MiB2)).toBe(chunks);
    expect(sealedSize(plain, MiB2)).toBe(sealed);
  });

  it('places the short last chunk of 5,000,000 bytes in plain and stored bytes', () => {
    expect(chunkPlainRange(2, 5_000_000, MiB2)).toEqual({ start: 4_194_304, end: 5_000_000 });
    expect(chunkCipherRange(2, 5_000_000, MiB2)).toEqual({ start: 2 * (MiB2 + 16), end: 5_000_048 });
    expect(5_000_000 - 4_194_304).toBe(805_696);
  });

  it('counts the IV up in its last four bytes only, wrapping past 0xFFFFFFFF', () => {
    const base = Uint8Array.from([1, 2, 3, 4, 5, 6, 7, 8, 0xff, 0xff, 0xff, 0xfe]);
    expect(Array.from(chunkIv(base, 1))).toEqual([1, 2, 3, 4, 5, 6, 7, 8, 0xff, 0xff, 0xff, 0xff]);
    expect(Array.from(chunkIv(base, 2))).toEqual([1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0, 0]);
    expect(Array.from(base.slice(8))).toEqual([0xff, 0xff, 0xff, 0xfe]);
  });

  it('binds each chunk to the attachment, its place and the count', () => {
    expect(new TextDecoder().decode(chunkAad(ID, 0, 3))).toBe(`QM-ATT-v2|${ID}|0|3`);
  });

  it.each([
    { name: 'a negative size', call: () => chunkCount(-1, MiB2), message: 'plainSize must be a non-negative integer' },
    {
      name: 'a fractional index',
      call: () => chunkPlainRange(1.5, 10, 4),
      message: 'index must be a non-negative integer',
    },
    { name: 'a zero chunk size', call: () => chunkCount(10, 0), message: 'chunkSize must be > 0' },
    { name: 'a short base IV', call: () => chunkIv(new Uint8Array(8), 0), message: 'baseIv must be 12 bytes' },
    { name: 'an index of 2^32', call: () => chunkIv(new Uint8Array(12), 2 ** 32), message: 'index must be < 2**32' },
    {
      name: 'a chunk past the end',
      call: () => chunkPlainRange(3, 10, 4),
      message: 'index out of range for plainSize',
    },
  ])('refuses $name with a range error', ({ call, message }) => {
    expect(call).toThrow(new RangeError(message));
  });

  it('seals chunk by chunk, opens whole or one chunk alone, and refuses a cut or reordered object', async () => {
    const key = secureRandomBytes(32);
    const baseIv = secureRandomBytes(12);
    const plain = secureRandomBytes(10_000);
    const chunkSize = 4096;
    const seen: number[] = [];
    const sealed = await sealChunked(crypto, key, baseIv, ID, plain, chunkSize, (done) => seen.push(done));
    expect(seen).toEqual([1, 2, 3]);
    expect(sealed.length).toBe(10_000 + 3 * 16);
    expect(await openChunked(crypto, key, baseIv, ID, sealed, plain.length, chunkSize)).toEqual(plain);

    const one = chunkCipherRange(1, plain.length, chunkSize);
    const alone = await openChunk(crypto, key, baseIv, ID, 1, 3, sealed.slice(one.start, one.end));
    expect(alone).toEqual(plain.slice(4096, 8192));

    await expect(openChunked(crypto, key, baseIv, ID, sealed.slice(0, -1), plain.length, chunkSize)).rejects.toThrow(
      'Ciphertext size mismatch: got 10047, expected 10048',
    );
    await expect(openChunked(crypto, key, baseIv, ID, sealed, plain.length, null)).rejects.toThrow(
      'v2 attachment missing chunk_size',
    );
    const swapped = sealed.slice();
    swapped.set(sealed.subarray(0, 4112), 4112);
    swapped.set(sealed.subarray(4112, 8224), 0);
    await expect(openChunked(crypto, key, baseIv, ID, swapped, plain.length, chunkSize)).rejects.toThrow(
      'Failed to decrypt attachment chunk 0',
    );
    await expect(sealChunked(crypto, key, baseIv, ID, new Uint8Array(), chunkSize)).rejects.toThrow(
      'Cannot encrypt empty file as chunked v2',
    );
  });

  describe('opening many chunks at once', () => {
    const chunkSize = 1024;
    const plain = secureRandomBytes(10 * chunkSize - 7);
    const key = secureRandomBytes(32);
    const baseIv = secureRandomBytes(12);

    /**
     * The client's crypto, keeping every plain chunk it hands out so a test can see it wiped. Each chunk's memory,
     * when given back, is noted with whether the chunk was wiped by then (and kept, so the wipe stays visible).
     */
    function watchedCrypto() {
      const handedOut: Uint8Array[] = [];
      const wipedWhenReleased: boolean[] = [];
      const calls = { started: 0, settled: 0 };
      const aesGcm = defaultAesGcm();
      const watched = new ClientCrypto(resolveClientConfig(undefined), {
        randomBytes: secureRandomBytes,
        aesGcm: {
          encrypt: (...args) => aesGcm.encrypt(...args),
          async decrypt(...args) {
            calls.started += 1;
            try {
              const opened = await aesGcm.decrypt(...args);
              handedOut.push(opened);
              Object.defineProperty(opened.buffer, 'transfer', {
                value: () => void wipedWhenReleased.push(opened.every((byte) => byte === 0)),
              });
              return opened;
            } finally {
              calls.settled += 1;
            }
          },
        },
      });
      return { watched, handedOut, wipedWhenReleased, calls };
    }

    it('opens ten chunks with a short last one byte for byte, giving back each wiped chunk', async () => {
      const sealed = await sealChunked(crypto, key, baseIv, ID, plain, chunkSize);
      const { watched, handedOut, wipedWhenReleased } = watchedCrypto();
      expect(await openChunked(watched, key, baseIv, ID, sealed, plain.length, chunkSize)).toEqual(plain);
      expect(handedOut).toHaveLength(10);
      expect(handedOut.every((chunk) => chunk.every((byte) => byte === 0))).toBe(true);
      expect(wipedWhenReleased).toEqual(Array<boolean>(10).fill(true));
    });

    /** What a test keeps of each opened chunk: a copy, as the chunk itself is wiped once kept. */
    const copyOf = (chunk: Uint8Array) => chunk.slice();

    /**
     * The sealed object cut at the given lengths (the rest in one last piece), handed to an opener piece by piece.
     * Each piece is on a buffer of its own, as a download hands them over, and is detached once the opener took it,
     * as a download frees it: a chunk opened from the piece itself would find it empty.
     */
    async function openInPieces(opener: ChunkedOpener<unknown>, sealed: Uint8Array, cuts: readonly number[]) {
      let at = 0;
      for (const length of [...cuts, sealed.length]) {
        const end = Math.min(sealed.length, at + length);
        const piece = sealed.slice(at, end);
        try {
          await opener.add(piece);
        } finally {
          structuredClone(piece.buffer, { transfer: [piece.buffer] });
        }
        at = end;
        if (at === sealed.length) break;
      }
    }

    it.each([
      { name: 'whole', cuts: [] },
      { name: 'in one-byte pieces around the first boundary', cuts: [1039, 1, 1, 1] },
      { name: 'in pieces smaller than a chunk', cuts: [700, 700, 700, 700, 700, 700, 700] },
      { name: 'in pieces of several chunks, cut inside a chunk', cuts: [3000, 4100, 1] },
      { name: 'in pieces of exactly one sealed chunk', cuts: [1040, 1040, 1040, 1040] },
    ])('opens the object handed over $name, byte for byte, and wipes every chunk on discard', async ({ cuts }) => {
      const sealed = await sealChunked(crypto, key, baseIv, ID, plain, chunkSize);
      const { watched, handedOut } = watchedCrypto();
      const opener = new ChunkedOpener(watched, key, baseIv, ID, plain.length, chunkSize, copyOf);
      await openInPieces(opener, sealed, cuts);
      const chunks = await opener.finish();
      const joined = new Uint8Array(plain.length);
      chunks.reduce((at, chunk) => (joined.set(chunk, at), at + chunk.length), 0);
      expect(joined).toEqual(plain);
      opener.discard();
      expect(handedOut).toHaveLength(10);
      expect(handedOut.every((chunk) => chunk.every((byte) => byte === 0))).toBe(true);
    });

    it.each([
      { name: 'a byte short', trim: -1, message: 'Ciphertext size mismatch: got 10392, expected 10393' },
      { name: 'a chunk short', trim: -1040, message: 'Ciphertext size mismatch: got 9353, expected 10393' },
      { name: 'a byte long', trim: 1, message: 'Ciphertext size mismatch: got 10394, expected 10393' },
    ])('refuses an object $name once it ended, and leaves no opened chunk unwiped', async ({ trim, message }) => {
      const sealed = await sealChunked(crypto, key, baseIv, ID, plain, chunkSize);
      const body = trim < 0 ? sealed.slice(0, trim) : Uint8Array.from([...sealed, 7]);
      const { watched, handedOut, calls } = watchedCrypto();
      const opener = new ChunkedOpener(watched, key, baseIv, ID, plain.length, chunkSize, copyOf);
      await openInPieces(opener, body, [999, 999, 999]);
      await expect(opener.finish()).rejects.toThrow(message);
      opener.discard();
      await vi.waitFor(() => expect(calls.settled).toBe(calls.started));
      // Nothing past the expected end is opened.
      expect(calls.started).toBeLessThanOrEqual(10);
      expect(handedOut.every((chunk) => chunk.every((byte) => byte === 0))).toBe(true);
    });

    it('fails the piece whose chunk does not open, and is of no use after a discard', async () => {
      const sealed = await sealChunked(crypto, key, baseIv, ID, plain, chunkSize);
      sealed[chunkCipherRange(2, plain.length, chunkSize).end - 1]! ^= 0x80; // the tag of chunk 2
      const { watched, handedOut, calls } = watchedCrypto();
      const opener = new ChunkedOpener(watched, key, baseIv, ID, plain.length, chunkSize, copyOf);
      // Pieces of one chunk each: at most four are opening when the fifth arrives, so chunk 2's failure shows by then.
      await expect(openInPieces(opener, sealed, Array<number>(9).fill(1040))).rejects.toThrow(
        'Failed to decrypt attachment chunk 2',
      );
      opener.discard();
      await vi.waitFor(() => expect(calls.settled).toBe(calls.started));
      expect(handedOut.every((chunk) => chunk.every((byte) => byte === 0))).toBe(true);
      await expect(opener.add(new Uint8Array(1))).rejects.toThrow('discarded');
      await expect(opener.finish()).rejects.toThrow('discarded');
    });

    it.each([0, 3, 9])('names chunk %i when it is damaged and leaves every opened chunk wiped', async (damaged) => {
      const sealed = await sealChunked(crypto, key, baseIv, ID, plain, chunkSize);
      sealed[chunkCipherRange(damaged, plain.length, chunkSize).start + 5]! ^= 1;
      const { watched, handedOut, calls } = watchedCrypto();
      await expect(openChunked(watched, key, baseIv, ID, sealed, plain.length, chunkSize)).rejects.toThrow(
        `Failed to decrypt attachment chunk ${damaged}`,
      );
      // Chunks still opening when the damaged one failed are wiped as they arrive.
      await vi.waitFor(() => expect(calls.settled).toBe(calls.started));
      expect(handedOut.length).toBeGreaterThanOrEqual(damaged);
      expect(handedOut.every((chunk) => chunk.every((byte) => byte === 0))).toBe(true);
    });
  });
});
