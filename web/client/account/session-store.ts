// The signed-in user's identity and keys, in memory only. Clearing the session wipes the keys' bytes so that
// they do not linger in the heap after sign-out.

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

export class SessionStore {
  private m_session: SessionRecord | null = null;
  private readonly m_now: () => number;

  constructor(now: () => number = Date.now) {
    this.m_now = now;
  }

  setSession(session: SessionRecord): void {
    if (this.m_session !== null && this.m_session !== session) this.wipeKeysNotIn(this.m_session, session);
    this.m_session = session;
  }

  getSession(): Readonly<SessionRecord> | null {
    return this.m_session === null ? null : Object.freeze({ ...this.m_session });
  }

  isAuthenticated(): boolean {
    return this.m_session !== null;
  }

  clearSession(): void {
    if (this.m_session !== null) for (const name of KEY_NAMES) zeroOut(this.m_session[name]);
    this.m_session = null;
  }

  isJWTExpired(): boolean {
    const expiry = this.expiryTime();
    return expiry === null || expiry <= this.m_now();
  }

  getRemainingSessionTime(): number {
    const expiry = this.expiryTime();
    return expiry === null ? 0 : Math.max(0, Math.floor((expiry - this.m_now()) / 1000));
  }

  getKMaster(): Uint8Array | null {
    return this.m_session?.kMaster ?? null;
  }

  getKAuth(): Uint8Array | null {
    return this.m_session?.kAuth ?? null;
  }

  getPrivateKey(): Uint8Array | null {
    return this.m_session?.privateKey ?? null;
  }

  getPublicKey(): Uint8Array | null {
    return this.m_session?.publicKey ?? null;
  }

  getUserId(): string | null {
    return this.m_session?.userId ?? null;
  }

  getUsername(): string | null {
    return this.m_session?.username ?? null;
  }

  getSessionId(): string | null {
    return this.m_session?.sessionId ?? null;
  }

  getSettings(): AccountSettings {
    return this.m_session?.settings ?? {};
  }

  /** Each given top-level group replaces the whole group. */
  updateSettings(groups: AccountSettings): void {
    if (this.m_session === null) return;
    this.m_session = { ...this.m_session, settings: { ...this.m_session.settings, ...groups } };
  }

  /** Merges fields other than the four keys, which only `replaceKeys` changes. */
  updateSession(fields: Partial<Omit<SessionRecord, KeyName>>): void {
    if (this.m_session === null) return;
    const safe: Record<string, unknown> = { ...fields };
    for (const name of KEY_NAMES) delete safe[name];
    this.m_session = { ...this.m_session, ...(safe as Partial<SessionRecord>) };
  }

  replaceKeys(keys: Partial<Pick<SessionRecord, KeyName>>): void {
    if (this.m_session === null) return;
    const next: Record<KeyName, Uint8Array> = {
      kMaster: this.m_session.kMaster,
      kAuth: this.m_session.kAuth,
      privateKey: this.m_session.privateKey,
      publicKey: this.m_session.publicKey,
    };
    for (const name of KEY_NAMES) {
      const given = keys[name];
      if (given !== undefined && given !== next[name]) {
        zeroOut(next[name]);
        next[name] = given;
      }
    }
    this.m_session = { ...this.m_session, ...next };
  }

  updateProfile(profile: { firstName?: string; lastName?: string }): void {
    if (this.m_session === null) return;
    const updated: Record<string, unknown> = { ...this.m_session };
    for (const name of ['firstName', 'lastName'] as const) {
      const value = profile[name];
      if (value === '') delete updated[name];
      else if (value !== undefined) updated[name] = value;
    }
    this.m_session = updated as unknown as SessionRecord;
  }

  private expiryTime(): number | null {
    if (this.m_session === null) return null;
    const time = Date.parse(this.m_session.jwtExpiresAt);
    return Number.isNaN(time) ? null : time;
  }

  private wipeKeysNotIn(old: SessionRecord, replacement: SessionRecord): void {
    for (const name of KEY_NAMES) if (old[name] !== replacement[name]) zeroOut(old[name]);
  }
}
