// Server challenges. Each nonce is 32 random bytes, serves exactly one purpose (and, for account
// nonces, one user), expires, and is gone after its first presentation, whether that succeeded or not.
// They live in memory only: after a restart every client simply asks for a new one.

import { randomBytes } from 'node:crypto';

export type NoncePurpose = 'account' | 'registration';

interface IssuedNonce {
  readonly purpose: NoncePurpose;
  /** The user an account nonce was issued for; null for registration nonces. */
  readonly userId: string | null;
  readonly expiresAt: number;
}

export interface NonceStore {
  issue(purpose: NoncePurpose, userId: string | null, lifetimeMs: number): string;
  /** True only for a live nonce of this purpose and user; that nonce is then spent. */
  consume(nonceHex: string, purpose: NoncePurpose, userId: string | null): boolean;
}

const nonceBytes = 32;
// Bounds memory when a client asks for challenges without ever answering them.
const maxOutstandingNonces = 100_000;

export function createNonceStore(clock: () => number): NonceStore {
  const issued = new Map<string, IssuedNonce>();

  const dropExpired = (now: number) => {
    for (const [nonce, entry] of issued) if (entry.expiresAt <= now) issued.delete(nonce);
  };

  return {
    issue(purpose, userId, lifetimeMs) {
      const now = clock();
      if (issued.size >= maxOutstandingNonces) dropExpired(now);
      // Still full: the oldest challenge goes first (maps iterate in insertion order).
      while (issued.size >= maxOutstandingNonces) {
        const oldest = issued.keys().next();
        if (oldest.done === true) break;
        issued.delete(oldest.value);
      }
      const nonce = randomBytes(nonceBytes).toString('hex');
      issued.set(nonce, { purpose, userId, expiresAt: now + lifetimeMs });
      return nonce;
    },
    consume(nonceHex, purpose, userId) {
      const nonce = nonceHex.toLowerCase();
      const entry = issued.get(nonce);
      if (!entry) return false;
      // A nonce shown for another user or purpose is not spent: a stranger cannot burn someone's challenge.
      if (entry.purpose !== purpose || entry.userId !== userId) return false;
      issued.delete(nonce);
      return entry.expiresAt > clock();
    },
  };
}
