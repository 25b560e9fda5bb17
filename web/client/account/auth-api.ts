// Password registration and sign-in. Registration builds the key hierarchy on this device and signs it for the
// service; sign-in proves possession of kAuth by signing the service's one-time nonce, then unwraps the account's
// private key with kMaster and checks it against the stored public key before the session counts as open.

import { accountKeySecrets, PASSWORD_SIGNING_LABEL } from '../crypto/client-crypto';
import { getTreeState, updateTreeState, type TreeState } from '../nodes/tree-state';
import { bytesToHex, hexToBytes, isHexText } from '../transport/bytes';
import { constantTimeEqual, zeroOut } from '../crypto/secrets';
import { QuillmarkAPIError, QuillmarkAuthError, QuillmarkCryptoError, asAuthFailure } from '../transport/errors';
import {
  RESUME_CLEANUP_FAILED,
  clearResumeInBackground,
  getSettings,
  resumePayload,
  shortLivedUnlockMinutes,
  stillTheSession,
  syncResumeRecord,
  tryResumeShortLivedSession,
  updateSettings,
} from './account-session';
import {
  accountKeyData,
  accountKeyDataAnswer,
  sessionAnswer,
  userRecord,
  type AccountKeyData,
  type UserRecord,
} from './account-answers';
import type { AuthApiDependencies, SessionCheck } from './auth-dependencies';
import { answer, boolean, ignoredAnswer, jsonObject, object, optional, text } from '../transport/decode';
import {
  changePassword,
  deleteAccountAtService,
  getProfileInfo,
  logoutAllOtherDevices,
  readVerifiedSession,
  rekeyAccount,
  submitCredentialChange,
  updateLoginMethod,
  updateProfile,
  verifyCurrentPasswordAndProve,
  type CredentialChange,
  type CurrentCredentialProof,
  type ProfileInfo,
  type ProfileUpdate,
  type VerifiedSession,
} from './credential-changes';
import type { AccountSettings, SessionRecord } from './session-store';
import { requirePassword, validateEmail, validatePassword, validateUsername } from './validators';

const KEY_CHECK_FAILED = 'KEY_VERIFICATION_FAILED';
const IV_HEX_LENGTH = 24;
const PUBLIC_KEY_HEX_LENGTH = 64;
const DEFAULT_SESSION_MS = 7 * 24 * 60 * 60 * 1000;

const loginAnswer = answer(
  'sign-in answer',
  object({ user: optional(userRecord), keyData: optional(accountKeyData), jwtExpiresAt: optional(text) }),
);

const registrationAnswer = answer(
  'registration answer',
  object({ user: optional(userRecord), requiresEmailVerification: optional(boolean) }),
);

const registrationChallengeAnswer = answer('registration challenge', object({ registrationNonce: optional(text) }));

const usernameAnswer = answer('username answer', object({ success: optional(boolean), username: optional(text) }));

const verificationAnswer = answer('verification answer', jsonObject);

export interface LoginOptions {
  /** Receives a progress text for every step of the sign-in. */
  readonly onStep?: (step: string) => void;
}

export interface LoginResult {
  readonly userId: string;
  readonly username: string;
  readonly email: string | undefined;
  readonly firstName: string | undefined;
  readonly lastName: string | undefined;
  readonly isEmailVerified: boolean;
  readonly settings: AccountSettings;
  readonly loginCount: number;
  readonly lastLoginAt: string;
  readonly jwtIssuedAt: string;
  readonly jwtExpiresAt: string;
}

/** What a completed sign-in tells its caller: the session record without its keys. */
export function loginResultOf(record: SessionRecord): LoginResult {
  return {
    userId: record.userId,
    username: record.username,
    email: record.email,
    firstName: record.firstName,
    lastName: record.lastName,
    isEmailVerified: record.isEmailVerified,
    settings: record.settings,
    loginCount: record.loginCount,
    lastLoginAt: record.lastLoginAt,
    jwtIssuedAt: record.jwtIssuedAt,
    jwtExpiresAt: record.jwtExpiresAt,
  };
}

export interface RegisterOptions {
  readonly email?: string;
  readonly firstName?: string;
  readonly lastName?: string;
  readonly marketingContactConsent?: boolean;
  readonly locale?: string;
}

export interface RegistrationResult {
  readonly userId: string | undefined;
  readonly username: string | undefined;
  readonly email: string | undefined;
  readonly firstName: string | undefined;
  readonly lastName: string | undefined;
  readonly isEmailVerified: boolean;
  readonly requiresEmailVerification: boolean;
  readonly settings: AccountSettings;
  readonly createdAt: string | null | undefined;
}

