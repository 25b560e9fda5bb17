// AES-256-GCM for the whole front end: the host's WebCrypto where the page has it, else a script version.

import { gcm } from '@noble/ciphers/aes.js';

/** AES-256-GCM with a 12-byte IV; the 16-byte tag follows the ciphertext. */
export interface AesGcm {
  encrypt(key: Uint8Array, iv: Uint8Array, plaintext: Uint8Array, aad?: Uint8Array): Promise<Uint8Array>;
  decrypt(key: Uint8Array, iv: Uint8Array, ciphertext: Uint8Array, aad?: Uint8Array): Promise<Uint8Array>;
  /** Drops the keys kept for reuse, if any (at lock and sign-out: no key outlives its session). */
  forgetKeys?(): void;
}

/** A copy over a plain ArrayBuffer when needed: the web APIs refuse views over shared buffers. */
export function plainBytes(bytes: Uint8Array): Uint8Array<ArrayBuffer> {
  // The check narrows the buffer, not the view's type parameter, so the view is cast after it.
  return bytes.buffer instanceof ArrayBuffer ? (bytes as Uint8Array<ArrayBuffer>) : new Uint8Array(bytes);
}

const GCM_TAG_BITS = 128;

function sameBytes(a: Uint8Array, b: Uint8Array): boolean {
  if (a.length !== b.length) return false;
  let difference = 0;
  for (let index = 0; index < a.length; index += 1) difference |= (a[index] ?? 0) ^ (b[index] ?? 0);
  return difference === 0;
}

interface KeptKey {
  /** The raw key as it was imported; a caller that wiped or refilled its array gets a fresh import. */
  readonly raw: Uint8Array;
  readonly imported: Map<KeyUsage, Promise<CryptoKey>>;
}

/**
 * Imported keys kept for reuse by the array the caller holds the raw key in: a node's key opens its label and its
 * metadata, and importing it once for both saves a third of the imports of a large tree. The most recently used
 * few are kept; a copy of the raw key is kept beside each to tell whether the array still holds it, and is wiped
 * when the key is dropped.
 */
export class ImportedKeys {
  private readonly kept = new Map<Uint8Array, KeptKey>();
  private readonly capacity: number;
  private readonly importKey: (key: Uint8Array, usage: KeyUsage) => Promise<CryptoKey>;

  constructor(capacity: number, importKey: (key: Uint8Array, usage: KeyUsage) => Promise<CryptoKey>) {
    this.capacity = capacity;
    this.importKey = importKey;
  }

  get(key: Uint8Array, usage: KeyUsage): Promise<CryptoKey> {
    let entry = this.kept.get(key);
    if (entry !== undefined) {
      this.drop(key, entry);
      if (!sameBytes(entry.raw, key)) {
        entry.raw.fill(0);
        entry = undefined;
      }
    }
    if (entry === undefined) entry = { raw: key.slice(), imported: new Map() };
    // Put back last: the map's order is the order of use, oldest first.
    this.kept.set(key, entry);
    for (const [oldestKey, oldest] of this.kept) {
      if (this.kept.size <= this.capacity) break;
      this.wipe(oldestKey, oldest);
    }
    const found = entry.imported.get(usage);
    if (found !== undefined) return found;
    const imported = this.importKey(key, usage);
    entry.imported.set(usage, imported);
    const kept = entry;
    imported.catch(() => kept.imported.delete(usage));
    return imported;
  }

  clear(): void {
    for (const [key, entry] of this.kept) this.wipe(key, entry);
  }

  private drop(key: Uint8Array, entry: KeptKey): void {
    if (this.kept.get(key) === entry) this.kept.delete(key);
  }

  private wipe(key: Uint8Array, entry: KeptKey): void {
    this.drop(key, entry);
    entry.raw.fill(0);
  }
}

/** Keys kept for reuse by the page's client: a few hundred bytes, dropped at lock and sign-out. */
export const KEPT_KEYS = 64;

/**
 * AES-GCM in the host's WebCrypto: native speed, and the key never becomes extractable. With `keptKeys` the
 * imported keys are kept for reuse (see `ImportedKeys`) until `forgetKeys`.
 */
export function webCryptoAesGcm(subtle: SubtleCrypto, keptKeys = 0): AesGcm {
  const importKey = (key: Uint8Array, usage: KeyUsage) =>
    subtle.importKey('raw', plainBytes(key), { name: 'AES-GCM' }, false, [usage]);
  const kept = keptKeys > 0 ? new ImportedKeys(keptKeys, importKey) : null;
  const keyFor = (key: Uint8Array, usage: KeyUsage) => (kept !== null ? kept.get(key, usage) : importKey(key, usage));
  const params = (iv: Uint8Array, aad: Uint8Array | undefined): AesGcmParams => ({
    name: 'AES-GCM',
    iv: plainBytes(iv),
    tagLength: GCM_TAG_BITS,
    ...(aad !== undefined ? { additionalData: plainBytes(aad) } : {}),
  });
  return {
    async encrypt(key, iv, plaintext, aad) {
      const cryptoKey = await keyFor(key, 'encrypt');
      return new Uint8Array(await subtle.encrypt(params(iv, aad), cryptoKey, plainBytes(plaintext)));
    },
    async decrypt(key, iv, ciphertext, aad) {
      const cryptoKey = await keyFor(key, 'decrypt');
      return new Uint8Array(await subtle.decrypt(params(iv, aad), cryptoKey, plainBytes(ciphertext)));
    },
    forgetKeys() {
      kept?.clear();
    },
  };
}

/** Pure-JavaScript AES-GCM for hosts without WebCrypto (an insecure page context); much slower. */
export const scriptAesGcm: AesGcm = {
  async encrypt(key, iv, plaintext, aad) {
    return gcm(key, iv, aad).encrypt(plaintext);
  },
  async decrypt(key, iv, ciphertext, aad) {
    return gcm(key, iv, aad).decrypt(ciphertext);
  },
};

/** `keptKeys`: how many imported keys WebCrypto keeps for reuse (none by default). */
export function defaultAesGcm(keptKeys = 0): AesGcm {
  const subtle: SubtleCrypto | undefined = globalThis.crypto?.subtle;
  return subtle !== undefined ? webCryptoAesGcm(subtle, keptKeys) : scriptAesGcm;
}
