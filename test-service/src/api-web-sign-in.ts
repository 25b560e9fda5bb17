// Web sign-in. The desktop starts a flow with the SHA-256 challenge of a verifier it keeps; the user
// proves an identity at the provider's page (served by this service under its second name,
// "localhost"), which redirects to the application's callback scheme with a one-time completion code.
// The desktop exchanges code and verifier for a sign-in token, and with that token signs in, creates an
// account (whose encryption passphrase signs like a password), or links the identity to its account.
// Every proof is an Ed25519 signature over a transcript the service rebuilds from its own values.

import { createHash, randomBytes, randomUUID, timingSafeEqual } from 'node:crypto';
import {
  authOperation,
  buildAuthTranscript,
  lengthPrefixed,
  registrationContext,
  uuidBytes,
  verifyEd25519,
  type AuthOperationCode,
} from './auth-transcript.js';
import type { ServiceCore } from './core.js';
import { isoTime } from './core.js';
import { ok, refuse, type Outcome } from './outcome.js';
import { answer, deny, refusalReply, type ApiRequest, type Reply } from './routing.js';
import { signedIn } from './api-accounts.js';
import type { SessionAuth } from './sessions.js';
import type { OAuthIdentity, UserRecord } from './state.js';
import { currentSigningKey, findUserByEmail, findUserByUsername } from './users.js';
import { boolean, hexOf, isValidUsername, optional, readFields, text, uuidV4, type FieldReader } from './wire.js';

export type Provider = OAuthIdentity['provider'];

interface Flow {
  readonly provider: Provider;
  readonly challenge: string;
  readonly expiresAt: number;
  /** Set when the provider approved an identity: the code the callback carries. */
  code: string | null;
  identity: OAuthIdentity | null;
}

interface IssuedToken {
  readonly identity: OAuthIdentity;
  readonly expiresAt: number;
}

interface VerifierToken {
  readonly userId: string;
  readonly expiresAt: number;
}

/** Flows, tokens and the approval switch live in memory only: a restart simply asks the user again. */
export interface WebSignInStore {
  readonly flows: Map<string, Flow>;
  /** Sign-in tokens by SHA-256 of the token. */
  readonly tokens: Map<string, IssuedToken>;
  readonly verifierTokens: Map<string, VerifierToken>;
  /** The provider pages' origin ("https://localhost:<port>"), known once the service listens. */
  providerOrigin: string;
  /** When set, the provider approves this e-mail address at once, without showing its form. */
  autoApproveEmail: string | null;
}

export function createWebSignInStore(): WebSignInStore {
  return { flows: new Map(), tokens: new Map(), verifierTokens: new Map(), providerOrigin: '', autoApproveEmail: null };
}

export const flowLifetimeMs = 10 * 60 * 1000;
const tokenLifetimeMs = 10 * 60 * 1000;
const secretBytes = 32;
const signatureBytes = 64;
const keyBytes = 32;
const maxNameLength = 100;

const provider: FieldReader<Provider> = (value, name) =>
  value === 'google' || value === 'apple'
    ? ok(value)
    : refuse(400, 'VALIDATION_ERROR', `Invalid ${name}: expected "google" or "apple"`, { field: name });

function digest(text: string): string {
  return createHash('sha256').update(text, 'utf8').digest('hex');
}

function hexEqual(a: string, b: string): boolean {
  const left = Buffer.from(a, 'hex');
  const right = Buffer.from(b, 'hex');
  return left.length === right.length && left.length > 0 && timingSafeEqual(left, right);
}

function dropExpired(core: ServiceCore): void {
  const now = core.clock();
  const store = core.webSignIn;
  for (const [id, flow] of store.flows) if (flow.expiresAt <= now) store.flows.delete(id);
  for (const [id, token] of store.tokens) if (token.expiresAt <= now) store.tokens.delete(id);
  for (const [id, token] of store.verifierTokens) if (token.expiresAt <= now) store.verifierTokens.delete(id);
}

/** The provider approved `email` for the flow: the identity is bound to it with a fresh completion code. */
export function approveFlow(flow: Flow, email: string): string {
  const subject = digest(`${flow.provider}|${email.toLowerCase()}`).slice(0, 32);
  flow.identity = { provider: flow.provider, subject, email };
  flow.code = randomBytes(secretBytes).toString('hex');
  return flow.code;
}

export function callbackUrl(core: ServiceCore, code: string): string {
  return `${core.settings.callbackScheme}://complete#code=${code}`;
}

