// The signed-in session around its edges: resuming it after a restart from the keyring record, keeping that
// record in line with the session's user and keys, and the account settings that decide whether it exists.

import type { ResumePayload } from '../platform/platform';
import { zeroOut } from '../crypto/secrets';
import {
  answer,
  ignoredAnswer,
  isJsonObject,
  jsonObject,
  object,
  optional,
  optionalText,
  type JsonObject,
} from '../transport/decode';
import { QuillmarkAuthError, asAuthFailure } from '../transport/errors';
import { sessionAnswer } from './account-answers';
import type { AuthApiDependencies, SessionCheck } from './auth-dependencies';
import type { AccountSettings, AuthMethod, SessionRecord, SessionStore } from './session-store';

const DEFAULT_SESSION_MS = 7 * 24 * 60 * 60 * 1000;
export const RESUME_CLEANUP_FAILED = 'Saved session cleanup failed; device cleanup must be retried.';

export function shortLivedUnlockMinutes(settings: AccountSettings): number {
  const privacy = settings['privacy'];
  const minutes = isJsonObject(privacy) ? privacy['shortLivedUnlockMinutes'] : undefined;
  return typeof minutes === 'number' && minutes > 0 ? minutes : 0;
}

export function resumePayload(session: SessionRecord): ResumePayload {
  return {
    userId: session.userId,
    kMaster: session.kMaster,
    kAuth: session.kAuth,
    privateKey: session.privateKey,
    publicKey: session.publicKey,
  };
}

/**
 * Whether the store still holds this very session with these very keys: a resume save that waited on the keyring
 * writes nothing for a session that was locked, signed out or re-keyed meanwhile.
 */
export function stillTheSession(store: SessionStore, saved: SessionRecord): () => boolean {
  return () => {
    const current = store.getSession();
    return (
      current !== null &&
      current.sessionId === saved.sessionId &&
      current.kMaster === saved.kMaster &&
      current.kAuth === saved.kAuth &&
      current.privateKey === saved.privateKey &&
      current.publicKey === saved.publicKey
    );
  };
}

function wipePayload(payload: ResumePayload | null): void {
  if (payload === null) return;
  zeroOut(payload.kMaster);
  zeroOut(payload.kAuth);
  zeroOut(payload.privateKey);
  zeroOut(payload.publicKey);
}

function sameId(a: string, b: string): boolean {
  return a.toLowerCase() === b.toLowerCase();
}

/** Starts deleting the record without waiting; a failure is only worth a console line. */
export function clearResumeInBackground(deps: AuthApiDependencies): void {
  deps.platform.sessionResume?.clear().catch((error: unknown) => {
    if (deps.logToConsole()) console.warn(RESUME_CLEANUP_FAILED, error);
  });
}

/**
 * Brings the record in line with the session: stored (or rewritten for a new user or new keys) while the user
 * wants one, deleted otherwise.
 */
export async function syncResumeRecord(deps: AuthApiDependencies, session: SessionRecord): Promise<void> {
  const resume = deps.platform.sessionResume;
  if (resume === undefined) return;
  const minutes = shortLivedUnlockMinutes(session.settings);
  if (minutes > 0) await resume.save(resumePayload(session), minutes, stillTheSession(deps.session, session));
  else await resume.clear();
}

async function sessionInfo(deps: AuthApiDependencies): Promise<Partial<SessionCheck>> {
  const { session } = await deps.transport.get('/users/session', sessionAnswer, undefined, { expectUnauth: true });
  if (session === undefined) return {};
  const { userId, username, issuedAt, expiresAt } = session;
  return {
    ...(userId !== undefined ? { userId } : {}),
    ...(username !== undefined ? { username } : {}),
    ...(issuedAt !== undefined ? { issuedAt } : {}),
    ...(expiresAt !== undefined ? { expiresAt } : {}),
  };
}

function nullableText(record: JsonObject, key: string): string | null {
  return optionalText(record, key) ?? null;
}

/** The profile fields of GET /users/me that a resumed session takes over. */
const settingsAnswer = answer('settings answer', object({ settings: optional(jsonObject) }));

/** The profile itself is read field by field by `profileFields`, each with its default. */
const meAnswer = answer('profile answer', object({ user: jsonObject }));

