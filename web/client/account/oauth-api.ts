// The requests of the browser sign-in hand-off. The sign-in page runs in the system browser; this side proves
// that the completion code it gets back belongs to the flow it started, with a one-time verifier whose hash
// (the challenge) went out with the start, so a code intercepted on its way back is of no use alone.

import { accountKeySecrets, PASSPHRASE_SIGNING_LABEL } from '../crypto/client-crypto';
import { sha256Digest } from '../crypto/digests';
import { bytesToHex, hexToBytes, utf8 } from '../transport/bytes';
import { constantTimeEqual, zeroOut } from '../crypto/secrets';
import {
  answer,
  boolean,
  ignoredAnswer,
  jsonObject,
  object,
  objectAt,
  optional,
  text,
  type JsonObject,
} from '../transport/decode';
import { QuillmarkAuthError, QuillmarkCryptoError, asAuthFailure } from '../transport/errors';
import type { ApiTransport } from '../transport/transport';
import { syncResumeRecord } from './account-session';
import {
  accountKeyData,
  accountKeyDataAnswer,
  userRecord,
  type AccountKeyData,
  type UserRecord,
} from './account-answers';
import { loginResultOf, type LoginResult } from './auth-api';
import type { AuthApiDependencies } from './auth-dependencies';
import type { AccountSettings, SessionRecord } from './session-store';
import { validatePassword, validateUsername } from './validators';

export type BrowserProvider = 'google' | 'apple';

export interface BrowserSignInStatus {
  readonly google: boolean;
  readonly apple: boolean;
}

export interface BrowserAuthStart {
  readonly url: string;
  readonly flowId: string;
  readonly callbackOrigin?: string;
  /** Kept by the caller until the exchange; never sent before it. */
  readonly verifier: string;
  readonly [other: string]: unknown;
}

export interface BrowserAuthExchange {
  readonly oauthToken?: string;
  readonly userExists?: boolean;
  readonly emailExists?: boolean;
  readonly googleProfile?: { readonly email?: string };
  readonly [other: string]: unknown;
}

export interface OAuthApiDependencies {
  readonly transport: ApiTransport;
  readonly randomBytes: (length: number) => Uint8Array;
  /** Forgets a web sign-in that was started but not finished. */
  readonly dropPendingWebSignIn?: () => void;
  /** What the passphrase flows need: the keys, the session and its resume record. */
  readonly account?: AuthApiDependencies;
}

export interface OAuthRegisterOptions {
  readonly marketingContactConsent?: boolean;
  readonly tosAccepted?: boolean;
  readonly privacyPolicyAccepted?: boolean;
  readonly firstName?: string;
  readonly lastName?: string;
}

export interface OAuthRegistrationResult {
  readonly userId: string;
  readonly username: string;
  readonly email: string | undefined;
  readonly firstName: string | undefined;
  readonly lastName: string | undefined;
  readonly isEmailVerified: boolean;
  readonly settings: AccountSettings;
  readonly createdAt: string;
}

interface WebSignInAnswer {
  readonly user?: UserRecord;
  readonly keyData?: AccountKeyData;
  readonly jwtExpiresAt?: string;
  readonly passphraseVerifierToken?: string;
}

const webSignInAnswer = answer(
  'web sign-in answer',
  object({
    user: optional(userRecord),
    keyData: optional(accountKeyData),
    jwtExpiresAt: optional(text),
    passphraseVerifierToken: optional(text),
  }),
);

const browserStatusAnswer = answer('status answer', object({ google: optional(boolean), apple: optional(boolean) }));

const loginMethodsAnswer = answer('login methods answer', jsonObject);

const BROWSER_START = 'browser sign-in start answer';
const browserStartFields = object({ url: text, flowId: text, callbackOrigin: optional(text) });

/** The start answer's own fields checked, every other field passed on as the service sent it. */
function browserStartAnswer(value: unknown): JsonObject & { url: string; flowId: string; callbackOrigin?: string } {
  const { url, flowId, callbackOrigin, ...rest } = objectAt(value, BROWSER_START);
  return { ...rest, ...browserStartFields({ url, flowId, callbackOrigin }, BROWSER_START) };
}

const BROWSER_EXCHANGE = 'browser sign-in exchange answer';
const browserExchangeFields = object({
  oauthToken: optional(text),
  userExists: optional(boolean),
  emailExists: optional(boolean),
  googleProfile: optional(object({ email: optional(text) })),
});

