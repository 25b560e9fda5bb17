// Changing a signed-in account's credentials. Every change first proves the current secret again: the keys are
// re-derived, checked against the account's stored key pair, and a fresh account nonce from the service is
// answered with an HMAC proof and a transcript signed by the current signing key. Every derived key and
// decrypted private-key copy is wiped whatever the outcome; secrets are never logged.

import type { Argon2Params } from '../config';
import { PASSPHRASE_SIGNING_LABEL, PASSWORD_SIGNING_LABEL, type KeyPair } from '../crypto/client-crypto';
import { bytesToHex, hexToBytes, utf8 } from '../transport/bytes';
import { constantTimeEqual, zeroOut } from '../crypto/secrets';
import { answer, ignoredAnswer, nullable, number, object, optional, text } from '../transport/decode';
import { QuillmarkAPIError, QuillmarkAuthError, authErrorFromApi } from '../transport/errors';
import { syncResumeRecord } from './account-session';
import { accountKeyDataAnswer, sessionAnswer, type AccountKeyData } from './account-answers';
import type { AuthApiDependencies } from './auth-dependencies';
import type { AuthMethod } from './session-store';
import { validatePassword } from './validators';

/** The account's key data as GET /users/me/key-data (or the login-data read) answers it. */
const INCORRECT_PASSWORD = 'INCORRECT_PASSWORD';
const KEY_CHECK_FAILED = 'KEY_VERIFICATION_FAILED';
const NEW_SALT_LENGTH = 16;

/** The current secret proven again: its keys, the account's private key and the answer to the service's nonce. */
export interface CurrentCredentialProof {
  readonly kAuthOld: Uint8Array;
  readonly kMasterOld: Uint8Array;
  readonly privateKey: Uint8Array;
  readonly publicKey: Uint8Array;
  readonly userId: string;
  readonly loginNonce: Uint8Array;
  readonly loginNonceHex: string;
  readonly currentAuthProofHex: string;
}

export interface CredentialChange {
  readonly proof: CurrentCredentialProof;
  readonly newKAuth: Uint8Array;
  readonly newSalt: Uint8Array;
  readonly newPrivateKeyEncrypted: Uint8Array;
  readonly newPrivateKeyIv: Uint8Array;
}

export interface ProfileInfo {
  readonly profileFolderNodeId: string | null;
  readonly firstName: string | null;
  readonly lastName: string | null;
  readonly username: string | null;
}

export interface ProfileUpdate {
  readonly firstName?: string;
  readonly lastName?: string;
  readonly profileFolderNodeId?: string;
  readonly marketingContactConsent?: boolean;
}

export interface VerifiedSession {
  readonly userId: string | undefined;
  readonly username: string | undefined;
  readonly email: string | undefined;
  readonly isEmailVerified: boolean;
  readonly jwtIssuedAt: string | undefined;
  readonly jwtExpiresAt: string | undefined;
}

export function wipeProof(proof: CurrentCredentialProof): void {
  zeroOut(proof.kAuthOld);
  zeroOut(proof.kMasterOld);
  zeroOut(proof.privateKey);
}

function signingLabel(method: AuthMethod | undefined): string {
  return method === 'oauth' ? PASSPHRASE_SIGNING_LABEL : PASSWORD_SIGNING_LABEL;
}

function sameId(a: string | undefined, b: string | null): boolean {
  return a !== undefined && b !== null && a.toLowerCase() === b.toLowerCase();
}

function incorrect(phase: string): QuillmarkAuthError {
  return new QuillmarkAuthError('Current password is incorrect', phase, { code: INCORRECT_PASSWORD });
}

/** Requests made after the proof: a refusal becomes the operation's auth error with the service's code. */
async function asPhase<T>(phase: string, request: () => Promise<T>): Promise<T> {
  try {
    return await request();
  } catch (error: unknown) {
    throw error instanceof QuillmarkAPIError ? authErrorFromApi(error, phase) : error;
  }
}

function requireSession(deps: AuthApiDependencies, message: string, phase: string): void {
  if (!deps.session.isAuthenticated()) throw new QuillmarkAuthError(message, phase);
}

function requireUsername(deps: AuthApiDependencies, phase: string): string {
  const username = deps.session.getUsername();
  if (username === null || username === '') throw new QuillmarkAuthError('No username in session', phase);
  return username;
}

async function readKeyData(deps: AuthApiDependencies, username: string): Promise<AccountKeyData> {
  try {
    return await deps.transport.get('/users/me/key-data', accountKeyDataAnswer);
  } catch (error: unknown) {
    if (!(error instanceof QuillmarkAPIError) || error.statusCode !== 404) throw error;
    return deps.transport.get(`/users/${encodeURIComponent(username)}/login-data`, accountKeyDataAnswer);
  }
}

