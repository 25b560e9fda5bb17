// Accounts: registration, password sign-in, key data, profile, settings and credential changes.
// The service never sees a password: it stores the account's signing public key and checks every
// proof as an Ed25519 signature over a transcript it rebuilds from its own nonce and the request.

import { createHash, randomBytes, randomUUID, timingSafeEqual } from 'node:crypto';
import {
  authOperation,
  buildAuthTranscript,
  credentialChangeContext,
  registrationContext,
  uuidBytes,
  verifyEd25519,
} from './auth-transcript.js';
import type { ServiceCore } from './core.js';
import { isoTime } from './core.js';
import { canWrite, forgetNodes, removeSubtree } from './node-tree.js';
import { ok, refuse, type Outcome } from './outcome.js';
import { answer, deny, refusalReply, type ApiRequest, type Reply } from './routing.js';
import {
  clearedSessionCookies,
  deleteSessionsOfUser,
  openSession,
  revokeSessions,
  sessionExpiresAt,
  type SessionAuth,
} from './sessions.js';
import type { UserRecord } from './state.js';
import {
  currentSigningKey,
  findUserByEmail,
  findUserByIdentifier,
  findUserByIdOrUsername,
  findUserByUsername,
  keyDataWire,
  userWire,
} from './users.js';
import {
  boolean,
  hexOf,
  isJsonObject,
  isValidEmail,
  isValidUsername,
  jsonObject,
  maxEmailLength,
  optional,
  optionalNullable,
  readFields,
  text,
  uuidV4,
  type JsonObject,
} from './wire.js';

const saltBytes = 16;
const ivBytes = 12;
const keyBytes = 32;
const signatureBytes = 64;
const nonceBytes = 32;
const proofBytes = 32;
// AES-256-GCM of the 32-byte X25519 private key: ciphertext plus the 16-byte tag.
const encryptedPrivateKeyBytes = 48;
const maxNameLength = 100;
const maxSettingsJsonBytes = 64 * 1024;
const maxTreeStateJsonBytes = 256 * 1024;
const verificationTokenBytes = 32;

function hexEqual(a: string, b: string): boolean {
  const left = Buffer.from(a, 'hex');
  const right = Buffer.from(b, 'hex');
  return left.length === right.length && timingSafeEqual(left, right);
}

function tokenDigest(token: string): string {
  return createHash('sha256').update(token, 'utf8').digest('hex');
}

function startEmailVerification(core: ServiceCore, user: UserRecord): void {
  const token = randomBytes(verificationTokenBytes).toString('hex');
  user.verificationTokenHash = tokenDigest(token);
  core.verificationTokens.set(user.id, token);
}

function emptyToNull(value: string | null | undefined): string | null {
  return value === undefined || value === null || value === '' ? null : value;
}

export function registrationChallenge(core: ServiceCore): Reply {
  const nonce = core.nonces.issue('registration', null, core.settings.registrationNonceLifetimeMs);
  return answer({ success: true, registration_nonce: nonce });
}