export function findUserByIdentity(core: ServiceCore, identity: OAuthIdentity): UserRecord | undefined {
  for (const user of core.state.users.values()) {
    if (user.identities.some((i) => i.provider === identity.provider && i.subject === identity.subject)) return user;
  }
  return undefined;
}

export function getBrowserSignInStatus(): Reply {
  return answer({ success: true, google: true, apple: true });
}

export function getLoginMethods(_core: ServiceCore, _request: ApiRequest, auth: SessionAuth): Reply {
  const user = auth.user;
  return answer({
    success: true,
    credential_method: user.credentialMethod,
    password_enabled: user.authPublicKey !== '',
    providers: user.identities.map((identity) => ({ provider: identity.provider, email: identity.email })),
  });
}

/** Only the desktop's flow is offered: its callback is the application's own scheme, fixed here. */
export function startBrowserAuth(core: ServiceCore, request: ApiRequest): Reply {
  const fields = readFields(request.body, {
    provider,
    challenge: hexOf(32),
    native: optional(boolean()),
    link: optional(boolean()),
  });
  if (!fields.ok) return refusalReply(fields.error);
  const f = fields.value;
  if (f.native !== true) return deny(400, 'UNSUPPORTED_FLOW', 'Only the desktop sign-in flow is offered');
  dropExpired(core);
  const flowId = randomUUID();
  core.webSignIn.flows.set(flowId, {
    provider: f.provider,
    challenge: f.challenge,
    expiresAt: core.clock() + flowLifetimeMs,
    code: null,
    identity: null,
  });
  return answer({
    success: true,
    url: `${core.webSignIn.providerOrigin}/provider/${f.provider}/authorize?flow=${flowId}`,
    flow_id: flowId,
    callback_origin: `${core.settings.callbackScheme}://complete`,
  });
}

/** A flow's code works once: the flow is spent at the first exchange, whatever its outcome. */
export function exchangeBrowserAuth(core: ServiceCore, request: ApiRequest): Reply {
  const fields = readFields(request.body, {
    flow_id: uuidV4(),
    verifier: text(128),
    completion_code: hexOf(secretBytes),
  });
  if (!fields.ok) return refusalReply(fields.error);
  const f = fields.value;
  const flow = core.webSignIn.flows.get(f.flow_id);
  core.webSignIn.flows.delete(f.flow_id);
  if (!flow || flow.expiresAt <= core.clock() || flow.code === null || flow.identity === null) {
    return deny(400, 'INVALID_CODE', 'Sign-in code is invalid or has expired');
  }
  if (!hexEqual(f.completion_code, flow.code))
    return deny(400, 'INVALID_CODE', 'Sign-in code is invalid or has expired');
  if (!hexEqual(digest(f.verifier), flow.challenge)) {
    return deny(401, 'INVALID_VERIFIER', 'Sign-in could not be verified');
  }
  const token = randomBytes(secretBytes).toString('hex');
  core.webSignIn.tokens.set(digest(token), { identity: flow.identity, expiresAt: core.clock() + tokenLifetimeMs });
  const identity = flow.identity;
  return answer({
    success: true,
    oauth_token: token,
    provider: identity.provider,
    user_exists: findUserByIdentity(core, identity) !== undefined,
    email_exists: findUserByEmail(core.state, identity.email) !== undefined,
    ...(identity.provider === 'google' ? { google_profile: { email: identity.email } } : {}),
  });
}

/** A live sign-in token; it is spent only by the request that succeeds with it. */
function tokenOf(core: ServiceCore, token: string): Outcome<IssuedToken> {
  const issued = core.webSignIn.tokens.get(digest(token));
  return issued && issued.expiresAt > core.clock()
    ? ok(issued)
    : refuse(401, 'INVALID_OAUTH_TOKEN', 'Sign-in has expired. Please sign in again.');
}

function spendToken(core: ServiceCore, token: string): void {
  core.webSignIn.tokens.delete(digest(token));
}