function nonEmpty(value: string | null | undefined): string | undefined {
  return value === null || value === undefined || value === '' ? undefined : value;
}

function sameId(a: string | undefined, b: string | undefined): boolean {
  return a !== undefined && b !== undefined && a.toLowerCase() === b.toLowerCase();
}

/** Hex from the service; malformed text is a cryptographic failure of the step that needed it. */
function decodeHex(text: string | undefined, operation: string): Uint8Array {
  try {
    return hexToBytes(text ?? '');
  } catch (error: unknown) {
    throw new QuillmarkCryptoError(error instanceof Error ? error.message : String(error), operation);
  }
}

function keyCheckFailure(message: string): QuillmarkAuthError {
  return new QuillmarkAuthError(message, 'login', { code: KEY_CHECK_FAILED });
}

/** The wrapped private key, its IV and the public key must all be well-formed before anything is decrypted. */
function checkKeyShape(keyData: AccountKeyData): void {
  const { privateKeyEncrypted, privateKeyIv, publicKey } = keyData;
  if (
    !isHexText(privateKeyEncrypted) ||
    !isHexText(privateKeyIv) ||
    !isHexText(publicKey) ||
    privateKeyIv.length !== IV_HEX_LENGTH ||
    publicKey.length !== PUBLIC_KEY_HEX_LENGTH
  ) {
    throw keyCheckFailure('Invalid account key response.');
  }
}

export class AuthApi {
  private readonly deps: AuthApiDependencies;
  private loginInProgress = false;
  private readonly lockListeners: Array<() => void> = [];

  constructor(deps: AuthApiDependencies) {
    this.deps = deps;
  }

  private now(): Date {
    return this.deps.now?.() ?? new Date();
  }

  async login(identifier: string, password: string, options: LoginOptions = {}): Promise<LoginResult> {
    if (this.loginInProgress) throw new QuillmarkAuthError('A sign-in is already in progress.', 'login');
    this.loginInProgress = true;
    try {
      return await this.runLogin(identifier, password, options.onStep ?? (() => undefined));
    } finally {
      this.loginInProgress = false;
    }
  }

