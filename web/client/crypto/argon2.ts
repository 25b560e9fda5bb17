// Argon2id as the key hierarchy uses it: version 1.3, the label as associated data, a 32-byte tag, and pauses that
// keep the page responsive while it runs.

import { argon2idAsync } from '@noble/hashes/argon2.js';
import type { Argon2Params } from '../config';
import { utf8 } from '../transport/bytes';
import { zeroOut } from './secrets';

// How long Argon2id may hold the event loop before it yields, in milliseconds.
const ARGON2_TICK_MS = 10;
const KEY_LENGTH = 32;

/** Argon2id v1.3 with the label as associated data and a 32-byte tag; the password bytes are wiped after. */
export async function argon2idWithLabel(
  password: string,
  salt: Uint8Array,
  label: string,
  params: Argon2Params,
): Promise<Uint8Array> {
  const passwordBytes = utf8(password);
  try {
    return await argon2idAsync(passwordBytes, salt, {
      t: params.iterations,
      m: params.memory,
      p: params.parallelism,
      dkLen: KEY_LENGTH,
      personalization: utf8(label),
      asyncTick: ARGON2_TICK_MS,
    });
  } finally {
    zeroOut(passwordBytes);
  }
}