function profileFields(user: JsonObject, now: string): Partial<SessionRecord> {
  const authMethod: AuthMethod = user['authMethod'] === 'oauth' ? 'oauth' : 'password';
  const email = optionalText(user, 'email');
  const firstName = optionalText(user, 'firstName');
  const lastName = optionalText(user, 'lastName');
  const oauthProvider = optionalText(user, 'oauthProvider');
  return {
    ...(email !== undefined && email !== '' ? { email } : {}),
    ...(firstName !== undefined && firstName !== '' ? { firstName } : {}),
    ...(lastName !== undefined && lastName !== '' ? { lastName } : {}),
    ...(oauthProvider !== undefined ? { oauthProvider } : {}),
    isEmailVerified: user['isEmailVerified'] === true,
    authMethod,
    loginCount: typeof user['loginCount'] === 'number' ? user['loginCount'] : 0,
    lastLoginAt: optionalText(user, 'lastLoginAt') ?? now,
    createdAt: optionalText(user, 'createdAt') ?? now,
    tosAcceptedAt: nullableText(user, 'tosAcceptedAt'),
    privacyPolicyAcceptedAt: nullableText(user, 'privacyPolicyAcceptedAt'),
    marketingContactAcceptedAt: nullableText(user, 'marketingContactAcceptedAt'),
  };
}

/**
 * Adopts the cookie session again with the keys of the stored record. The record must belong to the cookie
 * session's user; a record of anyone else, or one that cannot be used, is deleted and the answer is false.
 */
export async function tryResumeShortLivedSession(
  deps: AuthApiDependencies,
  given?: Partial<SessionCheck>,
): Promise<boolean> {
  const resume = deps.platform.sessionResume;
  if (resume === undefined) return false;
  let payload: ResumePayload | null = null;
  try {
    payload = await resume.load();
    if (payload === null) return false;
    const info = given ?? (await sessionInfo(deps));
    if (info.userId === undefined || info.username === undefined || !sameId(info.userId, payload.userId)) {
      clearResumeInBackground(deps);
      return false;
    }
    const now = deps.now?.() ?? new Date();
    const jwtIssuedAt = info.issuedAt ?? now.toISOString();
    const jwtExpiresAt = info.expiresAt ?? new Date(now.getTime() + DEFAULT_SESSION_MS).toISOString();
    const expiry = Date.parse(jwtExpiresAt);
    if (Number.isNaN(expiry) || expiry <= now.getTime()) {
      clearResumeInBackground(deps);
      return false;
    }
    deps.session.setSession({
      userId: payload.userId,
      username: info.username,
      isEmailVerified: false,
      authMethod: 'password',
      kMaster: payload.kMaster,
      kAuth: payload.kAuth,
      privateKey: payload.privateKey,
      publicKey: payload.publicKey,
      settings: {},
      loginCount: 0,
      lastLoginAt: now.toISOString(),
      jwtIssuedAt,
      jwtExpiresAt,
      sessionId: deps.platform.randomUUID(),
    });
    // The session store owns the keys from here; its clearing wipes them.
    payload = null;

    const [settings, me] = await Promise.allSettled([
      deps.transport.get('/users/me/settings', settingsAnswer),
      deps.transport.get('/users/me', meAnswer),
    ]);
    if (settings.status === 'fulfilled' && settings.value.settings !== undefined) {
      deps.session.updateSettings(settings.value.settings);
    }
    if (me.status === 'fulfilled') deps.session.updateSession(profileFields(me.value.user, now.toISOString()));
    return true;
  } catch {
    clearResumeInBackground(deps);
    return false;
  } finally {
    wipePayload(payload);
  }
}

export async function getSettings(deps: AuthApiDependencies): Promise<AccountSettings> {
  if (!deps.session.isAuthenticated()) {
    throw new QuillmarkAuthError('Must be logged in to get settings', 'settings_get');
  }
  try {
    const answer = await deps.transport.get('/users/me/settings', settingsAnswer);
    return answer.settings ?? {};
  } catch (error: unknown) {
    throw asAuthFailure(error, 'settings_get');
  }
}

/** Each given group replaces the whole group, on the service and then in the session. */
export async function updateSettings(deps: AuthApiDependencies, settings: AccountSettings): Promise<void> {
  if (!deps.session.isAuthenticated()) {
    throw new QuillmarkAuthError('Must be logged in to update settings', 'settings_update');
  }
  try {
    await deps.transport.patch('/users/me/settings', ignoredAnswer, { settings });
  } catch (error: unknown) {
    throw asAuthFailure(error, 'settings_update');
  }
  deps.session.updateSettings(settings);
}