/** Proves the current secret; the caller owns the proof and must `wipeProof` it. */
export async function verifyCurrentPasswordAndProve(
  deps: AuthApiDependencies,
  username: string,
  secret: string,
  phase: string,
): Promise<CurrentCredentialProof> {
  const { crypto, session } = deps;
  await deps.serverConfig.ensure();
  const keyData = await readKeyData(deps, username);
  if (!sameId(keyData.userId, session.getUserId())) {
    throw new QuillmarkAuthError('Account session changed. Please sign in again.', phase, { code: KEY_CHECK_FAILED });
  }
  const method = keyData.credentialMethod;
  if (method === 'oauth' || method === 'password') session.updateSession({ authMethod: method });

  let kAuthOld: Uint8Array | undefined;
  let kMasterOld: Uint8Array | undefined;
  let privateKey: Uint8Array | undefined;
  try {
    const salt = hexToBytes(keyData.passwordSalt ?? '');
    kAuthOld = await crypto.deriveAuthKey(secret, salt);
    kMasterOld = await crypto.deriveMasterKey(secret, salt);
    privateKey = await crypto.decryptAESGCM(
      kMasterOld,
      hexToBytes(keyData.privateKeyEncrypted ?? ''),
      hexToBytes(keyData.privateKeyIv ?? ''),
    );
    const publicKey = hexToBytes(keyData.publicKey ?? '');
    if (!constantTimeEqual(crypto.getPublicKeyFromPrivateKey(privateKey), publicKey)) throw incorrect(phase);
    const loginNonceHex = keyData.loginNonce ?? '';
    const loginNonce = hexToBytes(loginNonceHex);
    return {
      kAuthOld,
      kMasterOld,
      privateKey,
      publicKey,
      userId: keyData.userId ?? '',
      loginNonce,
      loginNonceHex,
      currentAuthProofHex: bytesToHex(crypto.computeHMAC(kAuthOld, loginNonce)),
    };
  } catch {
    zeroOut(kAuthOld);
    zeroOut(kMasterOld);
    zeroOut(privateKey);
    throw incorrect(phase);
  }
}

/** Sends a new credential, signed by the current signing key and by the new one. */
export async function submitCredentialChange(deps: AuthApiDependencies, change: CredentialChange): Promise<void> {
  const { crypto } = deps;
  const { proof } = change;
  const method = deps.session.getSession()?.authMethod;
  const label = signingLabel(method);
  let oldSigning: KeyPair | undefined;
  let newSigning: KeyPair | undefined;
  try {
    oldSigning = crypto.deriveAuthKeypair(proof.kAuthOld, label);
    newSigning = crypto.deriveAuthKeypair(change.newKAuth, label);
    const transcript = crypto.buildAuthTranscript({
      operation: method === 'oauth' ? 'PASSPHRASE_CHANGE' : 'PASSWORD_CHANGE',
      subject: crypto.uuidToBytes(proof.userId),
      challenge: proof.loginNonce,
      context: crypto.buildCredentialChangeContext(
        newSigning.publicKey,
        change.newSalt,
        change.newPrivateKeyEncrypted,
        change.newPrivateKeyIv,
      ),
    });
    await deps.transport.patch('/users/me/password', ignoredAnswer, {
      login_nonce: proof.loginNonceHex,
      current_auth_signature: bytesToHex(crypto.signAuthTranscript(transcript, oldSigning.privateKey)),
      current_auth_proof: proof.currentAuthProofHex,
      auth_public_key: bytesToHex(newSigning.publicKey),
      auth_signature: bytesToHex(crypto.signAuthTranscript(transcript, newSigning.privateKey)),
      password_salt: bytesToHex(change.newSalt),
      private_key_encrypted: bytesToHex(change.newPrivateKeyEncrypted),
      private_key_iv: bytesToHex(change.newPrivateKeyIv),
    });
  } finally {
    zeroOut(oldSigning?.privateKey);
    zeroOut(newSigning?.privateKey);
  }
}

/**
 * Re-derives the keys for `newSecret` under `params` (the configured ones when absent), re-wraps the private key,
 * submits, and only after the service accepted puts the new keys into the session and rewrites the resume record.
 */