  private async runLogin(identifier: string, password: string, step: (text: string) => void): Promise<LoginResult> {
    const { transport, crypto, session, serverConfig } = this.deps;
    requirePassword(password);
    const byEmail = identifier.includes('@');
    if (byEmail) validateEmail(identifier);
    else validateUsername(identifier);

    step('Ensuring server configuration is loaded...');
    await serverConfig.ensure();
    step('Server configuration ready.');

    const secrets: Array<Uint8Array | undefined> = [];
    let signedIn = false;
    let sessionStored = false;
    try {
      step(`Fetching login data for ${identifier}...`);
      const loginData = await transport.get(
        `/users/${encodeURIComponent(identifier)}/login-data`,
        accountKeyDataAnswer,
      );
      step('Received login challenge (password salt, user ID, login nonce).');

      step('Deriving K_auth and K_master from password via Argon2...');
      const salt = decodeHex(loginData.passwordSalt, 'hexToBytes');
      const kAuth = await crypto.deriveAuthKey(password, salt);
      secrets.push(kAuth);
      const kMaster = await crypto.deriveMasterKey(password, salt);
      secrets.push(kMaster);
      step('Key derivation complete (K_auth, K_master).');

      step('Deriving the Ed25519 auth keypair from K_auth...');
      const signing = crypto.deriveAuthKeypair(kAuth);
      secrets.push(signing.privateKey);
      step('Signing the login transcript...');
      const nonce = decodeHex(loginData.loginNonce, 'hexToBytes');
      const transcript = crypto.buildAuthTranscript({
        operation: 'LOGIN',
        subject: crypto.uuidToBytes(loginData.userId ?? ''),
        challenge: nonce,
      });
      const signature = crypto.signAuthTranscript(transcript, signing.privateKey);
      zeroOut(signing.privateKey);
      const proof = crypto.computeHMAC(kAuth, nonce);
      step('Login signature computed.');
      step('Sending login signature to server for authentication...');

      const answer = await transport.post('/users/login', loginAnswer, {
        [byEmail ? 'email' : 'username']: identifier,
        loginNonce: loginData.loginNonce,
        authSignature: bytesToHex(signature),
        authPublicKey: bytesToHex(signing.publicKey),
        authProof: bytesToHex(proof),
      });
      signedIn = true;

      const keyData = answer.keyData ?? loginData;
      const user = answer.user ?? {};
      if (
        !sameId(keyData.userId, loginData.userId) ||
        !sameId(user.id ?? user.userId, loginData.userId) ||
        !sameId(keyData.passwordSalt, loginData.passwordSalt)
      ) {
        throw keyCheckFailure('Account keys changed during sign-in. Please try again.');
      }
      checkKeyShape(keyData);
      const username = user.username ?? identifier;
      step(`Server accepted credentials. JWT session established for user ${username}.`);

      step('Decrypting private key with K_master (AES-GCM)...');
      const privateKey = await crypto.decryptAESGCM(
        kMaster,
        decodeHex(keyData.privateKeyEncrypted, 'hexToBytes'),
        decodeHex(keyData.privateKeyIv, 'hexToBytes'),
      );
      secrets.push(privateKey);
      step('Private key decrypted.');
      step('Verifying decrypted private key matches stored public key...');
      const publicKey = decodeHex(keyData.publicKey, 'hexToBytes');
      const derivedPublicKey = crypto.getPublicKeyFromPrivateKey(privateKey);
      if (!constantTimeEqual(derivedPublicKey, publicKey)) {
        throw keyCheckFailure('Private key verification failed: decrypted private key does not match public key');
      }
      step('Private key verification passed.');

      const now = this.now();
      const record: SessionRecord = {
        userId: loginData.userId ?? '',
        username,
        ...optionalProfile(user),
        isEmailVerified: user.isEmailVerified ?? false,
        authMethod: 'password',
        kMaster,
        kAuth,
        privateKey,
        publicKey,
        settings: user.settings ?? {},
        loginCount: user.loginCount ?? 0,
        lastLoginAt: user.lastLoginAt ?? now.toISOString(),
        createdAt: user.createdAt ?? now.toISOString(),
        tosAcceptedAt: user.tosAcceptedAt ?? null,
        privacyPolicyAcceptedAt: user.privacyPolicyAcceptedAt ?? null,
        marketingContactAcceptedAt: user.marketingContactAcceptedAt ?? null,
        jwtIssuedAt: now.toISOString(),
        jwtExpiresAt: answer.jwtExpiresAt ?? new Date(now.getTime() + DEFAULT_SESSION_MS).toISOString(),
        sessionId: this.deps.platform.randomUUID(),
      };
      session.setSession(record);
      sessionStored = true;
      step(`Session stored in memory (userId=${record.userId}, sessionId=${record.sessionId}).`);

      const minutes = shortLivedUnlockMinutes(record.settings);
      const resume = this.deps.platform.sessionResume;
      if (minutes > 0 && resume !== undefined) {
        step(`Saving short-lived unlock session (TTL ${minutes} min)...`);
        await resume.save(resumePayload(record), minutes, stillTheSession(session, record));
        step('Short-lived session saved.');
      } else if (resume !== undefined) {
        // A record left by an earlier session (another user's, or from before the setting was turned off) must
        // not outlive this sign-in.
        await resume.clear().catch((error: unknown) => {
          if (this.deps.logToConsole()) console.warn(RESUME_CLEANUP_FAILED, error);
        });
      }

      step(`Login complete. JWT expires at ${record.jwtExpiresAt}.`);
      return loginResultOf(record);
    } catch (error: unknown) {
      // The service session was opened for keys this device cannot use: close it again.
      if (signedIn) await transport.post('/users/session/logout', ignoredAnswer).catch(() => undefined);
      if (sessionStored) {
        session.clearSession();
        await this.deps.platform.sessionResume?.clear().catch(() => undefined);
      }
      for (const secret of secrets) zeroOut(secret);
      throw asAuthFailure(error, 'login');
    }
  }

