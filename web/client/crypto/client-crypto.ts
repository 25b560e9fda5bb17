// The key hierarchy. A password gives two Argon2id keys told apart by their associated data: kAuth, from which
// a deterministic Ed25519 key proves the user's identity, and kMaster, which wraps the account's X25519
// private key on the server. The service never sees the password or either key.

import { ed25519, x25519 } from '@noble/curves/ed25519.js';
import { hkdf } from '@noble/hashes/hkdf.js';
import { hmac } from '@noble/hashes/hmac.js';
import { sha256, sha512 } from '@noble/hashes/sha2.js';
import { argon2ParamsProblem, type Argon2Params, type QuillmarkClientConfig } from '../config';
import type { AesGcm } from './aes-gcm';
import { bytesToHex, hexToBytes, utf8 } from '../transport/bytes';
import { constantTimeEqual, zeroOut } from './secrets';
import { QuillmarkCryptoError } from '../transport/errors';
import { argon2idWithLabel } from './argon2';
import {
  deriveSharedSecret,
  unwrapNodeKey,
  unwrapNodeKeyWithSharedSecret,
  wrapNodeKey,
  type NodeKeyWrap,
} from './node-keys';
import {
  computePublicShareSecretVerifier,
  derivePublicShareKey,
  publicShareKeyMaterial,
  PUBLIC_SHARE_PWD_SALT_LENGTH,
  PUBLIC_SHARE_SECRET_LENGTH,
  unwrapWithKeyMaterial,
  wrapWithKeyMaterial,
  type LinkSecret,
} from './public-share-keys';
import {
  buildTranscript,
  credentialChangeContext,
  registrationContext,
  uuidBytes,
  verifierBackfillContext,
  type AuthTranscriptParts,
} from './transcript';

// Ed25519's table of base-point multiples is built on the first signing key made, inside the sign-in's task. The
// library's window of 6 bits made that task 133 ms long in the application on a loaded machine; a window of 4 builds
// a table of a third the size in about half the time, and each later multiplication (sign-in and credential changes
// only) costs about a fifth more.
const ED25519_BASE_WINDOW_BITS = 4;
ed25519.Point.BASE.precompute(ED25519_BASE_WINDOW_BITS);

export const AUTH_KEY_LABEL = 'Quillmark-Auth-Key';
export const MASTER_KEY_LABEL = 'Quillmark-Master-Key';
export const EXTRA_PROTECTION_LABEL = 'Quillmark-Extra-Protection';
export const PASSWORD_SIGNING_LABEL = 'Quillmark-Auth-Ed25519-v1';
export const PASSPHRASE_SIGNING_LABEL = 'Quillmark-OAuth-Passphrase-Ed25519-v1';
export const TREE_STATE_LABEL = 'Quillmark-TreeState-v1';

export { argon2idWithLabel };

export const SALT_LENGTH = 16;
export const IV_LENGTH = 12;
export const KEY_LENGTH = 32;

const EXTRA_PROTECTION_PARAMS: Argon2Params = { memory: 16, iterations: 1, parallelism: 1 };

export interface KeyPair {
  readonly privateKey: Uint8Array;
  readonly publicKey: Uint8Array;
}

export interface SealedBytes {
  readonly ciphertext: Uint8Array;
  readonly iv: Uint8Array;
}

/** A new account's keys, made once for a password or a web sign-in passphrase. */
export interface NewAccountKeys {
  readonly salt: Uint8Array;
  readonly kAuth: Uint8Array;
  readonly kMaster: Uint8Array;
  /** The account's X25519 key pair; the service keeps its private key only sealed under kMaster. */
  readonly account: KeyPair;
  readonly sealedPrivateKey: SealedBytes;
  /** The Ed25519 key pair that proves the secret; its public key is registered. */
  readonly signing: KeyPair;
  /** What the registration transcript binds of the account. */
  readonly context: Uint8Array;
}

