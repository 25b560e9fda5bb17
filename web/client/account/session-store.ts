// The signed-in user's identity and keys, in memory only. Clearing the session wipes the keys' bytes so that
// they do not linger in the heap after sign-out; the secret derived from the key pair goes with them.

import { zeroOut } from '../crypto/secrets';

export type AuthMethod = 'password' | 'oauth';
export type AccountSettings = Readonly<Record<string, unknown>>;

export interface SessionRecord {
  readonly userId: string;
  readonly username: string;
  readonly email?: string;
  readonly firstName?: string;
  readonly lastName?: string;
  readonly isEmailVerified: boolean;
  readonly authMethod: AuthMethod;
  readonly oauthProvider?: string;
  readonly kMaster: Uint8Array;
  readonly kAuth: Uint8Array;
  readonly privateKey: Uint8Array;
  readonly publicKey: Uint8Array;
  readonly settings: AccountSettings;
  readonly loginCount: number;
  readonly lastLoginAt: string;
  readonly createdAt?: string;
  readonly tosAcceptedAt?: string | null;
  readonly privacyPolicyAcceptedAt?: string | null;
  readonly marketingContactAcceptedAt?: string | null;
  readonly jwtIssuedAt: string;
  readonly jwtExpiresAt: string;
  readonly sessionId: string;
}

type KeyName = 'kMaster' | 'kAuth' | 'privateKey' | 'publicKey';
const KEY_NAMES: readonly KeyName[] = ['kMaster', 'kAuth', 'privateKey', 'publicKey'];

/** The agreement of a private key with a public key (X25519), as the node-key wrapping derives it. */
export type DeriveSharedSecret = (privateKey: Uint8Array, publicKey: Uint8Array) => Uint8Array;

export class SessionStore {
  private session: SessionRecord | null = null;
  // The user's key pair agreed with itself, which wraps the user's copy of every node key the user owns; derived
  // at its first use (an X25519 agreement costs tens of milliseconds on a loaded machine) and wiped with the keys.
  private ownSecret: Uint8Array | null = null;
  private readonly now: () => number;

  constructor(now: () => number = Date.now) {
    this.now = now;
  }

  setSession(session: SessionRecord): void {
    if (this.session !== null && this.session !== session) {
      if (!this.sameKeyPair(session)) this.forgetOwnSecret();
      this.wipeKeysNotIn(this.session, session);
    }
    this.session = session;
  }

  getSession(): Readonly<SessionRecord> | null {
    return this.session === null ? null : Object.freeze({ ...this.session });
  }

  isAuthenticated(): boolean {
    return this.session !== null;
  }

  clearSession(): void {
    this.forgetOwnSecret();
    if (this.session !== null) for (const name of KEY_NAMES) zeroOut(this.session[name]);
    this.session = null;
  }

  /**
   * The secret of the given key pair with itself, derived once per key pair; null when those are no longer the
   * session's keys (signed out, locked or re-keyed since the caller read them). The store owns the bytes: a caller
   * uses them before its next await and never wipes them.
   */
  ownSharedSecret(
    keys: Pick<SessionRecord, 'privateKey' | 'publicKey'>,
    derive: DeriveSharedSecret,
  ): Uint8Array | null {
    if (this.session === null || !this.sameKeyPair(keys)) return null;
    this.ownSecret ??= derive(this.session.privateKey, this.session.publicKey);
    return this.ownSecret;
  }

  isJWTExpired(): boolean {
    const expiry = this.expiryTime();
    return expiry === null || expiry <= this.now();
  }

  getRemainingSessionTime(): number {
    const expiry = this.expiryTime();
    return expiry === null ? 0 : Math.max(0, Math.floor((expiry - this.now()) / 1000));
  }

  getKMaster(): Uint8Array | null {
    return this.session?.kMaster ?? null;
  }

  getKAuth(): Uint8Array | null {
    return this.session?.kAuth ?? null;
  }

  getPrivateKey(): Uint8Array | null {
    return this.session?.privateKey ?? null;
  }

  getPublicKey(): Uint8Array | null {
    return this.session?.publicKey ?? null;
  }

  getUserId(): string | null {
    return this.session?.userId ?? null;
  }

  getUsername(): string | null {
    return this.session?.username ?? null;
  }

  getSessionId(): string | null {
    return this.session?.sessionId ?? null;
  }

  getSettings(): AccountSettings {
    return this.session?.settings ?? {};
  }

  /** Each given top-level group replaces the whole group. */
  updateSettings(groups: AccountSettings): void {
    if (this.session === null) return;
    this.session = { ...this.session, settings: { ...this.session.settings, ...groups } };
  }

  /** Merges fields other than the four keys, which only `replaceKeys` changes. */
  updateSession(fields: Partial<Omit<SessionRecord, KeyName>>): void {
    if (this.session === null) return;
    const { kMaster, kAuth, privateKey, publicKey } = this.session;
    // The keys are restated after the fields, so a key slipped in among them at run time changes nothing.
    this.session = { ...this.session, ...fields, kMaster, kAuth, privateKey, publicKey };
  }

  replaceKeys(keys: Partial<Pick<SessionRecord, KeyName>>): void {
    if (this.session === null) return;
    if (!this.sameKeyPair({ ...this.session, ...keys })) this.forgetOwnSecret();
    const next: Record<KeyName, Uint8Array> = {
      kMaster: this.session.kMaster,
      kAuth: this.session.kAuth,
      privateKey: this.session.privateKey,
      publicKey: this.session.publicKey,
    };
    for (const name of KEY_NAMES) {
      const given = keys[name];
      if (given !== undefined && given !== next[name]) {
        zeroOut(next[name]);
        next[name] = given;
      }
    }
    this.session = { ...this.session, ...next };
  }

  updateProfile(profile: { firstName?: string; lastName?: string }): void {
    if (this.session === null) return;
    const { firstName, lastName, ...rest } = this.session;
    const first = nameAfter(profile.firstName, firstName);
    const last = nameAfter(profile.lastName, lastName);
    this.session = {
      ...rest,
      ...(first !== undefined ? { firstName: first } : {}),
      ...(last !== undefined ? { lastName: last } : {}),
    };
  }

  private expiryTime(): number | null {
    if (this.session === null) return null;
    const time = Date.parse(this.session.jwtExpiresAt);
    return Number.isNaN(time) ? null : time;
  }

  private sameKeyPair(other: Pick<SessionRecord, 'privateKey' | 'publicKey'>): boolean {
    return this.session?.privateKey === other.privateKey && this.session.publicKey === other.publicKey;
  }

  private forgetOwnSecret(): void {
    zeroOut(this.ownSecret);
    this.ownSecret = null;
  }

  private wipeKeysNotIn(old: SessionRecord, replacement: SessionRecord): void {
    for (const name of KEY_NAMES) if (old[name] !== replacement[name]) zeroOut(old[name]);
  }
}

/** A name after a profile change: an empty given name removes it, an absent one keeps the current. */
function nameAfter(given: string | undefined, current: string | undefined): string | undefined {
  if (given === '') return undefined;
  return given ?? current;
}