function browserExchangeAnswer(value: unknown): BrowserAuthExchange {
  const { oauthToken, userExists, emailExists, googleProfile, ...rest } = objectAt(value, BROWSER_EXCHANGE);
  return {
    ...rest,
    ...browserExchangeFields({ oauthToken, userExists, emailExists, googleProfile }, BROWSER_EXCHANGE),
  };
}

const googleStatusAnswer = answer(
  'status answer',
  object({ configured: optional(boolean), redirectUri: optional(text) }),
);

const googleUrlAnswer = answer(
  'Google sign-in address answer',
  object({ success: optional(boolean), url: optional(text) }),
);

const googleCallbackAnswer = answer('Google callback answer', jsonObject);

/** A web sign-in whose service session is open but whose passphrase has not unlocked the keys yet. */
interface PendingLogin {
  readonly token: string;
  readonly answer: WebSignInAnswer;
  readonly expiresAt: number;
}

const VERIFIER_HALF_BYTES = 16;
const PENDING_LOGIN_MS = 600_000;
const DEFAULT_SESSION_MS = 10_080 * 60 * 1000;
const SESSION_ID_BYTES = 16;

function decodeHex(text: string | undefined, operation: string): Uint8Array {
  try {
    return hexToBytes(text ?? '');
  } catch (error: unknown) {
    throw new QuillmarkCryptoError(error instanceof Error ? error.message : String(error), operation);
  }
}

function nonEmpty(value: string | null | undefined): string | undefined {
  return value === null || value === undefined || value === '' ? undefined : value;
}

function profileOf(user: UserRecord): Pick<SessionRecord, 'email' | 'firstName' | 'lastName' | 'oauthProvider'> {
  const email = nonEmpty(user.email);
  const firstName = nonEmpty(user.firstName);
  const lastName = nonEmpty(user.lastName);
  const provider = nonEmpty(user.oauthProvider) ?? 'google';
  return {
    ...(email !== undefined ? { email } : {}),
    ...(firstName !== undefined ? { firstName } : {}),
    ...(lastName !== undefined ? { lastName } : {}),
    oauthProvider: provider,
  };
}

function sameId(a: string | undefined, b: string | undefined): boolean {
  return a !== undefined && b !== undefined && a.toLowerCase() === b.toLowerCase();
}

export function challengeOf(verifier: string): string {
  return bytesToHex(sha256Digest(utf8(verifier)));
}

export class OAuthApi {
  private readonly deps: OAuthApiDependencies;

  private pending: PendingLogin | null = null;

  constructor(deps: OAuthApiDependencies) {
    this.deps = deps;
  }

  private account(): AuthApiDependencies {
    const account = this.deps.account;
    if (account === undefined) throw new Error('The web sign-in client has no account dependencies');
    return account;
  }

  private now(): Date {
    return this.deps.account?.now?.() ?? new Date();
  }

  private sessionId(): string {
    const bytes = this.deps.randomBytes(SESSION_ID_BYTES);
    const id = bytesToHex(bytes);
    zeroOut(bytes);
    return id;
  }

  /** Forgets a web sign-in that was waiting for its passphrase (also on every lock). */
  clearPendingLogin(): void {
    this.pending = null;
  }