async function replaceCredential(
  deps: AuthApiDependencies,
  currentSecret: string,
  newSecret: string,
  phase: string,
  params: Argon2Params | undefined,
): Promise<void> {
  const { crypto, session } = deps;
  const username = requireUsername(deps, phase);
  const proof = await verifyCurrentPasswordAndProve(deps, username, currentSecret, phase);
  let newKAuth: Uint8Array | undefined;
  let newKMaster: Uint8Array | undefined;
  let adopted = false;
  try {
    const newSalt = crypto.generateSalt(NEW_SALT_LENGTH);
    const authKey =
      params === undefined
        ? await crypto.deriveAuthKey(newSecret, newSalt)
        : await crypto.deriveAuthKeyWithParams(newSecret, newSalt, params);
    newKAuth = authKey;
    newKMaster =
      params === undefined
        ? await crypto.deriveMasterKey(newSecret, newSalt)
        : await crypto.deriveMasterKeyWithParams(newSecret, newSalt, params);
    const sealed = await crypto.encryptAESGCM(newKMaster, proof.privateKey);
    await asPhase(phase, () =>
      submitCredentialChange(deps, {
        proof,
        newKAuth: authKey,
        newSalt,
        newPrivateKeyEncrypted: sealed.ciphertext,
        newPrivateKeyIv: sealed.iv,
      }),
    );
    session.replaceKeys({ kAuth: newKAuth, kMaster: newKMaster });
    adopted = true;
    const current = session.getSession();
    if (current !== null) await syncResumeRecord(deps, current);
  } finally {
    if (!adopted) {
      zeroOut(newKAuth);
      zeroOut(newKMaster);
    }
    wipeProof(proof);
  }
}

export async function changePassword(
  deps: AuthApiDependencies,
  currentPassword: string,
  newPassword: string,
): Promise<void> {
  const phase = 'password_change';
  validatePassword(newPassword);
  requireSession(deps, 'Must be logged in to change password', phase);
  await replaceCredential(deps, currentPassword, newPassword, phase, undefined);
}

function completeParams(params: Argon2Params | undefined): params is Argon2Params {
  return (
    params !== undefined &&
    [params.memory, params.iterations, params.parallelism].every(
      (value) => typeof value === 'number' && !Number.isNaN(value),
    )
  );
}

export async function rekeyAccount(deps: AuthApiDependencies, password: string): Promise<void> {
  const phase = 'rekey_account';
  requireSession(deps, 'Must be logged in to re-key account', phase);
  requireUsername(deps, phase);
  const params = deps.crypto.rekeyParams();
  if (!completeParams(params)) {
    throw new QuillmarkAuthError(
      'Server has not set re-key parameters. Re-key is only available when the admin has configured target ' +
        'Argon2 parameters for migration.',
      phase,
    );
  }
  await replaceCredential(deps, password, password, phase, params);
}

/**
 * Links a web sign-in identity (with its token) or, without one, gives a web sign-in account password sign-in
 * with the same secret. Errors pass unchanged.
 */
export async function updateLoginMethod(
  deps: AuthApiDependencies,
  secret: string,
  oauthToken?: string | null,
): Promise<void> {
  const phase = 'login_methods';
  requireSession(deps, 'Sign in first', phase);
  const { crypto, session, transport } = deps;
  const proof = await verifyCurrentPasswordAndProve(deps, session.getUsername() ?? '', secret, phase);
  let current: KeyPair | undefined;
  let password: KeyPair | undefined;
  try {
    current = crypto.deriveAuthKeypair(proof.kAuthOld, signingLabel(session.getSession()?.authMethod));
    password = crypto.deriveAuthKeypair(proof.kAuthOld, PASSWORD_SIGNING_LABEL);
    const linking = oauthToken !== undefined && oauthToken !== null && oauthToken !== '';
    const transcript = crypto.buildAuthTranscript({
      operation: linking ? 'LINK_IDENTITY' : 'ENABLE_PASSWORD',
      subject: crypto.uuidToBytes(proof.userId),
      challenge: proof.loginNonce,
      context: linking ? utf8(oauthToken) : password.publicKey,
    });
    const currentSignature = bytesToHex(crypto.signAuthTranscript(transcript, current.privateKey));
    if (linking) {
      await transport.post('/oauth/methods/link', ignoredAnswer, {
        login_nonce: proof.loginNonceHex,
        current_signature: currentSignature,
        oauth_token: oauthToken,
      });
    } else {
      await transport.post('/oauth/methods/enable-password', ignoredAnswer, {
        login_nonce: proof.loginNonceHex,
        current_signature: currentSignature,
        auth_public_key: bytesToHex(password.publicKey),
        auth_signature: bytesToHex(crypto.signAuthTranscript(transcript, password.privateKey)),
      });
      session.updateSession({ authMethod: 'password' });
    }
    const record = session.getSession();
    if (record !== null) await syncResumeRecord(deps, record);
  } finally {
    zeroOut(current?.privateKey);
    zeroOut(password?.privateKey);
    wipeProof(proof);
  }
}