/** The secret parts of new account keys, for wiping. */
export function accountKeySecrets(keys: NewAccountKeys): Uint8Array[] {
  return [keys.kAuth, keys.kMaster, keys.account.privateKey, keys.signing.privateKey];
}

export interface CryptoPlatform {
  readonly randomBytes: (length: number) => Uint8Array;
  readonly aesGcm: AesGcm;
}

function linkSecret(secret: Uint8Array, pwdKdfSalt?: Uint8Array, password?: string): LinkSecret {
  return {
    secret,
    ...(pwdKdfSalt !== undefined ? { pwdKdfSalt } : {}),
    ...(password !== undefined ? { password } : {}),
  };
}

function causeOf(error: unknown): { cause: string } {
  return { cause: error instanceof Error ? error.message : String(error) };
}

/** The password keys are derived only with parameters within the client's bounds; they come from the service. */
function requireBoundedParams(params: Argon2Params, operation: string): void {
  const problem = argon2ParamsProblem(params);
  if (problem !== null) {
    throw new QuillmarkCryptoError(`Refusing to derive keys: ${problem}`, operation, { ...params });
  }
}

async function wrapped<T>(operation: string, message: string, run: () => Promise<T> | T): Promise<T> {
  try {
    return await run();
  } catch (error: unknown) {
    throw new QuillmarkCryptoError(message, operation, causeOf(error));
  }
}

function wrappedSync<T>(operation: string, message: string, run: () => T): T {
  try {
    return run();
  } catch (error: unknown) {
    throw new QuillmarkCryptoError(message, operation, causeOf(error));
  }
}

function requireLength(bytes: Uint8Array, length: number, what: string): void {
  if (bytes.length !== length) throw new Error(`${what} must be ${length} bytes, got ${bytes.length}`);
}

async function blobBytes(data: Blob | Uint8Array): Promise<Uint8Array> {
  return data instanceof Uint8Array ? data : new Uint8Array(await data.arrayBuffer());
}

export class ClientCrypto {
  private config: QuillmarkClientConfig;
  private readonly platform: CryptoPlatform;

  constructor(config: QuillmarkClientConfig, platform: CryptoPlatform) {
    this.config = config;
    this.platform = platform;
  }

  /** The configuration after the server's key-derivation parameters arrived. */
  updateConfig(config: QuillmarkClientConfig): void {
    this.config = config;
  }

  /** The stronger parameters the service asks accounts to move to, when it names them. */
  rekeyParams(): Argon2Params | undefined {
    return this.config.crypto.argon2Rekey;
  }

  async deriveAuthKey(password: string, salt: Uint8Array): Promise<Uint8Array> {
    requireBoundedParams(this.config.crypto.argon2, 'deriveAuthKey');
    return wrapped('deriveAuthKey', 'Failed to derive authentication key', () =>
      this.deriveAuthKeyWithParams(password, salt, this.config.crypto.argon2),
    );
  }

  async deriveMasterKey(password: string, salt: Uint8Array): Promise<Uint8Array> {
    requireBoundedParams(this.config.crypto.argon2, 'deriveMasterKey');
    return wrapped('deriveMasterKey', 'Failed to derive master key', () =>
      this.deriveMasterKeyWithParams(password, salt, this.config.crypto.argon2),
    );
  }

  async deriveAuthKeyWithParams(password: string, salt: Uint8Array, params: Argon2Params): Promise<Uint8Array> {
    requireBoundedParams(params, 'deriveAuthKey');
    return argon2idWithLabel(password, salt, AUTH_KEY_LABEL, params);
  }

  async deriveMasterKeyWithParams(password: string, salt: Uint8Array, params: Argon2Params): Promise<Uint8Array> {
    requireBoundedParams(params, 'deriveMasterKey');
    return argon2idWithLabel(password, salt, MASTER_KEY_LABEL, params);
  }

  deriveExtraProtectionKey(secret: string, salt: Uint8Array): Promise<Uint8Array> {
    return wrapped('deriveExtraProtectionKey', 'Failed to derive extra protection key', () =>
      argon2idWithLabel(secret, salt, EXTRA_PROTECTION_LABEL, EXTRA_PROTECTION_PARAMS),
    );
  }