  /** Creates the account of a new web sign-in identity, with keys derived from the passphrase, and opens it. */
  async registerOAuthUser(
    oauthToken: string,
    username: string,
    passphrase: string,
    options: OAuthRegisterOptions = {},
  ): Promise<OAuthRegistrationResult> {
    const account = this.account();
    const { transport, crypto, session, serverConfig } = account;
    validateUsername(username);
    validatePassword(passphrase);
    await serverConfig.ensure();

    const secrets: Uint8Array[] = [];
    let stored = false;
    try {
      const keys = await crypto.createAccountKeys(passphrase, username, PASSPHRASE_SIGNING_LABEL);
      secrets.push(...accountKeySecrets(keys));
      const { salt, kMaster, kAuth, account: accountKeys, sealedPrivateKey: sealed, signing, context } = keys;
      const transcript = crypto.buildAuthTranscript({
        operation: 'OAUTH_REGISTRATION',
        challenge: utf8(oauthToken),
        context,
      });
      const signature = crypto.signAuthTranscript(transcript, signing.privateKey);
      zeroOut(signing.privateKey);

      const answer = await transport.post('/oauth/register', webSignInAnswer, {
        oauthToken,
        username,
        salt: bytesToHex(salt),
        publicKey: bytesToHex(accountKeys.publicKey),
        privateKeyEncrypted: bytesToHex(sealed.ciphertext),
        ivPrivateKey: bytesToHex(sealed.iv),
        passphrasePublicKey: bytesToHex(signing.publicKey),
        passphraseSignature: bytesToHex(signature),
        ...(options.marketingContactConsent !== undefined
          ? { marketingContactConsent: options.marketingContactConsent }
          : {}),
        ...(options.tosAccepted !== undefined ? { tosAccepted: options.tosAccepted } : {}),
        ...(options.privacyPolicyAccepted !== undefined
          ? { privacyPolicyAccepted: options.privacyPolicyAccepted }
          : {}),
        ...(options.firstName !== undefined ? { firstName: options.firstName } : {}),
        ...(options.lastName !== undefined ? { lastName: options.lastName } : {}),
      });
      const user = answer.user ?? {};
      const now = this.now();
      const record: SessionRecord = {
        userId: user.id ?? user.userId ?? '',
        username: user.username ?? username,
        ...profileOf(user),
        isEmailVerified: user.isEmailVerified ?? false,
        authMethod: 'oauth',
        kMaster,
        kAuth,
        privateKey: accountKeys.privateKey,
        publicKey: accountKeys.publicKey,
        settings: user.settings ?? {},
        loginCount: 1,
        lastLoginAt: user.lastLoginAt ?? now.toISOString(),
        createdAt: user.createdAt ?? now.toISOString(),
        jwtIssuedAt: now.toISOString(),
        jwtExpiresAt: answer.jwtExpiresAt ?? new Date(now.getTime() + DEFAULT_SESSION_MS).toISOString(),
        sessionId: this.sessionId(),
      };
      session.setSession(record);
      stored = true;
      await syncResumeRecord(account, record);
      return {
        userId: record.userId,
        username: record.username,
        email: record.email,
        firstName: record.firstName,
        lastName: record.lastName,
        isEmailVerified: record.isEmailVerified,
        settings: record.settings,
        createdAt: now.toISOString(),
      };
    } catch (error: unknown) {
      if (stored) session.clearSession();
      else for (const secret of secrets) zeroOut(secret);
      throw asAuthFailure(error, 'oauth_registration');
    }
  }

  /**
   * Unlocks an existing account after a web sign-in with its passphrase. The service session the sign-in opened
   * is kept for ten minutes, so a mistyped passphrase is retried against the account's key data without signing
   * in again.
   */
  async loginOAuthUser(oauthToken: string, passphrase: string): Promise<LoginResult> {
    const account = this.account();
    const { transport, crypto, session, serverConfig } = account;
    await serverConfig.ensure();

    const secrets: Uint8Array[] = [];
    let stored = false;
    try {
      const pending = this.pending;
      let answer: WebSignInAnswer;
      let loginData: AccountKeyData;
      if (pending !== null && pending.token === oauthToken && pending.expiresAt > this.now().getTime()) {
        const keyData = await transport.get('/users/me/key-data', accountKeyDataAnswer);
        const pendingUser = pending.answer.user;
        if (!sameId(keyData.userId, pendingUser?.id ?? pendingUser?.userId)) {
          this.pending = null;
          throw new QuillmarkAuthError('Account session changed. Sign in again.', 'oauth_login');
        }
        const method = keyData.credentialMethod;
        answer = {
          ...pending.answer,
          ...(method !== undefined ? { user: { ...pendingUser, authMethod: method } } : {}),
        };
        loginData = keyData;
      } else {
        this.pending = null;
        answer = await transport.post('/oauth/login', webSignInAnswer, { oauthToken });
        this.pending = { token: oauthToken, answer, expiresAt: this.now().getTime() + PENDING_LOGIN_MS };
        loginData = answer.keyData ?? {};
      }

      const salt = decodeHex(loginData.passwordSalt, 'hexToBytes');
      const kMaster = await crypto.deriveMasterKey(passphrase, salt);
      secrets.push(kMaster);
      let privateKey: Uint8Array;
      try {
        privateKey = await crypto.decryptAESGCM(
          kMaster,
          decodeHex(loginData.privateKeyEncrypted, 'hexToBytes'),
          decodeHex(loginData.privateKeyIv, 'hexToBytes'),
        );
      } catch {
        throw new QuillmarkAuthError('Invalid encryption passphrase', 'oauth_login', { code: 'INVALID_PASSPHRASE' });
      }
      secrets.push(privateKey);
      const publicKey = decodeHex(loginData.publicKey, 'hexToBytes');
      if (!constantTimeEqual(crypto.getPublicKeyFromPrivateKey(privateKey), publicKey)) {
        throw new QuillmarkAuthError('Key verification failed', 'oauth_login', { code: 'KEY_MISMATCH' });
      }
      this.pending = null;
      const kAuth = await crypto.deriveAuthKey(passphrase, salt);
      secrets.push(kAuth);

      const user = answer.user ?? {};
      const userId = user.id ?? user.userId ?? loginData.userId ?? '';
      if (answer.passphraseVerifierToken !== undefined) {
        await this.backfillVerifier(answer.passphraseVerifierToken, userId, kAuth);
      }

      const now = this.now();
      const record: SessionRecord = {
        userId,
        username: user.username ?? '',
        ...profileOf(user),
        isEmailVerified: user.isEmailVerified ?? false,
        authMethod: user.authMethod === 'password' ? 'password' : 'oauth',
        kMaster,
        kAuth,
        privateKey,
        publicKey,
        settings: user.settings ?? {},
        loginCount: user.loginCount ?? 0,
        lastLoginAt: user.lastLoginAt ?? now.toISOString(),
        createdAt: user.createdAt ?? now.toISOString(),
        jwtIssuedAt: now.toISOString(),
        jwtExpiresAt: answer.jwtExpiresAt ?? new Date(now.getTime() + DEFAULT_SESSION_MS).toISOString(),
        sessionId: this.sessionId(),
      };
      session.setSession(record);
      stored = true;
      await syncResumeRecord(account, record);
      return loginResultOf(record);
    } catch (error: unknown) {
      if (stored) session.clearSession();
      else for (const secret of secrets) zeroOut(secret);
      throw asAuthFailure(error, 'oauth_login');
    }
  }

