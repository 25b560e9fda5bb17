// AES-256-GCM for the whole front end: the host's WebCrypto where the page has it, else a script version.

import { gcm } from '@noble/ciphers/aes.js';

/** AES-256-GCM with a 12-byte IV; the 16-byte tag follows the ciphertext. */
export interface AesGcm {
  encrypt(key: Uint8Array, iv: Uint8Array, plaintext: Uint8Array, aad?: Uint8Array): Promise<Uint8Array>;
  decrypt(key: Uint8Array, iv: Uint8Array, ciphertext: Uint8Array, aad?: Uint8Array): Promise<Uint8Array>;
}

/** A copy over a plain ArrayBuffer when needed: the web APIs refuse views over shared buffers. */
export function plainBytes(bytes: Uint8Array): Uint8Array<ArrayBuffer> {
  // The check narrows the buffer, not the view's type parameter, so the view is cast after it.
  return bytes.buffer instanceof ArrayBuffer ? (bytes as Uint8Array<ArrayBuffer>) : new Uint8Array(bytes);
}

const GCM_TAG_BITS = 128;

/** AES-GCM in the host's WebCrypto: native speed, and the key never becomes extractable. */
export function webCryptoAesGcm(subtle: SubtleCrypto): AesGcm {
  const importKey = (key: Uint8Array, usage: KeyUsage) =>
    subtle.importKey('raw', plainBytes(key), { name: 'AES-GCM' }, false, [usage]);
  const params = (iv: Uint8Array, aad: Uint8Array | undefined): AesGcmParams => ({
    name: 'AES-GCM',
    iv: plainBytes(iv),
    tagLength: GCM_TAG_BITS,
    ...(aad !== undefined ? { additionalData: plainBytes(aad) } : {}),
  });
  return {
    async encrypt(key, iv, plaintext, aad) {
      const cryptoKey = await importKey(key, 'encrypt');
      return new Uint8Array(await subtle.encrypt(params(iv, aad), cryptoKey, plainBytes(plaintext)));
    },
    async decrypt(key, iv, ciphertext, aad) {
      const cryptoKey = await importKey(key, 'decrypt');
      return new Uint8Array(await subtle.decrypt(params(iv, aad), cryptoKey, plainBytes(ciphertext)));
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

export function defaultAesGcm(): AesGcm {
  const subtle: SubtleCrypto | undefined = globalThis.crypto?.subtle;
  return subtle !== undefined ? webCryptoAesGcm(subtle) : scriptAesGcm;
}
