/// <reference types="node" />
// Bytes for the tests of files: a pattern that cannot be mistaken for other bytes, and a fast comparison.

/** A counter pattern starting at `seed`. */
export function patterned(size: number, seed: number): Uint8Array {
  const bytes = new Uint8Array(size);
  for (let i = 0; i < size; i += 1) bytes[i] = (i * 31 + seed) & 0xff;
  return bytes;
}

/** Compared natively: a deep equality of megabytes element by element takes the test runner minutes. */
export function sameBytes(actual: Uint8Array, expected: Uint8Array): boolean {
  return Buffer.from(actual.buffer, actual.byteOffset, actual.length).equals(expected);
}
