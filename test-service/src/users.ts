// Looking users up and writing them on the wire.

import type { ServiceState, UserRecord } from './state.js';
import type { JsonObject } from './wire.js';
import { isUuidV4 } from './wire.js';

/** Usernames and e-mail addresses are unique and matched without regard to letter case. */
export function findUserByUsername(state: ServiceState, username: string): UserRecord | undefined {
  const wanted = username.toLowerCase();
  for (const user of state.users.values()) if (user.username.toLowerCase() === wanted) return user;
  return undefined;
}

export function findUserByEmail(state: ServiceState, email: string): UserRecord | undefined {
  const wanted = email.toLowerCase();
  for (const user of state.users.values()) if (user.email?.toLowerCase() === wanted) return user;
  return undefined;
}

/** An identifier with "@" is an e-mail address, anything else a username (as the client sends it). */
export function findUserByIdentifier(state: ServiceState, identifier: string): UserRecord | undefined {
  return identifier.includes('@') ? findUserByEmail(state, identifier) : findUserByUsername(state, identifier);
}

/** Public-key lookups name a user by id or by username. */
export function findUserByIdOrUsername(state: ServiceState, idOrUsername: string): UserRecord | undefined {
  if (isUuidV4(idOrUsername)) {
    const byId = state.users.get(idOrUsername.toLowerCase());
    if (byId) return byId;
  }
  return findUserByUsername(state, idOrUsername);
}

export function userWire(user: UserRecord): JsonObject {
  return {
    id: user.id,
    user_id: user.id,
    username: user.username,
    email: user.email,
    first_name: user.firstName,
    last_name: user.lastName,
    is_email_verified: user.isEmailVerified,
    auth_method: user.credentialMethod,
    oauth_provider: user.oauthProvider,
    settings: user.settings,
    login_count: user.loginCount,
    last_login_at: user.lastLoginAt,
    created_at: user.createdAt,
    tos_accepted_at: user.tosAcceptedAt,
    privacy_policy_accepted_at: user.privacyPolicyAcceptedAt,
    marketing_contact_accepted_at: user.marketingContactAcceptedAt,
    profile_folder_node_id: user.profileFolderNodeId,
  };
}

/** The key that signs for the account's current credential: the password's, or a web account's passphrase's. */
export function currentSigningKey(user: UserRecord): string {
  return user.credentialMethod === 'oauth' ? (user.passphrasePublicKey ?? '') : user.authPublicKey;
}

/** The key material the client needs to rebuild its keys; the nonce is added by the caller. */
export function keyDataWire(user: UserRecord): JsonObject {
  return {
    user_id: user.id,
    password_salt: user.passwordSalt,
    private_key_encrypted: user.privateKeyEncrypted,
    private_key_iv: user.privateKeyIv,
    public_key: user.publicKey,
    credential_method: user.credentialMethod,
  };
}