export function register(core: ServiceCore, request: ApiRequest): Reply {
  const fields = readFields(request.body, {
    username: text(64),
    auth_public_key: hexOf(keyBytes),
    auth_signature: hexOf(signatureBytes),
    registration_nonce: hexOf(nonceBytes),
    salt: hexOf(saltBytes),
    public_key: hexOf(keyBytes),
    private_key_encrypted: hexOf(encryptedPrivateKeyBytes),
    iv_private_key: hexOf(ivBytes),
    email: optional(text(maxEmailLength)),
    first_name: optional(text(maxNameLength, 0)),
    last_name: optional(text(maxNameLength, 0)),
    marketing_contact_consent: optional(boolean()),
    settings: optional(jsonObject(maxSettingsJsonBytes)),
  });
  if (!fields.ok) return refusalReply(fields.error);
  const f = fields.value;
  if (!isValidUsername(f.username)) {
    return deny(400, 'INVALID_USERNAME', 'Username can only contain alphanumeric characters, underscores, and hyphens');
  }
  if (f.email !== undefined && !isValidEmail(f.email)) {
    return deny(400, 'INVALID_EMAIL', 'Invalid email format');
  }
  if (!core.nonces.consume(f.registration_nonce, 'registration', null)) {
    return deny(401, 'INVALID_NONCE', 'Registration challenge is invalid or expired');
  }
  const transcript = buildAuthTranscript({
    operation: authOperation.registration,
    subject: new Uint8Array(0),
    challenge: Buffer.from(f.registration_nonce, 'hex'),
    context: registrationContext(
      f.username,
      Buffer.from(f.auth_public_key, 'hex'),
      Buffer.from(f.salt, 'hex'),
      Buffer.from(f.private_key_encrypted, 'hex'),
      Buffer.from(f.iv_private_key, 'hex'),
    ),
  });
  if (!verifyEd25519(Buffer.from(f.auth_public_key, 'hex'), transcript, Buffer.from(f.auth_signature, 'hex'))) {
    return deny(401, 'INVALID_SIGNATURE', 'Registration signature is invalid');
  }
  if (findUserByUsername(core.state, f.username)) {
    return deny(409, 'USER_EXISTS', 'Username already exists');
  }
  if (f.email !== undefined && findUserByEmail(core.state, f.email)) {
    return deny(409, 'EMAIL_EXISTS', 'An account with that email already exists');
  }
  const now = isoTime(core.clock());
  const requiresVerification = core.switches.requireEmailVerification && f.email !== undefined;
  const user: UserRecord = {
    id: randomUUID(),
    username: f.username,
    email: f.email ?? null,
    firstName: emptyToNull(f.first_name),
    lastName: emptyToNull(f.last_name),
    isEmailVerified: !requiresVerification,
    credentialMethod: 'password',
    passwordSalt: f.salt,
    authPublicKey: f.auth_public_key,
    passphrasePublicKey: null,
    oauthProvider: null,
    identities: [],
    publicKey: f.public_key,
    privateKeyEncrypted: f.private_key_encrypted,
    privateKeyIv: f.iv_private_key,
    settings: { ...(f.settings ?? {}) },
    treeState: null,
    profileFolderNodeId: null,
    loginCount: 0,
    lastLoginAt: null,
    createdAt: now,
    tosAcceptedAt: null,
    privacyPolicyAcceptedAt: null,
    marketingContactAcceptedAt: f.marketing_contact_consent === true ? now : null,
    verificationTokenHash: null,
  };
  if (requiresVerification) startEmailVerification(core, user);
  core.state.users.set(user.id, user);
  return answer(
    {
      success: true,
      user: { id: user.id, user_id: user.id, username: user.username, email: user.email, created_at: user.createdAt },
      requires_email_verification: requiresVerification,
    },
    201,
  );
}

export function loginData(core: ServiceCore, request: ApiRequest): Reply {
  const user = findUserByIdentifier(core.state, request.params['identifier'] ?? '');
  if (!user) return deny(404, 'USER_NOT_FOUND', 'User not found');
  const nonce = core.nonces.issue('account', user.id, core.settings.accountNonceLifetimeMs);
  return answer({ success: true, ...keyDataWire(user), login_nonce: nonce });
}

function verifyUserSignature(
  user: UserRecord,
  operation: (typeof authOperation)[keyof typeof authOperation],
  nonceHex: string,
  context: Uint8Array,
  signatureHex: string,
  signingPublicKeyHex: string,
): boolean {
  const transcript = buildAuthTranscript({
    operation,
    subject: uuidBytes(user.id),
    challenge: Buffer.from(nonceHex, 'hex'),
    context,
  });
  return verifyEd25519(Buffer.from(signingPublicKeyHex, 'hex'), transcript, Buffer.from(signatureHex, 'hex'));
}

