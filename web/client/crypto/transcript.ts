// The signed authentication transcript: "QMAUTH1", one operation byte, then subject, challenge and context, each
// behind a two-byte big-endian length. Both sides build it from the same fields, so the signature binds the
// operation, the account, the server's nonce and the keys being registered.

import { sha512 } from '@noble/hashes/sha2.js';
import { concatBytes, utf8 } from '../transport/bytes';

export const AuthOperation = {
  LOGIN: 1,
  PASSWORD_CHANGE: 2,
  REKEY: 3,
  REGISTRATION: 4,
  OAUTH_REGISTRATION: 5,
  PASSPHRASE_BACKFILL: 6,
  PASSPHRASE_CHANGE: 7,
  ACCOUNT_DELETION: 8,
  LINK_IDENTITY: 9,
  ENABLE_PASSWORD: 10,
} as const;

export type AuthOperationName = keyof typeof AuthOperation;

export interface AuthTranscriptParts {
  readonly operation: AuthOperationName;
  readonly subject?: Uint8Array;
  readonly challenge: Uint8Array;
  readonly context?: Uint8Array;
}

const MAGIC = utf8('QMAUTH1');
const MAX_FIELD = 0xffff;

/** The field behind its two-byte big-endian length; longer than 65535 bytes is a range error. */
export function lengthPrefixed(field: Uint8Array): Uint8Array {
  if (field.length > MAX_FIELD) throw new RangeError('auth transcript field exceeds 65535 bytes');
  const prefixed = new Uint8Array(2 + field.length);
  prefixed[0] = field.length >> 8;
  prefixed[1] = field.length & 0xff;
  prefixed.set(field, 2);
  return prefixed;
}

export function buildTranscript(parts: AuthTranscriptParts): Uint8Array {
  return concatBytes(
    MAGIC,
    Uint8Array.of(AuthOperation[parts.operation]),
    lengthPrefixed(parts.subject ?? new Uint8Array(0)),
    lengthPrefixed(parts.challenge),
    lengthPrefixed(parts.context ?? new Uint8Array(0)),
  );
}

/** Binds a new credential: its signing public key, its salt and a digest of the wrapped private key with its IV. */
export function credentialChangeContext(
  signingPublicKey: Uint8Array,
  salt: Uint8Array,
  encryptedPrivateKey: Uint8Array,
  privateKeyIv: Uint8Array,
): Uint8Array {
  return concatBytes(
    lengthPrefixed(signingPublicKey),
    lengthPrefixed(salt),
    lengthPrefixed(sha512(concatBytes(encryptedPrivateKey, privateKeyIv))),
  );
}

export function registrationContext(
  username: string,
  signingPublicKey: Uint8Array,
  salt: Uint8Array,
  encryptedPrivateKey: Uint8Array,
  privateKeyIv: Uint8Array,
): Uint8Array {
  return concatBytes(
    lengthPrefixed(utf8(username)),
    credentialChangeContext(signingPublicKey, salt, encryptedPrivateKey, privateKeyIv),
  );
}

export function verifierBackfillContext(passphrasePublicKey: Uint8Array): Uint8Array {
  return lengthPrefixed(passphrasePublicKey);
}

/** The 16 bytes of a UUID: its 32 hex digits without hyphens, either letter case. */
export function uuidBytes(uuid: string): Uint8Array {
  const digits = uuid.replace(/-/g, '');
  if (!/^[0-9a-fA-F]{32}$/.test(digits)) throw new Error('invalid uuid');
  const bytes = new Uint8Array(16);
  for (let i = 0; i < 16; i += 1) bytes[i] = Number.parseInt(digits.slice(2 * i, 2 * i + 2), 16);
  return bytes;
}