  async register(username: string, password: string, options: RegisterOptions = {}): Promise<RegistrationResult> {
    const { transport, crypto, serverConfig } = this.deps;
    validateUsername(username);
    validatePassword(password);
    if (options.email !== undefined) validateEmail(options.email);
    await serverConfig.ensure();

    const secrets: Uint8Array[] = [];
    try {
      const keys = await crypto.createAccountKeys(password, username, PASSWORD_SIGNING_LABEL);
      secrets.push(...accountKeySecrets(keys));
      const { salt, account: accountKeys, sealedPrivateKey: sealed, signing, context } = keys;

      const challenge = await transport.get('/users/registration-challenge', registrationChallengeAnswer);
      const transcript = crypto.buildAuthTranscript({
        operation: 'REGISTRATION',
        challenge: decodeHex(challenge.registrationNonce, 'hexToBytes'),
        context,
      });
      const signature = crypto.signAuthTranscript(transcript, signing.privateKey);

      const answer = await transport.post('/users', registrationAnswer, {
        username,
        authPublicKey: bytesToHex(signing.publicKey),
        authSignature: bytesToHex(signature),
        registrationNonce: challenge.registrationNonce,
        salt: bytesToHex(salt),
        publicKey: bytesToHex(accountKeys.publicKey),
        privateKeyEncrypted: bytesToHex(sealed.ciphertext),
        ivPrivateKey: bytesToHex(sealed.iv),
        ...(options.email !== undefined ? { email: options.email } : {}),
        ...(options.firstName !== undefined ? { firstName: options.firstName } : {}),
        ...(options.lastName !== undefined ? { lastName: options.lastName } : {}),
        ...(options.marketingContactConsent !== undefined
          ? { marketingContactConsent: options.marketingContactConsent }
          : {}),
        ...(options.locale !== undefined ? { settings: { general: { language: options.locale } } } : {}),
      });
      const requiresEmailVerification = answer.requiresEmailVerification === true;
      return {
        userId: answer.user?.userId ?? answer.user?.id,
        username: answer.user?.username,
        email: options.email,
        firstName: options.firstName,
        lastName: options.lastName,
        isEmailVerified: !requiresEmailVerification,
        requiresEmailVerification,
        settings: {},
        createdAt: answer.user?.createdAt,
      };
    } catch (error: unknown) {
      throw asAuthFailure(error, 'registration');
    } finally {
      for (const secret of secrets) zeroOut(secret);
    }
  }

  async suggestUsername(email: string): Promise<string> {
    validateEmail(email);
    try {
      const answer = await this.deps.transport.get('/users/suggest-username', usernameAnswer, { email });
      if (answer.success === undefined || answer.username === undefined) {
        throw new QuillmarkAPIError('Failed to get suggested username', 'suggestUsername', 500);
      }
      return answer.username;
    } catch (error: unknown) {
      throw asAuthFailure(error, 'suggestUsername');
    }
  }

  async resendVerificationEmail(identifier?: string, locale?: string): Promise<void> {
    const target = nonEmpty(identifier) ?? this.deps.session.getUsername() ?? undefined;
    if (target === undefined) {
      throw new QuillmarkAuthError(
        'Must provide username/email or be logged in to resend verification email',
        'email_verification',
      );
    }
    try {
      await this.deps.transport.post('/users/resend-verification', ignoredAnswer, {
        [target.includes('@') ? 'email' : 'username']: target,
        ...(locale !== undefined ? { locale } : {}),
      });
    } catch (error: unknown) {
      throw asAuthFailure(error, 'email_verification');
    }
  }

  async verifyEmail(token: string): Promise<Record<string, unknown>> {
    if (token === '') throw new QuillmarkAuthError('Verification token is required', 'email_verification');
    try {
      // Encoded: the token is outside input and must not change the path.
      const answer = await this.deps.transport.get(
        `/users/verify-email/${encodeURIComponent(token)}`,
        verificationAnswer,
      );
      this.deps.session.updateSession({ isEmailVerified: true });
      return answer;
    } catch (error: unknown) {
      throw asAuthFailure(error, 'email_verification');
    }
  }

  /** Whether the session cookie names a live session (a 401 is the expected "no"). */
  async checkSessionFromCookie(options: { throwOnError?: boolean } = {}): Promise<SessionCheck> {
    try {
      const answer = await this.deps.transport.get('/users/session', sessionAnswer, undefined, {
        expectUnauth: true,
      });
      const found = answer.session;
      if (found?.userId === undefined || found.username === undefined) return { valid: false };
      return {
        valid: true,
        userId: found.userId,
        username: found.username,
        ...(found.issuedAt !== undefined ? { issuedAt: found.issuedAt } : {}),
        ...(found.expiresAt !== undefined ? { expiresAt: found.expiresAt } : {}),
      };
    } catch (error: unknown) {
      if (options.throwOnError === true) throw error;
      return { valid: false };
    }
  }

