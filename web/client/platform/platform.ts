// What the service client needs from the host it runs on. The desktop builds this record over the HTTP bridge
// and the web view's own facilities; tests build it over Node.

import { gcm } from '@noble/ciphers/aes.js';
import type { Compression } from '../transport/gzip';

export type CredentialsMode = 'include' | 'omit';

export interface HttpInit {
  readonly method: string;
  readonly headers: Record<string, string>;
  readonly body?: string | Uint8Array<ArrayBuffer>;
  readonly credentials: CredentialsMode;
  readonly signal?: AbortSignal;
  readonly timeoutMs?: number;
  readonly responseType?: 'arraybuffer';
}

/** The part of a standard response the client reads. */
export interface HttpResponse {
  readonly ok: boolean;
  readonly status: number;
  readonly headers: { get(name: string): string | null };
  readonly body: ReadableStream<Uint8Array> | null;
  json(): Promise<unknown>;
  text(): Promise<string>;
  arrayBuffer(): Promise<ArrayBuffer>;
}

export type HttpFunction = (url: string, init: HttpInit) => Promise<HttpResponse>;

export interface UploadFile {
  readonly field: string;
  readonly data: Uint8Array | Blob;
  readonly filename: string;
}

export interface UploadSpec {
  readonly url: string;
  readonly headers: Record<string, string>;
  readonly fields: Readonly<Record<string, string>>;
  readonly file: UploadFile;
  readonly withCredentials: boolean;
  readonly onProgress?: (loaded: number, total: number) => void;
  readonly timeoutMs?: number;
}

export type UploadFunction = (spec: UploadSpec) => Promise<{ status: number; body: string }>;

/** AES-256-GCM with a 12-byte IV; the 16-byte tag follows the ciphertext. */
export interface AesGcm {
  encrypt(key: Uint8Array, iv: Uint8Array, plaintext: Uint8Array, aad?: Uint8Array): Promise<Uint8Array>;
  decrypt(key: Uint8Array, iv: Uint8Array, ciphertext: Uint8Array, aad?: Uint8Array): Promise<Uint8Array>;
}

export interface ResumePayload {
  readonly userId: string;
  readonly kMaster: Uint8Array;
  readonly kAuth: Uint8Array;
  readonly privateKey: Uint8Array;
  readonly publicKey: Uint8Array;
}

export interface SessionResumeStore {
  /**
   * `stillCurrent` is asked after every wait: once it answers false (the session was locked, signed out or
   * replaced meanwhile) nothing is written for the payload.
   */
  save(payload: ResumePayload, minutes: number, stillCurrent?: () => boolean): Promise<void>;
  load(): Promise<ResumePayload | null>;
  clear(): Promise<void>;
  remainingMinutes(): Promise<number>;
}

export interface ClientPlatform {
  readonly http: HttpFunction;
  readonly upload?: UploadFunction;
  readonly credentialsMode: CredentialsMode;
  readonly getAccessToken?: () => Promise<string | null> | string | null;
  readonly clientIdentity?: () => Promise<string> | string;
  readonly compression?: Compression;
  readonly randomBytes: (length: number) => Uint8Array;
  readonly randomUUID: () => string;
  readonly aesGcm: AesGcm;
  readonly sessionResume?: SessionResumeStore;
  /** Milliseconds since the epoch; the host's clock unless a test sets its own. */
  readonly now?: () => number;
}

/** A copy over a plain ArrayBuffer when needed: the web APIs refuse views over shared buffers. */
export function plainBytes(bytes: Uint8Array): Uint8Array<ArrayBuffer> {
  return bytes.buffer instanceof ArrayBuffer ? (bytes as Uint8Array<ArrayBuffer>) : new Uint8Array(bytes);
}

export function secureRandomBytes(length: number): Uint8Array {
  const bytes = new Uint8Array(length);
  // getRandomValues fills at most 65536 bytes per call.
  for (let offset = 0; offset < length; offset += 65536) {
    globalThis.crypto.getRandomValues(bytes.subarray(offset, Math.min(length, offset + 65536)));
  }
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
  const subtle = globalThis.crypto?.subtle as SubtleCrypto | undefined;
  return subtle !== undefined ? webCryptoAesGcm(subtle) : scriptAesGcm;
}
