// Node-key wrapping. Every node has its own random key; it is stored wrapped under a key agreed over X25519
// between the owner's key pair and the reader's (the owner's own copy pairs the owner's key with itself), with a
// fresh salt per copy so that two copies for the same pair of users never share a wrapping key.

import { x25519 } from '@noble/curves/ed25519.js';
import { hkdf } from '@noble/hashes/hkdf.js';
import { sha512 } from '@noble/hashes/sha2.js';
import type { AesGcm } from './aes-gcm';
import { utf8 } from '../transport/bytes';
import { zeroOut } from './secrets';
import { QuillmarkCryptoError } from '../transport/errors';

export const NODE_KEY_WRAP_INFO = 'quillmark-node-key-wrap-v1';
export const NODE_KEY_LENGTH = 32;
export const WRAP_SALT_LENGTH = 32;
const IV_LENGTH = 12;
const WRAPPED_KEY_LENGTH = NODE_KEY_LENGTH + 16;

export interface NodeKeyWrap {
  readonly encryptedNodeKey: Uint8Array;
  readonly nodeKeyIv: Uint8Array;
  readonly wrapSalt: Uint8Array;
}

export interface NodeKeyPlatform {
  readonly randomBytes: (length: number) => Uint8Array;
  readonly aesGcm: AesGcm;
}

function requireLength(bytes: Uint8Array, length: number, what: string): void {
  if (bytes.length !== length) throw new Error(`${what} must be ${length} bytes, got ${bytes.length}`);
}

function causeOf(error: unknown): { cause: string } {
  return { cause: error instanceof Error ? error.message : String(error) };
}

/** X25519 alone, so that one secret can unwrap many nodes of the same owner. */
export function deriveSharedSecret(privateKey: Uint8Array, publicKey: Uint8Array): Uint8Array {
  try {
    requireLength(privateKey, 32, 'X25519 private key');
    requireLength(publicKey, 32, 'X25519 public key');
    return x25519.getSharedSecret(privateKey, publicKey);
  } catch (error: unknown) {
    throw new QuillmarkCryptoError('Failed to derive shared secret', 'deriveSharedSecret', causeOf(error));
  }
}

function wrappingKey(sharedSecret: Uint8Array, wrapSalt: Uint8Array): Uint8Array {
  return hkdf(sha512, sharedSecret, wrapSalt, utf8(NODE_KEY_WRAP_INFO), NODE_KEY_LENGTH);
}

export async function wrapNodeKey(
  platform: NodeKeyPlatform,
  nodeKey: Uint8Array,
  privateKey: Uint8Array,
  counterpartPublicKey: Uint8Array,
): Promise<NodeKeyWrap> {
  let sharedSecret: Uint8Array | undefined;
  let key: Uint8Array | undefined;
  try {
    requireLength(nodeKey, NODE_KEY_LENGTH, 'Node key');
    sharedSecret = deriveSharedSecret(privateKey, counterpartPublicKey);
    const wrapSalt = platform.randomBytes(WRAP_SALT_LENGTH);
    const nodeKeyIv = platform.randomBytes(IV_LENGTH);
    key = wrappingKey(sharedSecret, wrapSalt);
    const encryptedNodeKey = await platform.aesGcm.encrypt(key, nodeKeyIv, nodeKey);
    return { encryptedNodeKey, nodeKeyIv, wrapSalt };
  } catch (error: unknown) {
    throw new QuillmarkCryptoError('Failed to wrap node key', 'wrapNodeKey', causeOf(error));
  } finally {
    zeroOut(sharedSecret);
    zeroOut(key);
  }
}

export async function unwrapNodeKeyWithSharedSecret(
  platform: NodeKeyPlatform,
  wrapped: NodeKeyWrap,
  sharedSecret: Uint8Array,
): Promise<Uint8Array> {
  let key: Uint8Array | undefined;
  try {
    requireLength(wrapped.encryptedNodeKey, WRAPPED_KEY_LENGTH, 'Wrapped node key');
    requireLength(wrapped.nodeKeyIv, IV_LENGTH, 'Node key IV');
    requireLength(wrapped.wrapSalt, WRAP_SALT_LENGTH, 'Wrap salt');
    key = wrappingKey(sharedSecret, wrapped.wrapSalt);
    return await platform.aesGcm.decrypt(key, wrapped.nodeKeyIv, wrapped.encryptedNodeKey);
  } catch (error: unknown) {
    throw new QuillmarkCryptoError('Failed to unwrap node key', 'unwrapNodeKey', causeOf(error));
  } finally {
    zeroOut(key);
  }
}

export async function unwrapNodeKey(
  platform: NodeKeyPlatform,
  wrapped: NodeKeyWrap,
  privateKey: Uint8Array,
  counterpartPublicKey: Uint8Array,
): Promise<Uint8Array> {
  let sharedSecret: Uint8Array | undefined;
  try {
    sharedSecret = deriveSharedSecret(privateKey, counterpartPublicKey);
  } catch (error: unknown) {
    throw new QuillmarkCryptoError('Failed to unwrap node key', 'unwrapNodeKey', causeOf(error));
  }
  try {
    return await unwrapNodeKeyWithSharedSecret(platform, wrapped, sharedSecret);
  } finally {
    zeroOut(sharedSecret);
  }
}