export function oauthLogin(core: ServiceCore, request: ApiRequest): Reply {
  const fields = readFields(request.body, { oauth_token: hexOf(secretBytes) });
  if (!fields.ok) return refusalReply(fields.error);
  const token = fields.value.oauth_token;
  const issued = tokenOf(core, token);
  if (!issued.ok) return refusalReply(issued.error);
  const user = findUserByIdentity(core, issued.value.identity);
  if (!user) return deny(404, 'USER_NOT_FOUND', 'No account uses this sign-in yet');
  spendToken(core, token);
  // An account made before passphrase keys existed registers one at its next unlock.
  const extra: Record<string, unknown> = {};
  if (user.credentialMethod === 'oauth' && user.passphrasePublicKey === null) {
    const verifierToken = randomBytes(secretBytes).toString('hex');
    core.webSignIn.verifierTokens.set(digest(verifierToken), {
      userId: user.id,
      expiresAt: core.clock() + tokenLifetimeMs,
    });
    extra['passphrase_verifier_token'] = verifierToken;
  }
  return signedIn(core, user, 200, extra);
}

function transcriptVerifies(
  operation: AuthOperationCode,
  subject: Uint8Array,
  challenge: Uint8Array,
  context: Uint8Array,
  signatureHex: string,
  publicKeyHex: string,
): boolean {
  if (publicKeyHex === '') return false;
  const transcript = buildAuthTranscript({ operation, subject, challenge, context });
  return verifyEd25519(Buffer.from(publicKeyHex, 'hex'), transcript, Buffer.from(signatureHex, 'hex'));
}

export function oauthRegister(core: ServiceCore, request: ApiRequest): Reply {
  const fields = readFields(request.body, {
    oauth_token: hexOf(secretBytes),
    username: text(64),
    salt: hexOf(16),
    public_key: hexOf(keyBytes),
    private_key_encrypted: hexOf(48),
    iv_private_key: hexOf(12),
    passphrase_public_key: hexOf(keyBytes),
    passphrase_signature: hexOf(signatureBytes),
    marketing_contact_consent: optional(boolean()),
    tos_accepted: optional(boolean()),
    privacy_policy_accepted: optional(boolean()),
    first_name: optional(text(maxNameLength, 0)),
    last_name: optional(text(maxNameLength, 0)),
  });
  if (!fields.ok) return refusalReply(fields.error);
  const f = fields.value;
  if (!isValidUsername(f.username)) {
    return deny(400, 'INVALID_USERNAME', 'Username can only contain alphanumeric characters, underscores, and hyphens');
  }
  const issued = tokenOf(core, f.oauth_token);
  if (!issued.ok) return refusalReply(issued.error);
  const context = registrationContext(
    f.username,
    Buffer.from(f.passphrase_public_key, 'hex'),
    Buffer.from(f.salt, 'hex'),
    Buffer.from(f.private_key_encrypted, 'hex'),
    Buffer.from(f.iv_private_key, 'hex'),
  );
  const challenge = Buffer.from(f.oauth_token, 'utf8');
  const op = authOperation.oauthRegistration;
  if (!transcriptVerifies(op, new Uint8Array(0), challenge, context, f.passphrase_signature, f.passphrase_public_key)) {
    return deny(401, 'INVALID_SIGNATURE', 'Registration signature is invalid');
  }
  const identity = issued.value.identity;
  if (findUserByIdentity(core, identity)) return deny(409, 'IDENTITY_IN_USE', 'This sign-in already has an account');
  if (findUserByUsername(core.state, f.username)) return deny(409, 'USER_EXISTS', 'Username already exists');
  if (findUserByEmail(core.state, identity.email)) {
    return deny(409, 'EMAIL_EXISTS', 'An account with that email already exists');
  }
  spendToken(core, f.oauth_token);
  const now = isoTime(core.clock());
  const user: UserRecord = {
    id: randomUUID(),
    username: f.username,
    email: identity.email,
    firstName: f.first_name || null,
    lastName: f.last_name || null,
    isEmailVerified: true,
    credentialMethod: 'oauth',
    passwordSalt: f.salt,
    authPublicKey: '',
    passphrasePublicKey: f.passphrase_public_key,
    oauthProvider: identity.provider,
    identities: [{ ...identity }],
    publicKey: f.public_key,
    privateKeyEncrypted: f.private_key_encrypted,
    privateKeyIv: f.iv_private_key,
    settings: {},
    treeState: null,
    profileFolderNodeId: null,
    loginCount: 0,
    lastLoginAt: null,
    createdAt: now,
    tosAcceptedAt: f.tos_accepted === true ? now : null,
    privacyPolicyAcceptedAt: f.privacy_policy_accepted === true ? now : null,
    marketingContactAcceptedAt: f.marketing_contact_consent === true ? now : null,
    verificationTokenHash: null,
  };
  core.state.users.set(user.id, user);
  return signedIn(core, user, 201);
}

