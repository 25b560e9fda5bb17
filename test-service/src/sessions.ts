// Cookie sessions. A sign-in opens a session with two opaque random tokens: a short-lived access token
// sent with every API request and a long-lived refresh token that only the session paths receive.
// The service keeps SHA-256 digests of the tokens, never the tokens themselves.

import { createHash, randomBytes, randomUUID } from 'node:crypto';
import type { ServiceCore } from './core.js';
import { isoTime } from './core.js';
import { ok, refuse, type Outcome } from './outcome.js';
import type { SessionRecord, UserRecord } from './state.js';

export const accessCookieName = 'qm_access';
export const refreshCookieName = 'qm_refresh';
export const accessCookiePath = '/api';
// The refresh token is needed by refresh and sign-out only, so it never travels with other requests.
export const refreshCookiePath = '/api/users/session';

const tokenBytes = 32;
// Revoked and expired sessions are kept this long after their end, so a late request is told
// "revoked" rather than "unknown", then dropped.
const endedSessionRetentionMs = 7 * 24 * 60 * 60 * 1000;

export interface SetCookie {
  readonly name: string;
  readonly value: string;
  readonly maxAgeSeconds: number;
  readonly path: string;
}

export interface SessionAuth {
  readonly user: UserRecord;
  readonly session: SessionRecord;
}

export type Cookies = ReadonlyMap<string, string>;

export function parseCookieHeader(header: string | undefined): Map<string, string> {
  const cookies = new Map<string, string>();
  for (const part of (header ?? '').split(';')) {
    const equals = part.indexOf('=');
    if (equals <= 0) continue;
    const name = part.slice(0, equals).trim();
    // The first occurrence wins, as with the most specific path in a browser's ordering.
    if (!cookies.has(name)) cookies.set(name, part.slice(equals + 1).trim());
  }
  return cookies;
}

export function serializeCookie(cookie: SetCookie): string {
  const attributes = `Max-Age=${cookie.maxAgeSeconds}; Path=${cookie.path}; HttpOnly; Secure; SameSite=Strict`;
  return `${cookie.name}=${cookie.value}; ${attributes}`;
}

function tokenDigest(token: string): string {
  return createHash('sha256').update(token, 'utf8').digest('hex');
}

function newToken(): string {
  return randomBytes(tokenBytes).toString('hex');
}

interface IssuedTokens {
  readonly accessToken: string;
  readonly refreshToken: string;
}

function sessionCookies(core: ServiceCore, tokens: IssuedTokens): SetCookie[] {
  return [
    {
      name: accessCookieName,
      value: tokens.accessToken,
      maxAgeSeconds: core.settings.accessTokenLifetimeSeconds,
      path: accessCookiePath,
    },
    {
      name: refreshCookieName,
      value: tokens.refreshToken,
      maxAgeSeconds: core.settings.refreshTokenLifetimeSeconds,
      path: refreshCookiePath,
    },
  ];
}

export function clearedSessionCookies(): SetCookie[] {
  return [
    { name: accessCookieName, value: '', maxAgeSeconds: 0, path: accessCookiePath },
    { name: refreshCookieName, value: '', maxAgeSeconds: 0, path: refreshCookiePath },
  ];
}

/** The end of the session as the client sees it: the refresh token's expiry. */
export function sessionExpiresAt(session: SessionRecord): string {
  return isoTime(session.refreshExpiresAt);
}

export function openSession(core: ServiceCore, userId: string): { session: SessionRecord; cookies: SetCookie[] } {
  pruneEndedSessions(core);
  const now = core.clock();
  const tokens = { accessToken: newToken(), refreshToken: newToken() };
  const session: SessionRecord = {
    id: randomUUID(),
    userId,
    accessTokenHash: tokenDigest(tokens.accessToken),
    previousAccessTokenHash: null,
    accessExpiresAt: now + core.settings.accessTokenLifetimeSeconds * 1000,
    refreshTokenHash: tokenDigest(tokens.refreshToken),
    refreshExpiresAt: now + core.settings.refreshTokenLifetimeSeconds * 1000,
    issuedAt: now,
    revokedAt: null,
  };
  core.state.sessions.set(session.id, session);
  return { session, cookies: sessionCookies(core, tokens) };
}

function findSession(core: ServiceCore, matches: (session: SessionRecord) => boolean): SessionRecord | undefined {
  for (const session of core.state.sessions.values()) if (matches(session)) return session;
  return undefined;
}