  async createExtraProtectionSaltAndVerifier(secret: string): Promise<{ saltHex: string; verifierHex: string }> {
    const salt = this.generateSalt();
    const key = await this.deriveExtraProtectionKey(secret, salt);
    const verifier = sha256(key);
    const result = { saltHex: bytesToHex(salt), verifierHex: bytesToHex(verifier) };
    zeroOut(key);
    zeroOut(salt);
    return result;
  }

  async verifyExtraProtectionVerifier(secret: string, saltHex: string, verifierHex: string): Promise<boolean> {
    const key = await this.deriveExtraProtectionKey(secret, hexToBytes(saltHex));
    const verifier = sha256(key);
    zeroOut(key);
    return constantTimeEqual(verifier, hexToBytes(verifierHex));
  }

  /**
   * Both keys of a new account from its secret, a fresh key pair sealed under kMaster, and the signing key whose
   * label tells a password from a web sign-in passphrase. What was made is wiped when a step fails.
   */
  async createAccountKeys(secret: string, username: string, signingLabel: string): Promise<NewAccountKeys> {
    const salt = this.generateSalt();
    const made: Uint8Array[] = [];
    try {
      const kAuth = await this.deriveAuthKey(secret, salt);
      made.push(kAuth);
      const kMaster = await this.deriveMasterKey(secret, salt);
      made.push(kMaster);
      const account = this.generateKeyPair();
      made.push(account.privateKey);
      const sealedPrivateKey = await this.encryptAESGCM(kMaster, account.privateKey);
      const signing = this.deriveAuthKeypair(kAuth, signingLabel);
      made.push(signing.privateKey);
      const context = registrationContext(
        username,
        signing.publicKey,
        salt,
        sealedPrivateKey.ciphertext,
        sealedPrivateKey.iv,
      );
      return { salt, kAuth, kMaster, account, sealedPrivateKey, signing, context };
    } catch (error: unknown) {
      for (const bytes of made) zeroOut(bytes);
      throw error;
    }
  }

  generateKeyPair(): KeyPair {
    return wrappedSync('generateKeyPair', 'Failed to generate X25519 keypair', () => {
      const privateKey = this.platform.randomBytes(KEY_LENGTH);
      return { privateKey, publicKey: x25519.getPublicKey(privateKey) };
    });
  }

  getPublicKeyFromPrivateKey(privateKey: Uint8Array): Uint8Array {
    return wrappedSync('getPublicKeyFromPrivateKey', 'Failed to derive public key from private key', () =>
      x25519.getPublicKey(privateKey),
    );
  }

  async encryptAESGCM(key: Uint8Array, plaintext: Uint8Array, iv?: Uint8Array, aad?: Uint8Array): Promise<SealedBytes> {
    return this.passCryptoErrors('encryptAESGCM', 'Failed to encrypt with AES-GCM', async () => {
      requireLength(key, KEY_LENGTH, 'AES-256-GCM key');
      const nonce = iv ?? this.generateIV();
      requireLength(nonce, IV_LENGTH, 'AES-GCM IV');
      return { ciphertext: await this.platform.aesGcm.encrypt(key, nonce, plaintext, aad), iv: nonce };
    });
  }

  async decryptAESGCM(key: Uint8Array, ciphertext: Uint8Array, iv: Uint8Array, aad?: Uint8Array): Promise<Uint8Array> {
    return this.passCryptoErrors(
      'decryptAESGCM',
      'Failed to decrypt with AES-GCM',
      async () => {
        requireLength(key, KEY_LENGTH, 'AES-256-GCM key');
        requireLength(iv, IV_LENGTH, 'AES-GCM IV');
        return this.platform.aesGcm.decrypt(key, iv, ciphertext, aad);
      },
      { keyLength: key.length, ivLength: iv.length },
    );
  }