export function login(core: ServiceCore, request: ApiRequest): Reply {
  const fields = readFields(request.body, {
    email: optional(text(maxEmailLength)),
    username: optional(text(64)),
    login_nonce: hexOf(nonceBytes),
    auth_signature: hexOf(signatureBytes),
    auth_public_key: hexOf(keyBytes),
    // The proof is an HMAC under a key the service never learns, so only its form can be checked.
    auth_proof: hexOf(proofBytes),
  });
  if (!fields.ok) return refusalReply(fields.error);
  const f = fields.value;
  if ((f.email === undefined) === (f.username === undefined)) {
    return deny(400, 'VALIDATION_ERROR', 'Provide either email or username', { field: 'username' });
  }
  const user =
    f.email !== undefined ? findUserByEmail(core.state, f.email) : findUserByUsername(core.state, f.username ?? '');
  if (!user) return deny(401, 'INVALID_CREDENTIALS', 'Invalid credentials');
  if (core.failedSignIns.isBlocked(user.id)) {
    return deny(429, 'TOO_MANY_ATTEMPTS', 'Too many sign-in attempts. Please wait and try again.');
  }
  if (!core.nonces.consume(f.login_nonce, 'account', user.id)) {
    return deny(401, 'INVALID_NONCE', 'Sign-in challenge is invalid or expired');
  }
  const signed =
    hexEqual(f.auth_public_key, user.authPublicKey) &&
    verifyUserSignature(
      user,
      authOperation.login,
      f.login_nonce,
      new Uint8Array(0),
      f.auth_signature,
      user.authPublicKey,
    );
  if (!signed) {
    core.failedSignIns.recordFailure(user.id);
    return deny(401, 'INVALID_CREDENTIALS', 'Invalid credentials');
  }
  if (core.switches.requireEmailVerification && !user.isEmailVerified) {
    return deny(403, 'EMAIL_NOT_VERIFIED', 'Please verify your email address before signing in.');
  }
  core.failedSignIns.clear(user.id);
  return signedIn(core, user, 200);
}

/** Counts the sign-in, opens a session (its cookies ride on the answer) and answers the account and its keys. */
export function signedIn(core: ServiceCore, user: UserRecord, status: number, extra: JsonObject = {}): Reply {
  user.loginCount += 1;
  user.lastLoginAt = isoTime(core.clock());
  const { session, cookies } = openSession(core, user.id);
  const expiresAt = sessionExpiresAt(session);
  return answer(
    {
      success: true,
      user: userWire(user),
      key_data: keyDataWire(user),
      jwt_expires_at: expiresAt,
      session_expires_at: expiresAt,
      ...extra,
    },
    status,
    cookies,
  );
}

export function keyData(core: ServiceCore, _request: ApiRequest, auth: SessionAuth): Reply {
  const nonce = core.nonces.issue('account', auth.user.id, core.settings.accountNonceLifetimeMs);
  return answer({ success: true, ...keyDataWire(auth.user), login_nonce: nonce });
}

export function suggestUsername(core: ServiceCore, request: ApiRequest): Reply {
  const email = request.query.get('email') ?? '';
  if (!isValidEmail(email)) return deny(400, 'INVALID_EMAIL', 'Invalid email format');
  const local = (email.split('@')[0] ?? '').replace(/[^A-Za-z0-9_-]/g, '').replace(/^[_-]+|[_-]+$/g, '');
  let base = local.slice(0, 56);
  if (base.length < 3) base = `user${base}`;
  let candidate = base;
  for (let n = 2; findUserByUsername(core.state, candidate); n += 1) candidate = `${base}${n}`;
  return answer({ success: true, username: candidate });
}

export function resendVerification(core: ServiceCore, request: ApiRequest): Reply {
  const fields = readFields(request.body, {
    email: optional(text(maxEmailLength)),
    username: optional(text(64)),
    locale: optional(text(35)),
  });
  if (!fields.ok) return refusalReply(fields.error);
  const identifier = fields.value.email ?? fields.value.username;
  const user = identifier === undefined ? undefined : findUserByIdentifier(core.state, identifier);
  // The same answer whether or not the account exists, so the request cannot probe for accounts.
  if (user && !user.isEmailVerified && user.email !== null) startEmailVerification(core, user);
  return answer({ success: true });
}

export function verifyEmail(core: ServiceCore, request: ApiRequest): Reply {
  const digest = tokenDigest(request.params['token'] ?? '');
  for (const user of core.state.users.values()) {
    if (user.verificationTokenHash !== null && hexEqual(user.verificationTokenHash, digest)) {
      user.isEmailVerified = true;
      user.verificationTokenHash = null;
      core.verificationTokens.delete(user.id);
      return answer({ success: true });
    }
  }
  return deny(400, 'INVALID_TOKEN', 'Verification link is invalid or has expired');
}

export function getMe(_core: ServiceCore, _request: ApiRequest, auth: SessionAuth): Reply {
  return answer({ success: true, user: userWire(auth.user) });
}