export function authenticate(core: ServiceCore, cookies: Cookies): Outcome<SessionAuth> {
  const token = cookies.get(accessCookieName);
  if (token === undefined || token === '') return refuse(401, 'ACCESS_TOKEN_MISSING', 'Authentication required');
  const digest = tokenDigest(token);
  const current = findSession(core, (s) => s.accessTokenHash === digest);
  if (current) {
    if (current.revokedAt !== null) return refuse(401, 'SESSION_REVOKED', 'Session has been revoked');
    if (current.accessExpiresAt <= core.clock()) return refuse(401, 'ACCESS_TOKEN_EXPIRED', 'Access token expired');
    const user = core.state.users.get(current.userId);
    if (!user) return refuse(401, 'SESSION_REVOKED', 'Session has been revoked');
    return ok({ user, session: current });
  }
  // A request that was on its way while the session was refreshed still carries the replaced token.
  const replaced = findSession(core, (s) => s.previousAccessTokenHash === digest);
  if (replaced) {
    return replaced.revokedAt !== null
      ? refuse(401, 'SESSION_REVOKED', 'Session has been revoked')
      : refuse(401, 'ACCESS_TOKEN_EXPIRED', 'Access token expired');
  }
  return refuse(401, 'ACCESS_TOKEN_INVALID', 'Invalid access token');
}

/** Renews both tokens of the session named by the refresh cookie; the old refresh token stops working. */
export function refreshSession(
  core: ServiceCore,
  cookies: Cookies,
): Outcome<{ session: SessionRecord; cookies: SetCookie[] }> {
  const token = cookies.get(refreshCookieName);
  if (token === undefined || token === '') return refuse(401, 'REFRESH_TOKEN_MISSING', 'Session refresh token missing');
  const digest = tokenDigest(token);
  const session = findSession(core, (s) => s.refreshTokenHash === digest);
  if (!session) return refuse(401, 'REFRESH_REJECTED', 'Session expired. Please sign in again.');
  if (session.revokedAt !== null) return refuse(401, 'SESSION_REVOKED', 'Session has been revoked');
  const now = core.clock();
  if (session.refreshExpiresAt <= now || !core.state.users.has(session.userId)) {
    return refuse(401, 'REFRESH_REJECTED', 'Session expired. Please sign in again.');
  }
  const tokens = { accessToken: newToken(), refreshToken: newToken() };
  session.previousAccessTokenHash = session.accessTokenHash;
  session.accessTokenHash = tokenDigest(tokens.accessToken);
  session.accessExpiresAt = now + core.settings.accessTokenLifetimeSeconds * 1000;
  session.refreshTokenHash = tokenDigest(tokens.refreshToken);
  session.refreshExpiresAt = now + core.settings.refreshTokenLifetimeSeconds * 1000;
  return ok({ session, cookies: sessionCookies(core, tokens) });
}

/** Sign-out: the session named by either cookie ends; unknown or missing cookies end nothing. */
export function endSessionOfCookies(core: ServiceCore, cookies: Cookies): void {
  const digests = [cookies.get(accessCookieName), cookies.get(refreshCookieName)]
    .filter((t): t is string => t !== undefined && t !== '')
    .map(tokenDigest);
  const session = findSession(core, (s) => digests.includes(s.accessTokenHash) || digests.includes(s.refreshTokenHash));
  if (session && session.revokedAt === null) session.revokedAt = core.clock();
}

export interface SessionFilter {
  readonly userId?: string;
  readonly sessionId?: string;
  readonly exceptSessionId?: string;
}

function selected(session: SessionRecord, filter: SessionFilter): boolean {
  if (filter.userId !== undefined && session.userId !== filter.userId) return false;
  if (filter.sessionId !== undefined && session.id !== filter.sessionId) return false;
  if (filter.exceptSessionId !== undefined && session.id === filter.exceptSessionId) return false;
  return true;
}

/** Ends the selected live sessions; returns how many. */
export function revokeSessions(core: ServiceCore, filter: SessionFilter): number {
  let count = 0;
  for (const session of core.state.sessions.values()) {
    if (session.revokedAt === null && selected(session, filter)) {
      session.revokedAt = core.clock();
      count += 1;
    }
  }
  return count;
}

/** Makes the selected sessions' access tokens expired now while their refresh tokens stay valid. */
export function expireAccessTokens(core: ServiceCore, filter: SessionFilter): number {
  let count = 0;
  const now = core.clock();
  for (const session of core.state.sessions.values()) {
    if (session.revokedAt === null && selected(session, filter)) {
      session.accessExpiresAt = Math.min(session.accessExpiresAt, now - 1);
      count += 1;
    }
  }
  return count;
}

export function deleteSessionsOfUser(core: ServiceCore, userId: string): void {
  for (const [id, session] of core.state.sessions) if (session.userId === userId) core.state.sessions.delete(id);
}

function pruneEndedSessions(core: ServiceCore): void {
  const cutoff = core.clock() - endedSessionRetentionMs;
  for (const [id, session] of core.state.sessions) {
    const end = session.revokedAt ?? session.refreshExpiresAt;
    if (end < cutoff) core.state.sessions.delete(id);
  }
}
