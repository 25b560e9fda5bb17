// The signed authentication transcript: "QMAUTH1", one operation byte, then subject, challenge and
// context, each preceded by its length as two big-endian bytes. The service rebuilds the transcript
// from what it knows (the stored user id, the nonce it issued, the fields of the request) and checks
// the Ed25519 signature with Node's own crypto, never with the client's code.

import { createHash, createPublicKey, verify } from 'node:crypto';

export const authOperation = {
  login: 1,
  passwordChange: 2,
  rekey: 3,
  registration: 4,
  oauthRegistration: 5,
  passphraseBackfill: 6,
  passphraseChange: 7,
  accountDeletion: 8,
  linkIdentity: 9,
  enablePassword: 10,
} as const;

export type AuthOperationCode = (typeof authOperation)[keyof typeof authOperation];

const transcriptMagic = Buffer.from('QMAUTH1', 'utf8');
const maxFieldBytes = 0xffff;
const ed25519PublicKeyBytes = 32;
const ed25519SignatureBytes = 64;
// DER prefix of an Ed25519 SubjectPublicKeyInfo (RFC 8410); the 32 raw key bytes follow it.
const ed25519SpkiPrefix = Buffer.from('302a300506032b6570032100', 'hex');

/** LP(x): the length of x as two big-endian bytes, then x. */
export function lengthPrefixed(field: Uint8Array): Buffer {
  // Every field the service builds is bounded by validated request fields, so an over-long one is a bug.
  if (field.length > maxFieldBytes) throw new RangeError('auth transcript field exceeds 65535 bytes');
  const length = Buffer.alloc(2);
  length.writeUInt16BE(field.length);
  return Buffer.concat([length, field]);
}

export interface TranscriptParts {
  readonly operation: AuthOperationCode;
  readonly subject: Uint8Array;
  readonly challenge: Uint8Array;
  readonly context: Uint8Array;
}

export function buildAuthTranscript(parts: TranscriptParts): Buffer {
  return Buffer.concat([
    transcriptMagic,
    Buffer.from([parts.operation]),
    lengthPrefixed(parts.subject),
    lengthPrefixed(parts.challenge),
    lengthPrefixed(parts.context),
  ]);
}

/** The 16 bytes of a UUID: its 32 hex digits without the hyphens. */
export function uuidBytes(uuid: string): Buffer {
  const digits = uuid.replaceAll('-', '');
  if (!/^[0-9a-fA-F]{32}$/.test(digits)) throw new RangeError('invalid uuid');
  return Buffer.from(digits, 'hex');
}

/** LP(new signing public key) LP(salt) LP(SHA-512(encrypted private key || its IV)). */
export function credentialChangeContext(
  signingPublicKey: Uint8Array,
  salt: Uint8Array,
  privateKeyEncrypted: Uint8Array,
  privateKeyIv: Uint8Array,
): Buffer {
  const digest = createHash('sha512').update(privateKeyEncrypted).update(privateKeyIv).digest();
  return Buffer.concat([lengthPrefixed(signingPublicKey), lengthPrefixed(salt), lengthPrefixed(digest)]);
}

/** LP(UTF-8 username) followed by the credential-change context of the new account. */
export function registrationContext(
  username: string,
  signingPublicKey: Uint8Array,
  salt: Uint8Array,
  privateKeyEncrypted: Uint8Array,
  privateKeyIv: Uint8Array,
): Buffer {
  return Buffer.concat([
    lengthPrefixed(Buffer.from(username, 'utf8')),
    credentialChangeContext(signingPublicKey, salt, privateKeyEncrypted, privateKeyIv),
  ]);
}

/** Pure Ed25519 (RFC 8032, no context). A malformed key or signature is simply not valid. */
export function verifyEd25519(publicKey: Uint8Array, message: Uint8Array, signature: Uint8Array): boolean {
  if (publicKey.length !== ed25519PublicKeyBytes || signature.length !== ed25519SignatureBytes) return false;
  try {
    const key = createPublicKey({
      key: Buffer.concat([ed25519SpkiPrefix, publicKey]),
      format: 'der',
      type: 'spki',
    });
    return verify(null, message, key, signature);
  } catch {
    // A 32-byte string that is not a point on the curve cannot verify anything.
    return false;
  }
}