export function updateMe(core: ServiceCore, request: ApiRequest, auth: SessionAuth): Reply {
  const fields = readFields(request.body, {
    first_name: optionalNullable(text(maxNameLength, 0)),
    last_name: optionalNullable(text(maxNameLength, 0)),
    profile_folder_node_id: optionalNullable(uuidV4()),
    marketing_contact_consent: optional(boolean()),
  });
  if (!fields.ok) return refusalReply(fields.error);
  const f = fields.value;
  const user = auth.user;
  if (typeof f.profile_folder_node_id === 'string') {
    const folder = core.state.nodes.get(f.profile_folder_node_id);
    if (!folder || !canWrite(folder, user.id)) {
      return deny(404, 'NODE_NOT_FOUND', 'Node not found');
    }
  }
  if (f.first_name !== undefined) user.firstName = emptyToNull(f.first_name);
  if (f.last_name !== undefined) user.lastName = emptyToNull(f.last_name);
  if (f.profile_folder_node_id !== undefined) user.profileFolderNodeId = f.profile_folder_node_id;
  if (f.marketing_contact_consent !== undefined) {
    user.marketingContactAcceptedAt = f.marketing_contact_consent ? isoTime(core.clock()) : null;
  }
  return answer({ success: true, user: userWire(user) });
}

export function getSettings(_core: ServiceCore, _request: ApiRequest, auth: SessionAuth): Reply {
  return answer({ success: true, settings: auth.user.settings });
}

/** Each group given replaces that whole group; groups not given stay. */
export function updateSettings(_core: ServiceCore, request: ApiRequest, auth: SessionAuth): Reply {
  const fields = readFields(request.body, { settings: jsonObject(maxSettingsJsonBytes) });
  if (!fields.ok) return refusalReply(fields.error);
  const groups = fields.value.settings;
  for (const [name, group] of Object.entries(groups)) {
    if (!isJsonObject(group)) {
      return deny(400, 'VALIDATION_ERROR', `Invalid settings.${name}: expected an object`, { field: 'settings' });
    }
  }
  const merged = { ...auth.user.settings, ...groups };
  if (Buffer.byteLength(JSON.stringify(merged)) > maxSettingsJsonBytes) {
    return deny(400, 'VALIDATION_ERROR', 'Settings are too large', { field: 'settings' });
  }
  auth.user.settings = merged;
  return answer({ success: true, settings: merged });
}

export function getPublicKey(core: ServiceCore, request: ApiRequest): Reply {
  const user = findUserByIdOrUsername(core.state, request.params['user'] ?? '');
  if (!user) return deny(404, 'USER_NOT_FOUND', 'User not found');
  return answer({ success: true, user_id: user.id, username: user.username, public_key: user.publicKey });
}

/** Only the account itself is known here until shares introduce other people's profiles. */
export function getProfileInfo(_core: ServiceCore, request: ApiRequest, auth: SessionAuth): Reply {
  if ((request.params['user'] ?? '').toLowerCase() !== auth.user.id) {
    return deny(404, 'USER_NOT_FOUND', 'User not found');
  }
  const user = auth.user;
  return answer({
    success: true,
    profile_info: {
      profile_folder_node_id: user.profileFolderNodeId,
      first_name: user.firstName,
      last_name: user.lastName,
      username: user.username,
    },
  });
}

export function getTreeState(_core: ServiceCore, _request: ApiRequest, auth: SessionAuth): Reply {
  return answer({ success: true, tree_state: auth.user.treeState });
}

export function updateTreeState(_core: ServiceCore, request: ApiRequest, auth: SessionAuth): Reply {
  const fields = readFields(request.body, { tree_state: jsonObject(maxTreeStateJsonBytes) });
  if (!fields.ok) return refusalReply(fields.error);
  auth.user.treeState = { ...fields.value.tree_state };
  return answer({ success: true });
}

function consumeAccountNonce(core: ServiceCore, user: UserRecord, nonceHex: string): Outcome<void> {
  return core.nonces.consume(nonceHex, 'account', user.id)
    ? ok(undefined)
    : refuse(401, 'INVALID_NONCE', 'Challenge is invalid or expired');
}

