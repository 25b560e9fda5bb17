// Secure randomness: bytes from the host's generator and version-4 ids made of them.

// getRandomValues fills at most 65,536 bytes per call.
const RANDOM_CHUNK_BYTES = 65_536;

export function secureRandomBytes(length: number): Uint8Array {
  const bytes = new Uint8Array(length);
  for (let offset = 0; offset < length; offset += RANDOM_CHUNK_BYTES)
    globalThis.crypto.getRandomValues(bytes.subarray(offset, Math.min(length, offset + RANDOM_CHUNK_BYTES)));
  return bytes;
}

/** A version-4 UUID from 16 random bytes, printed as 8-4-4-4-12 lower-case hex. */
export function randomUUIDv4(randomBytes: (length: number) => Uint8Array = secureRandomBytes): string {
  const bytes = randomBytes(16);
  bytes[6] = ((bytes[6] ?? 0) & 0x0f) | 0x40;
  bytes[8] = ((bytes[8] ?? 0) & 0x3f) | 0x80;
  const hex = Array.from(bytes, (byte) => byte.toString(16).padStart(2, '0')).join('');
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

/** The host's own version-4 id where it has one, else one made of secure random bytes. */
export function secureRandomUUID(): string {
  return typeof globalThis.crypto?.randomUUID === 'function' ? globalThis.crypto.randomUUID() : randomUUIDv4();
}
