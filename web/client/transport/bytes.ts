// Byte helpers shared by the transport and the key hierarchy: every byte value crosses the wire as lower-case
// hexadecimal text. Comparing and wiping secret bytes is the crypto folder's (crypto/secrets.ts).

const HEX_DIGITS = /^[0-9a-fA-F]*$/;

export function bytesToHex(bytes: Uint8Array): string {
  let text = '';
  for (const byte of bytes) text += byte.toString(16).padStart(2, '0');
  return text;
}

export function hexToBytes(hex: string): Uint8Array {
  const digits = hex.startsWith('0x') || hex.startsWith('0X') ? hex.slice(2) : hex;
  if (digits.length % 2 !== 0) throw new Error(`Hex string must have even length: ${hex}`);
  if (!HEX_DIGITS.test(digits)) throw new Error(`Invalid hex string: ${hex}`);
  const bytes = new Uint8Array(digits.length / 2);
  for (let i = 0; i < bytes.length; i += 1) bytes[i] = Number.parseInt(digits.slice(2 * i, 2 * i + 2), 16);
  return bytes;
}

/** True for even-length hexadecimal text that is not empty. */
export function isHexText(value: unknown): value is string {
  return typeof value === 'string' && value.length > 0 && value.length % 2 === 0 && HEX_DIGITS.test(value);
}

export function utf8(text: string): Uint8Array {
  return new TextEncoder().encode(text);
}

export function concatBytes(...parts: readonly Uint8Array[]): Uint8Array {
  const total = parts.reduce((sum, part) => sum + part.length, 0);
  const joined = new Uint8Array(total);
  let offset = 0;
  for (const part of parts) {
    joined.set(part, offset);
    offset += part.length;
  }
  return joined;
}

/**
 * Gives a buffer's memory back now instead of at the next collection, leaving the buffer detached (length 0). In the
 * web view a megabyte buffer left to the collector has the next one of its size fault in fresh pages from the kernel
 * (128 buffers of 1 MiB: up to 33,000 page faults and 190 ms); given back at once, the next one reuses its memory
 * (no faults, 10 to 17 ms). Only for a buffer that nothing else reads. Nothing happens where the engine cannot
 * transfer buffers.
 */
export function releaseBuffer(buffer: ArrayBufferLike): void {
  // Told by its tag, not `instanceof`: a buffer made by the platform may come from another realm (a test's).
  const isPlain = Object.prototype.toString.call(buffer) === '[object ArrayBuffer]';
  const transfer: unknown = (buffer as { transfer?: unknown }).transfer;
  if (isPlain && buffer.byteLength > 0 && typeof transfer === 'function') transfer.call(buffer, 0);
}