/** A new password: the transcript is signed by the current key and by the new one. */
export function changePassword(core: ServiceCore, request: ApiRequest, auth: SessionAuth): Reply {
  const fields = readFields(request.body, {
    login_nonce: hexOf(nonceBytes),
    current_auth_signature: hexOf(signatureBytes),
    current_auth_proof: hexOf(proofBytes),
    auth_public_key: hexOf(keyBytes),
    auth_signature: hexOf(signatureBytes),
    password_salt: hexOf(saltBytes),
    private_key_encrypted: hexOf(encryptedPrivateKeyBytes),
    private_key_iv: hexOf(ivBytes),
  });
  if (!fields.ok) return refusalReply(fields.error);
  const f = fields.value;
  const user = auth.user;
  const nonce = consumeAccountNonce(core, user, f.login_nonce);
  if (!nonce.ok) return refusalReply(nonce.error);
  const context = credentialChangeContext(
    Buffer.from(f.auth_public_key, 'hex'),
    Buffer.from(f.password_salt, 'hex'),
    Buffer.from(f.private_key_encrypted, 'hex'),
    Buffer.from(f.private_key_iv, 'hex'),
  );
  // A web sign-in account changes its encryption passphrase, which signs with its own label.
  const passphrase = user.credentialMethod === 'oauth';
  const op = passphrase ? authOperation.passphraseChange : authOperation.passwordChange;
  if (!verifyUserSignature(user, op, f.login_nonce, context, f.current_auth_signature, currentSigningKey(user))) {
    return deny(401, 'INVALID_SIGNATURE', 'Current password could not be verified');
  }
  if (!verifyUserSignature(user, op, f.login_nonce, context, f.auth_signature, f.auth_public_key)) {
    return deny(401, 'INVALID_SIGNATURE', 'New credential signature is invalid');
  }
  if (passphrase) user.passphrasePublicKey = f.auth_public_key;
  else user.authPublicKey = f.auth_public_key;
  user.passwordSalt = f.password_salt;
  user.privateKeyEncrypted = f.private_key_encrypted;
  user.privateKeyIv = f.private_key_iv;
  return answer({ success: true });
}

export function deleteAccount(core: ServiceCore, request: ApiRequest, auth: SessionAuth): Reply {
  const fields = readFields(request.body, {
    login_nonce: hexOf(nonceBytes),
    auth_signature: hexOf(signatureBytes),
    current_auth_proof: hexOf(proofBytes),
  });
  if (!fields.ok) return refusalReply(fields.error);
  const f = fields.value;
  const user = auth.user;
  const nonce = consumeAccountNonce(core, user, f.login_nonce);
  if (!nonce.ok) return refusalReply(nonce.error);
  const op = authOperation.accountDeletion;
  if (!verifyUserSignature(user, op, f.login_nonce, new Uint8Array(0), f.auth_signature, currentSigningKey(user))) {
    return deny(401, 'INVALID_SIGNATURE', 'Account deletion could not be verified');
  }
  for (const node of [...core.state.nodes.values()]) {
    if (node.ownerUserId === user.id && node.parentNodeId === null && core.state.nodes.has(node.nodeId)) {
      removeSubtree(core, node);
    }
  }
  // Nodes whose parent chain was already broken would otherwise outlive their owner.
  const orphans = [...core.state.nodes.values()].filter((node) => node.ownerUserId === user.id);
  for (const node of orphans) core.state.nodes.delete(node.nodeId);
  forgetNodes(core, orphans);
  // What was shared with the account goes with it: its key copies and its shares.
  for (const node of core.state.nodes.values()) delete node.keys[user.id];
  for (const [id, share] of core.state.shares) if (share.recipientUserId === user.id) core.state.shares.delete(id);
  core.state.feeds.delete(user.id);
  core.state.favorites.delete(user.id);
  core.state.visits.delete(user.id);
  deleteSessionsOfUser(core, user.id);
  core.verificationTokens.delete(user.id);
  core.failedSignIns.clear(user.id);
  core.state.users.delete(user.id);
  return answer({ success: true }, 200, clearedSessionCookies());
}

export function logoutAllOtherSessions(core: ServiceCore, _request: ApiRequest, auth: SessionAuth): Reply {
  const revoked = revokeSessions(core, { userId: auth.user.id, exceptSessionId: auth.session.id });
  return answer({ success: true, revoked_sessions: revoked });
}
