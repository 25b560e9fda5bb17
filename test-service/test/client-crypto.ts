// The client's side of the key hierarchy, written here for the tests only so that they can produce
// the proofs a real client sends. It is deliberately independent of the service's own code: the
// transcript is built again here, so a fault in the service's builder cannot hide itself.

import { argon2id } from '@noble/hashes/argon2.js';
import {
  createCipheriv,
  createHash,
  createHmac,
  createPrivateKey,
  createPublicKey,
  generateKeyPairSync,
  hkdfSync,
  randomBytes,
  sign,
  type KeyObject,
} from 'node:crypto';

export interface Argon2Params {
  readonly memory: number;
  readonly iterations: number;
  readonly parallelism: number;
}

export const passwordSigningLabel = 'Quillmark-Auth-Ed25519-v1';

export const operation = {
  login: 1,
  passwordChange: 2,
  registration: 4,
  accountDeletion: 8,
} as const;

export function deriveKey(password: string, salt: Uint8Array, label: string, params: Argon2Params): Buffer {
  return Buffer.from(
    argon2id(Buffer.from(password, 'utf8'), salt, {
      t: params.iterations,
      m: params.memory,
      p: params.parallelism,
      dkLen: 32,
      personalization: Buffer.from(label, 'utf8'),
    }),
  );
}

export interface SigningKeyPair {
  readonly privateKey: KeyObject;
  readonly publicKey: Buffer;
}

// DER prefix of an Ed25519 PKCS#8 private key (RFC 8410); the 32-byte seed follows.
const ed25519Pkcs8Prefix = Buffer.from('302e020100300506032b657004220420', 'hex');

function rawPublicKey(key: KeyObject): Buffer {
  const jwk = createPublicKey(key).export({ format: 'jwk' });
  return Buffer.from(jwk.x ?? '', 'base64url');
}

/** Seed = HKDF-SHA-512(kAuth, empty salt, label, 32 bytes). */
export function signingKeyPair(kAuth: Uint8Array, label = passwordSigningLabel): SigningKeyPair {
  const seed = Buffer.from(hkdfSync('sha512', kAuth, Buffer.alloc(0), Buffer.from(label, 'utf8'), 32));
  const privateKey = createPrivateKey({ key: Buffer.concat([ed25519Pkcs8Prefix, seed]), format: 'der', type: 'pkcs8' });
  return { privateKey, publicKey: rawPublicKey(privateKey) };
}

function lp(field: Uint8Array): Buffer {
  const length = Buffer.alloc(2);
  length.writeUInt16BE(field.length);
  return Buffer.concat([length, field]);
}

export function transcript(op: number, subject: Uint8Array, challenge: Uint8Array, context: Uint8Array): Buffer {
  return Buffer.concat([Buffer.from('QMAUTH1'), Buffer.from([op]), lp(subject), lp(challenge), lp(context)]);
}

export function userIdBytes(userId: string): Buffer {
  return Buffer.from(userId.replaceAll('-', ''), 'hex');
}

export function credentialContext(
  signingPublicKey: Uint8Array,
  salt: Uint8Array,
  privateKeyEncrypted: Uint8Array,
  iv: Uint8Array,
): Buffer {
  const digest = createHash('sha512').update(privateKeyEncrypted).update(iv).digest();
  return Buffer.concat([lp(signingPublicKey), lp(salt), lp(digest)]);
}

export function signTranscript(message: Uint8Array, key: SigningKeyPair): Buffer {
  return sign(null, message, key.privateKey);
}

export function hmacProof(kAuth: Uint8Array, nonce: Uint8Array): Buffer {
  return createHmac('sha256', kAuth).update(nonce).digest();
}

export function encryptAesGcm(key: Uint8Array, plaintext: Uint8Array): { ciphertext: Buffer; iv: Buffer } {
  const iv = randomBytes(12);
  const cipher = createCipheriv('aes-256-gcm', key, iv);
  const ciphertext = Buffer.concat([cipher.update(plaintext), cipher.final(), cipher.getAuthTag()]);
  return { ciphertext, iv };
}

export interface AccountKeyPair {
  readonly privateKey: Buffer;
  readonly publicKey: Buffer;
}

export function accountKeyPair(): AccountKeyPair {
  const { privateKey, publicKey } = generateKeyPairSync('x25519');
  return {
    privateKey: Buffer.from(privateKey.export({ format: 'jwk' }).d ?? '', 'base64url'),
    publicKey: Buffer.from(publicKey.export({ format: 'jwk' }).x ?? '', 'base64url'),
  };
}

export function hex(bytes: Uint8Array): string {
  return Buffer.from(bytes).toString('hex');
}