export function registerPassphraseVerifier(core: ServiceCore, request: ApiRequest): Reply {
  const fields = readFields(request.body, {
    token: hexOf(secretBytes),
    passphrase_public_key: hexOf(keyBytes),
    passphrase_signature: hexOf(signatureBytes),
  });
  if (!fields.ok) return refusalReply(fields.error);
  const f = fields.value;
  const key = digest(f.token);
  const issued = core.webSignIn.verifierTokens.get(key);
  core.webSignIn.verifierTokens.delete(key);
  const user = issued && issued.expiresAt > core.clock() ? core.state.users.get(issued.userId) : undefined;
  if (!user) return deny(401, 'INVALID_OAUTH_TOKEN', 'Passphrase registration has expired');
  const context = lengthPrefixed(Buffer.from(f.passphrase_public_key, 'hex'));
  const op = authOperation.passphraseBackfill;
  const challenge = Buffer.from(f.token, 'utf8');
  if (
    !transcriptVerifies(op, uuidBytes(user.id), challenge, context, f.passphrase_signature, f.passphrase_public_key)
  ) {
    return deny(401, 'INVALID_SIGNATURE', 'Passphrase signature is invalid');
  }
  user.passphrasePublicKey = f.passphrase_public_key;
  return answer({ success: true });
}

/** The current credential signs a fresh account nonce (from GET /users/me/key-data). */
function currentCredentialSigned(
  core: ServiceCore,
  user: UserRecord,
  operation: AuthOperationCode,
  nonceHex: string,
  context: Uint8Array,
  signatureHex: string,
): Outcome<void> {
  if (!core.nonces.consume(nonceHex, 'account', user.id)) {
    return refuse(401, 'INVALID_NONCE', 'Challenge is invalid or expired');
  }
  const challenge = Buffer.from(nonceHex, 'hex');
  return transcriptVerifies(operation, uuidBytes(user.id), challenge, context, signatureHex, currentSigningKey(user))
    ? ok(undefined)
    : refuse(401, 'INVALID_SIGNATURE', 'Current credential could not be verified');
}

export function linkIdentity(core: ServiceCore, request: ApiRequest, auth: SessionAuth): Reply {
  const fields = readFields(request.body, {
    login_nonce: hexOf(32),
    current_signature: hexOf(signatureBytes),
    oauth_token: hexOf(secretBytes),
  });
  if (!fields.ok) return refusalReply(fields.error);
  const f = fields.value;
  const user = auth.user;
  const context = Buffer.from(f.oauth_token, 'utf8');
  const signed = currentCredentialSigned(
    core,
    user,
    authOperation.linkIdentity,
    f.login_nonce,
    context,
    f.current_signature,
  );
  if (!signed.ok) return refusalReply(signed.error);
  const issued = tokenOf(core, f.oauth_token);
  if (!issued.ok) return refusalReply(issued.error);
  const identity = issued.value.identity;
  const holder = findUserByIdentity(core, identity);
  if (holder && holder.id !== user.id) return deny(409, 'IDENTITY_IN_USE', 'This sign-in belongs to another account');
  spendToken(core, f.oauth_token);
  if (!holder) user.identities.push({ ...identity });
  user.oauthProvider ??= identity.provider;
  return answer({ success: true });
}

export function enablePassword(core: ServiceCore, request: ApiRequest, auth: SessionAuth): Reply {
  const fields = readFields(request.body, {
    login_nonce: hexOf(32),
    current_signature: hexOf(signatureBytes),
    auth_public_key: hexOf(keyBytes),
    auth_signature: hexOf(signatureBytes),
  });
  if (!fields.ok) return refusalReply(fields.error);
  const f = fields.value;
  const user = auth.user;
  const context = Buffer.from(f.auth_public_key, 'hex');
  const op = authOperation.enablePassword;
  const signed = currentCredentialSigned(core, user, op, f.login_nonce, context, f.current_signature);
  if (!signed.ok) return refusalReply(signed.error);
  const challenge = Buffer.from(f.login_nonce, 'hex');
  if (!transcriptVerifies(op, uuidBytes(user.id), challenge, context, f.auth_signature, f.auth_public_key)) {
    return deny(401, 'INVALID_SIGNATURE', 'Password signature is invalid');
  }
  user.authPublicKey = f.auth_public_key;
  user.credentialMethod = 'password';
  return answer({ success: true, credential_method: user.credentialMethod });
}