  async encryptFileStream(key: Uint8Array, data: Blob | Uint8Array, iv?: Uint8Array): Promise<Blob> {
    return wrapped('encryptFileStream', 'Failed to encrypt file stream', async () => {
      const sealed = await this.encryptAESGCM(key, await blobBytes(data), iv);
      return new Blob([new Uint8Array(sealed.ciphertext)]);
    });
  }

  async decryptFileStream(key: Uint8Array, data: Blob | Uint8Array, iv: Uint8Array): Promise<Blob> {
    return wrapped('decryptFileStream', 'Failed to decrypt file stream', async () => {
      const plaintext = await this.decryptAESGCM(key, await blobBytes(data), iv);
      return new Blob([new Uint8Array(plaintext)]);
    });
  }

  computeHMAC(key: Uint8Array, data: Uint8Array): Uint8Array {
    return wrappedSync('computeHMAC', 'Failed to compute HMAC', () => hmac(sha256, key, data));
  }

  /** Ed25519 seed = HKDF-SHA-512(kAuth, empty salt, label, 32 bytes). */
  deriveAuthKeypair(kAuth: Uint8Array, label: string = PASSWORD_SIGNING_LABEL): KeyPair {
    return wrappedSync('deriveAuthKeypair', 'Failed to derive auth keypair', () => {
      const seed = hkdf(sha512, kAuth, new Uint8Array(0), utf8(label), KEY_LENGTH);
      return { privateKey: seed, publicKey: ed25519.getPublicKey(seed) };
    });
  }

  buildAuthTranscript(parts: AuthTranscriptParts): Uint8Array {
    return wrappedSync('buildAuthTranscript', 'Failed to build auth transcript', () => buildTranscript(parts));
  }

  buildCredentialChangeContext(
    signingPublicKey: Uint8Array,
    salt: Uint8Array,
    encryptedPrivateKey: Uint8Array,
    privateKeyIv: Uint8Array,
  ): Uint8Array {
    return credentialChangeContext(signingPublicKey, salt, encryptedPrivateKey, privateKeyIv);
  }

  buildRegistrationContext(
    username: string,
    signingPublicKey: Uint8Array,
    salt: Uint8Array,
    encryptedPrivateKey: Uint8Array,
    privateKeyIv: Uint8Array,
  ): Uint8Array {
    return registrationContext(username, signingPublicKey, salt, encryptedPrivateKey, privateKeyIv);
  }

  buildVerifierBackfillContext(passphrasePublicKey: Uint8Array): Uint8Array {
    return verifierBackfillContext(passphrasePublicKey);
  }

  signAuthTranscript(transcript: Uint8Array, privateKey: Uint8Array): Uint8Array {
    return wrappedSync('signAuthTranscript', 'Failed to sign auth transcript', () =>
      ed25519.sign(transcript, privateKey),
    );
  }

  uuidToBytes(uuid: string): Uint8Array {
    return wrappedSync('uuidToBytes', 'Invalid UUID', () => uuidBytes(uuid));
  }

  deriveTreeStateKey(kMaster: Uint8Array, salt: Uint8Array): Uint8Array {
    return hkdf(sha512, kMaster, salt, utf8(TREE_STATE_LABEL), KEY_LENGTH);
  }

  generateSalt(length: number = SALT_LENGTH): Uint8Array {
    return this.platform.randomBytes(length);
  }

  generateIV(): Uint8Array {
    return this.platform.randomBytes(IV_LENGTH);
  }

  generateNodeKey(): Uint8Array {
    return this.platform.randomBytes(KEY_LENGTH);
  }

  deriveSharedSecret(privateKey: Uint8Array, publicKey: Uint8Array): Uint8Array {
    return deriveSharedSecret(privateKey, publicKey);
  }

  wrapNodeKey(nodeKey: Uint8Array, privateKey: Uint8Array, counterpartPublicKey: Uint8Array): Promise<NodeKeyWrap> {
    return wrapNodeKey(this.platform, nodeKey, privateKey, counterpartPublicKey);
  }