  /** Ends the service session, then forgets the local one whatever the service said. */
  async logout(): Promise<void> {
    try {
      await this.deps.transport.post('/users/session/logout', ignoredAnswer);
    } catch (error: unknown) {
      if (this.deps.logToConsole()) console.warn('Server logout failed, proceeding with local logout:', error);
    }
    this.lock({ clearResume: true });
  }

  /** Forgets the local session and wipes its keys; the saved resume record goes too unless told otherwise. */
  lock(options: { clearResume?: boolean } = {}): void {
    if (options.clearResume !== false) clearResumeInBackground(this.deps);
    this.deps.session.clearSession();
    for (const listener of this.lockListeners) listener();
  }

  /** Runs after every lock and sign-out, once the session is gone: for caches of keys held elsewhere. */
  onLocked(listener: () => void): void {
    this.lockListeners.push(listener);
  }

  /** Adopts the cookie session after a restart with the keys of the stored resume record; false when it cannot. */
  tryResumeShortLivedSession(sessionInfo?: Partial<SessionCheck>): Promise<boolean> {
    return tryResumeShortLivedSession(this.deps, sessionInfo);
  }

  /** After the keys or the user changed (web sign-in, registration, password change, re-key). */
  async syncResumeBlobAfterKeyChange(): Promise<void> {
    const current = this.deps.session.getSession();
    if (current !== null) await syncResumeRecord(this.deps, current);
  }

  getSettings(): Promise<AccountSettings> {
    return getSettings(this.deps);
  }

  updateSettings(settings: AccountSettings): Promise<void> {
    return updateSettings(this.deps, settings);
  }

  getTreeState(): Promise<TreeState> {
    return getTreeState(this.deps);
  }

  updateTreeState(state: TreeState): Promise<void> {
    return updateTreeState(this.deps, state);
  }

  /** Proves the current secret again; the caller wipes the proof's keys (`wipeProof`). */
  verifyCurrentPasswordAndProve(username: string, secret: string, phase: string): Promise<CurrentCredentialProof> {
    return verifyCurrentPasswordAndProve(this.deps, username, secret, phase);
  }

  submitCredentialChange(change: CredentialChange): Promise<void> {
    return submitCredentialChange(this.deps, change);
  }

  changePassword(currentPassword: string, newPassword: string): Promise<void> {
    return changePassword(this.deps, currentPassword, newPassword);
  }

  rekeyAccount(password: string): Promise<void> {
    return rekeyAccount(this.deps, password);
  }

  /** Links a web sign-in identity (given its token), or enables password sign-in when no token is given. */
  updateLoginMethod(secret: string, oauthToken?: string | null): Promise<void> {
    return updateLoginMethod(this.deps, secret, oauthToken);
  }

  /** Deletes the account at the service, then forgets the session, its resume record and the key caches. */
  async deleteAccount(secret: string): Promise<void> {
    await deleteAccountAtService(this.deps, secret);
    this.lock({ clearResume: true });
  }

  logoutAllOtherDevices(): Promise<number> {
    return logoutAllOtherDevices(this.deps);
  }

  getProfileInfo(userId: string): Promise<ProfileInfo> {
    return getProfileInfo(this.deps, userId);
  }

  updateProfile(profile: ProfileUpdate): Promise<void> {
    return updateProfile(this.deps, profile);
  }

  /** The service's view of this session; when it has none, the local session is forgotten and the answer is null. */
  async verifySession(): Promise<VerifiedSession | null> {
    if (!this.deps.session.isAuthenticated()) return null;
    try {
      return await readVerifiedSession(this.deps);
    } catch {
      this.lock({ clearResume: false });
      return null;
    }
  }

  /** After a session refresh: keeps the saved resume record in step while the user wants one. */
  async refreshShortLivedSession(): Promise<void> {
    const current = this.deps.session.getSession();
    const resume = this.deps.platform.sessionResume;
    if (current === null || resume === undefined) return;
    const minutes = shortLivedUnlockMinutes(current.settings);
    if (minutes > 0) await resume.save(resumePayload(current), minutes, stillTheSession(this.deps.session, current));
  }
}

function optionalProfile(user: UserRecord): Pick<SessionRecord, 'email' | 'firstName' | 'lastName'> {
  const email = nonEmpty(user.email);
  const firstName = nonEmpty(user.firstName);
  const lastName = nonEmpty(user.lastName);
  return {
    ...(email !== undefined ? { email } : {}),
    ...(firstName !== undefined ? { firstName } : {}),
    ...(lastName !== undefined ? { lastName } : {}),
  };
}