/** Deletes the account at the service; the caller forgets the local session afterwards. */
export async function deleteAccountAtService(deps: AuthApiDependencies, secret: string): Promise<void> {
  const phase = 'account_deletion';
  requireSession(deps, 'Must be logged in to delete account', phase);
  const username = requireUsername(deps, phase);
  const { crypto } = deps;
  const proof = await verifyCurrentPasswordAndProve(deps, username, secret, phase);
  let signing: KeyPair | undefined;
  let signature: string;
  try {
    signing = crypto.deriveAuthKeypair(proof.kAuthOld, signingLabel(deps.session.getSession()?.authMethod));
    const transcript = crypto.buildAuthTranscript({
      operation: 'ACCOUNT_DELETION',
      subject: crypto.uuidToBytes(proof.userId),
      challenge: proof.loginNonce,
    });
    signature = bytesToHex(crypto.signAuthTranscript(transcript, signing.privateKey));
  } finally {
    zeroOut(signing?.privateKey);
    wipeProof(proof);
  }
  await asPhase(phase, () =>
    deps.transport.delete('/users/me', ignoredAnswer, {
      login_nonce: proof.loginNonceHex,
      auth_signature: signature,
      current_auth_proof: proof.currentAuthProofHex,
    }),
  );
}

export async function logoutAllOtherDevices(deps: AuthApiDependencies): Promise<number> {
  const phase = 'logout_all';
  requireSession(deps, 'Must be logged in to sign out other devices', phase);
  const answer = await asPhase(phase, () => deps.transport.post('/users/logout-all', logoutAllAnswer));
  return answer.revokedSessions ?? 0;
}

const logoutAllAnswer = answer('sign-out answer', object({ revokedSessions: optional(number) }));

const profileInfoAnswer = answer(
  'profile answer',
  object({
    profileInfo: optional(
      object({
        profileFolderNodeId: nullable(text),
        firstName: nullable(text),
        lastName: nullable(text),
        username: nullable(text),
      }),
    ),
  }),
);

const profileUpdateAnswer = answer(
  'profile answer',
  object({
    user: optional(
      object({
        firstName: optional(text),
        lastName: optional(text),
        marketingContactAcceptedAt: optional(text),
      }),
    ),
  }),
);

export async function getProfileInfo(deps: AuthApiDependencies, userId: string): Promise<ProfileInfo> {
  const { profileInfo } = await deps.transport.get(
    `/users/${encodeURIComponent(userId)}/profile-info`,
    profileInfoAnswer,
  );
  return profileInfo ?? { profileFolderNodeId: null, firstName: null, lastName: null, username: null };
}

export async function updateProfile(deps: AuthApiDependencies, profile: ProfileUpdate): Promise<void> {
  const phase = 'profile_update';
  requireSession(deps, 'Must be logged in to update profile', phase);
  const answer = await asPhase(phase, () =>
    deps.transport.patch('/users/me', profileUpdateAnswer, {
      first_name: profile.firstName,
      last_name: profile.lastName,
      ...(profile.profileFolderNodeId !== undefined
        ? { profile_folder_node_id: profile.profileFolderNodeId === '' ? null : profile.profileFolderNodeId }
        : {}),
      ...(profile.marketingContactConsent !== undefined
        ? { marketing_contact_consent: profile.marketingContactConsent }
        : {}),
    }),
  );
  const { user } = answer;
  if (user === undefined) return;
  deps.session.updateProfile({ firstName: user.firstName ?? '', lastName: user.lastName ?? '' });
  const accepted = user.marketingContactAcceptedAt;
  if (accepted !== undefined) deps.session.updateSession({ marketingContactAcceptedAt: accepted });
}

/** The service's view of the session; null (and the caller forgets the session) when it has none. */
export async function readVerifiedSession(deps: AuthApiDependencies): Promise<VerifiedSession | null> {
  const { session: found } = await deps.transport.get('/users/session', sessionAnswer);
  if (found === undefined) throw new Error('No session in the answer');
  const record = deps.session.getSession();
  return {
    userId: found.userId,
    username: found.username,
    email: found.email,
    isEmailVerified: found.isEmailVerified === true,
    jwtIssuedAt: record?.jwtIssuedAt,
    jwtExpiresAt: record?.jwtExpiresAt,
  };
}