  unwrapNodeKey(wrapped: NodeKeyWrap, privateKey: Uint8Array, counterpartPublicKey: Uint8Array): Promise<Uint8Array> {
    return unwrapNodeKey(this.platform, wrapped, privateKey, counterpartPublicKey);
  }

  unwrapNodeKeyWithSharedSecret(wrapped: NodeKeyWrap, sharedSecret: Uint8Array): Promise<Uint8Array> {
    return unwrapNodeKeyWithSharedSecret(this.platform, wrapped, sharedSecret);
  }

  generatePublicShareSecret(): Uint8Array {
    return this.platform.randomBytes(PUBLIC_SHARE_SECRET_LENGTH);
  }

  generatePublicSharePwdSalt(): Uint8Array {
    return this.platform.randomBytes(PUBLIC_SHARE_PWD_SALT_LENGTH);
  }

  computePublicShareSecretVerifier(secret: Uint8Array): Uint8Array {
    return computePublicShareSecretVerifier(secret);
  }

  derivePublicShareKey(
    secret: Uint8Array,
    wrapSalt: Uint8Array,
    pwdKdfSalt?: Uint8Array,
    password?: string,
  ): Promise<Uint8Array> {
    return derivePublicShareKey(linkSecret(secret, pwdKdfSalt, password), wrapSalt);
  }

  /** The key material of a link, derived once for many nodes; the caller wipes it. */
  publicShareKeyMaterial(secret: Uint8Array, pwdKdfSalt?: Uint8Array, password?: string): Promise<Uint8Array> {
    return publicShareKeyMaterial(linkSecret(secret, pwdKdfSalt, password));
  }

  async wrapNodeKeyForPublicShare(
    nodeKey: Uint8Array,
    secret: Uint8Array,
    pwdKdfSalt?: Uint8Array,
    password?: string,
  ): Promise<NodeKeyWrap> {
    const material = await this.publicShareKeyMaterial(secret, pwdKdfSalt, password);
    try {
      return await wrapWithKeyMaterial(this.platform, nodeKey, material);
    } finally {
      zeroOut(material);
    }
  }

  async unwrapNodeKeyForPublicShare(
    wrapped: NodeKeyWrap,
    secret: Uint8Array,
    pwdKdfSalt?: Uint8Array,
    password?: string,
  ): Promise<Uint8Array> {
    const material = await this.publicShareKeyMaterial(secret, pwdKdfSalt, password);
    try {
      return await unwrapWithKeyMaterial(this.platform, wrapped, material);
    } finally {
      zeroOut(material);
    }
  }

  wrapNodeKeyWithLinkMaterial(nodeKey: Uint8Array, keyMaterial: Uint8Array): Promise<NodeKeyWrap> {
    return wrapWithKeyMaterial(this.platform, nodeKey, keyMaterial);
  }

  unwrapNodeKeyWithLinkMaterial(wrapped: NodeKeyWrap, keyMaterial: Uint8Array): Promise<Uint8Array> {
    return unwrapWithKeyMaterial(this.platform, wrapped, keyMaterial);
  }

  bytesToHex(bytes: Uint8Array): string {
    return bytesToHex(bytes);
  }

  hexToBytes(hex: string): Uint8Array {
    return hexToBytes(hex);
  }

  zeroOut(bytes: Uint8Array | null | undefined): void {
    zeroOut(bytes);
  }

  constantTimeEqual(a: Uint8Array, b: Uint8Array): boolean {
    return constantTimeEqual(a, b);
  }

  /** Wraps failures, but a crypto error raised inside keeps its own text and operation. */
  private async passCryptoErrors<T>(
    operation: string,
    message: string,
    run: () => Promise<T>,
    details?: unknown,
  ): Promise<T> {
    try {
      return await run();
    } catch (error: unknown) {
      if (error instanceof QuillmarkCryptoError) throw error;
      throw new QuillmarkCryptoError(message, operation, details ?? causeOf(error));
    }
  }
}
