// Plain digests and the X25519 public key of a private key, for callers outside the key hierarchy.

import { x25519 } from '@noble/curves/ed25519.js';
import { sha256, sha512 } from '@noble/hashes/sha2.js';

export function sha256Digest(bytes: Uint8Array): Uint8Array {
  return sha256(bytes);
}

export function sha512Digest(bytes: Uint8Array): Uint8Array {
  return sha512(bytes);
}

/** The X25519 public key of a private key; throws for a key of the wrong length. */
export function x25519PublicKey(privateKey: Uint8Array): Uint8Array {
  return x25519.getPublicKey(privateKey);
}
