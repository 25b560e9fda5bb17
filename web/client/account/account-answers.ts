// The service's answers about an account, read into typed records: its key material, its user record and the
// session the cookies name. Shared by sign-in, web sign-in and the credential changes.

import {
  answer,
  boolean,
  jsonObject,
  number,
  object,
  optional,
  optionalNullable,
  text,
  type Decoder,
} from '../transport/decode';
import type { AccountSettings } from './session-store';

/** Account key material as the service returns it (after key conversion). */
export interface AccountKeyData {
  readonly userId?: string;
  readonly passwordSalt?: string;
  readonly loginNonce?: string;
  readonly privateKeyEncrypted?: string;
  readonly privateKeyIv?: string;
  readonly publicKey?: string;
  readonly credentialMethod?: string;
}

export interface UserRecord {
  readonly id?: string;
  readonly userId?: string;
  readonly username?: string;
  readonly email?: string | null;
  readonly firstName?: string | null;
  readonly lastName?: string | null;
  readonly isEmailVerified?: boolean;
  readonly authMethod?: string;
  readonly settings?: AccountSettings | null;
  readonly loginCount?: number;
  readonly lastLoginAt?: string | null;
  readonly createdAt?: string | null;
  readonly tosAcceptedAt?: string | null;
  readonly privacyPolicyAcceptedAt?: string | null;
  readonly marketingContactAcceptedAt?: string | null;
  readonly oauthProvider?: string | null;
}

export const accountKeyData: Decoder<AccountKeyData> = object({
  userId: optional(text),
  passwordSalt: optional(text),
  loginNonce: optional(text),
  privateKeyEncrypted: optional(text),
  privateKeyIv: optional(text),
  publicKey: optional(text),
  credentialMethod: optional(text),
});

export const accountKeyDataAnswer = answer('account key answer', accountKeyData);

const maybeText = optionalNullable(text);

export const userRecord: Decoder<UserRecord> = object({
  id: optional(text),
  userId: optional(text),
  username: optional(text),
  email: maybeText,
  firstName: maybeText,
  lastName: maybeText,
  isEmailVerified: optional(boolean),
  authMethod: optional(text),
  settings: optionalNullable(jsonObject),
  loginCount: optional(number),
  lastLoginAt: maybeText,
  createdAt: maybeText,
  tosAcceptedAt: maybeText,
  privacyPolicyAcceptedAt: maybeText,
  marketingContactAcceptedAt: maybeText,
  oauthProvider: maybeText,
});

/** The service's answer about the session the cookies name. */
export const sessionAnswer = answer(
  'session answer',
  object({
    session: optional(
      object({
        userId: optional(text),
        username: optional(text),
        email: optional(text),
        isEmailVerified: optional(boolean),
        issuedAt: optional(text),
        expiresAt: optional(text),
      }),
    ),
  }),
);
