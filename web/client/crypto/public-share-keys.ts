// Keys of public links. A link's 32-byte secret travels only in the URL's fragment; with the optional link password
// it yields the input key material from which each node's own link key is drawn with that node's wrap salt. The
// service keeps a verifier of the secret, never the secret.

import { hkdf } from '@noble/hashes/hkdf.js';
import { sha256, sha512 } from '@noble/hashes/sha2.js';
import { bytesToHex, concatBytes, utf8 } from '../transport/bytes';
import { zeroOut } from './secrets';
import { QuillmarkCryptoError } from '../transport/errors';
import type { Argon2Params } from '../config';
import { argon2idWithLabel } from './argon2';
import type { NodeKeyPlatform, NodeKeyWrap } from './node-keys';

export const PUBLIC_SHARE_SECRET_PREFIX = 'qm.ps.v2|secret:';
export const PUBLIC_SHARE_VERIFIER_PREFIX = 'qm.ps.verifier.v2|';
export const PUBLIC_SHARE_PASSWORD_LABEL = 'Quillmark-Public-Share';
export const PUBLIC_SHARE_WRAP_INFO = 'quillmark-public-share-wrap-v2';
export const PUBLIC_SHARE_SECRET_LENGTH = 32;
export const PUBLIC_SHARE_PWD_SALT_LENGTH = 16;
export const PUBLIC_SHARE_PASSWORD_PARAMS: Argon2Params = { memory: 65536, iterations: 3, parallelism: 1 };

const KEY_LENGTH = 32;
const WRAP_SALT_LENGTH = 32;
const IV_LENGTH = 12;

/** What a link key is made from: the secret, and the password with its salt when the link has one. */
export interface LinkSecret {
  readonly secret: Uint8Array;
  readonly pwdKdfSalt?: Uint8Array;
  readonly password?: string;
}

/** SHA-256 of the label followed by the secret; the joined buffer is wiped. */
export function computePublicShareSecretVerifier(secret: Uint8Array): Uint8Array {
  const joined = concatBytes(utf8(PUBLIC_SHARE_VERIFIER_PREFIX), secret);
  try {
    return sha256(joined);
  } finally {
    zeroOut(joined);
  }
}

/** The text whose SHA-512 is the input key material: the secret's hex, and "|pwd:" with the password key's hex. */
export function publicShareKeyText(secret: Uint8Array, passwordKey?: Uint8Array): string {
  const base = `${PUBLIC_SHARE_SECRET_PREFIX}${bytesToHex(secret)}`;
  return passwordKey === undefined ? base : `${base}|pwd:${bytesToHex(passwordKey)}`;
}

/**
 * The input key material of a link: SHA-512 of its key text. The password's Argon2id runs here once, so that a
 * whole subtree is wrapped or opened with one derivation. The caller wipes the result.
 */
export async function publicShareKeyMaterial(link: LinkSecret): Promise<Uint8Array> {
  if (link.password !== undefined && link.pwdKdfSalt === undefined) {
    throw new QuillmarkCryptoError('pwdKdfSalt is required when a password is supplied', 'derivePublicShareKey');
  }
  let passwordKey: Uint8Array | undefined;
  let text: Uint8Array | undefined;
  try {
    if (link.password !== undefined && link.pwdKdfSalt !== undefined) {
      passwordKey = await argon2idWithLabel(
        link.password,
        link.pwdKdfSalt,
        PUBLIC_SHARE_PASSWORD_LABEL,
        PUBLIC_SHARE_PASSWORD_PARAMS,
      );
    }
    text = utf8(publicShareKeyText(link.secret, passwordKey));
    return sha512(text);
  } catch (error: unknown) {
    throw new QuillmarkCryptoError('Failed to derive public share key', 'derivePublicShareKey', {
      cause: error instanceof Error ? error.message : String(error),
    });
  } finally {
    zeroOut(passwordKey);
    zeroOut(text);
  }
}

/** One node's link key: HKDF-SHA-512 of the link's key material with the node's wrap salt. */
export function publicShareNodeKey(keyMaterial: Uint8Array, wrapSalt: Uint8Array): Uint8Array {
  return hkdf(sha512, keyMaterial, wrapSalt, utf8(PUBLIC_SHARE_WRAP_INFO), KEY_LENGTH);
}

export async function derivePublicShareKey(link: LinkSecret, wrapSalt: Uint8Array): Promise<Uint8Array> {
  const material = await publicShareKeyMaterial(link);
  try {
    return publicShareNodeKey(material, wrapSalt);
  } catch (error: unknown) {
    throw new QuillmarkCryptoError('Failed to derive public share key', 'derivePublicShareKey', {
      cause: error instanceof Error ? error.message : String(error),
    });
  } finally {
    zeroOut(material);
  }
}

/** The link copy of a node key under a fresh wrap salt and IV. */
export async function wrapWithKeyMaterial(
  platform: NodeKeyPlatform,
  nodeKey: Uint8Array,
  keyMaterial: Uint8Array,
): Promise<NodeKeyWrap> {
  let key: Uint8Array | undefined;
  try {
    if (nodeKey.length !== KEY_LENGTH) throw new Error(`Node key must be ${KEY_LENGTH} bytes`);
    const wrapSalt = platform.randomBytes(WRAP_SALT_LENGTH);
    const nodeKeyIv = platform.randomBytes(IV_LENGTH);
    key = publicShareNodeKey(keyMaterial, wrapSalt);
    const encryptedNodeKey = await platform.aesGcm.encrypt(key, nodeKeyIv, nodeKey);
    return { encryptedNodeKey, nodeKeyIv, wrapSalt };
  } catch (error: unknown) {
    throw new QuillmarkCryptoError('Failed to wrap node key for public share', 'wrapNodeKeyForPublicShare', {
      cause: error instanceof Error ? error.message : String(error),
    });
  } finally {
    zeroOut(key);
  }
}

export async function unwrapWithKeyMaterial(
  platform: NodeKeyPlatform,
  wrapped: NodeKeyWrap,
  keyMaterial: Uint8Array,
): Promise<Uint8Array> {
  let key: Uint8Array | undefined;
  try {
    key = publicShareNodeKey(keyMaterial, wrapped.wrapSalt);
    const nodeKey = await platform.aesGcm.decrypt(key, wrapped.nodeKeyIv, wrapped.encryptedNodeKey);
    if (nodeKey.length !== KEY_LENGTH) {
      zeroOut(nodeKey);
      throw new Error('unwrapped node key has the wrong length');
    }
    return nodeKey;
  } catch (error: unknown) {
    throw new QuillmarkCryptoError('Failed to unwrap node key for public share', 'unwrapNodeKeyForPublicShare', {
      cause: error instanceof Error ? error.message : String(error),
    });
  } finally {
    zeroOut(key);
  }
}