  /** Registers the passphrase signing key of an account made before it existed; a failure changes nothing. */
  private async backfillVerifier(token: string, userId: string, kAuth: Uint8Array): Promise<void> {
    const { transport, crypto } = this.account();
    let signingKey: Uint8Array | undefined;
    try {
      const signing = crypto.deriveAuthKeypair(kAuth, PASSPHRASE_SIGNING_LABEL);
      signingKey = signing.privateKey;
      const transcript = crypto.buildAuthTranscript({
        operation: 'PASSPHRASE_BACKFILL',
        subject: crypto.uuidToBytes(userId),
        challenge: utf8(token),
        context: crypto.buildVerifierBackfillContext(signing.publicKey),
      });
      const signature = crypto.signAuthTranscript(transcript, signing.privateKey);
      await transport.post('/oauth/passphrase-verifier', ignoredAnswer, {
        token,
        passphrasePublicKey: bytesToHex(signing.publicKey),
        passphraseSignature: bytesToHex(signature),
      });
    } catch {
      // The account keeps working without it; the next unlock is offered the step again.
    } finally {
      if (signingKey !== undefined) zeroOut(signingKey);
    }
  }

  async getBrowserStatus(): Promise<BrowserSignInStatus> {
    const answer = await this.deps.transport.get('/oauth/browser/status', browserStatusAnswer);
    return { google: answer.google === true, apple: answer.apple === true };
  }

  async getLoginMethods(): Promise<JsonObject> {
    return this.deps.transport.get('/oauth/methods', loginMethodsAnswer);
  }

  async startBrowserAuth(provider: BrowserProvider, native: boolean, link = false): Promise<BrowserAuthStart> {
    this.deps.dropPendingWebSignIn?.();
    const half = () => bytesToHex(this.deps.randomBytes(VERIFIER_HALF_BYTES));
    const verifier = half() + half();
    const answer = await this.deps.transport.post('/oauth/browser/start', browserStartAnswer, {
      provider,
      challenge: challengeOf(verifier),
      native,
      link,
    });
    return { ...answer, verifier };
  }

  async exchangeBrowserAuth(start: Pick<BrowserAuthStart, 'flowId' | 'verifier'>, completionCode: string) {
    return this.deps.transport.post('/oauth/browser/exchange', browserExchangeAnswer, {
      flowId: start.flowId,
      verifier: start.verifier,
      completionCode,
    });
  }

  async getGoogleStatus(): Promise<{ configured: boolean; redirectUri: string | undefined }> {
    const answer = await this.deps.transport.get('/oauth/google/status', googleStatusAnswer);
    return { configured: answer.configured === true, redirectUri: answer.redirectUri };
  }

  async startGoogleAuth(): Promise<string> {
    const answer = await this.deps.transport.get('/oauth/google/url', googleUrlAnswer);
    const url = answer.success === true ? answer.url : undefined;
    if (url === undefined) {
      throw new QuillmarkAuthError('Failed to get Google OAuth URL', 'oauth', { code: 'OAUTH_URL_FAILED' });
    }
    return url;
  }

  async handleGoogleCallback(code: string, state: string): Promise<JsonObject> {
    return this.deps.transport.post('/oauth/google/callback', googleCallbackAnswer, { code, state });
  }
}
