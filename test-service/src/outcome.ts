// Refusals are values: every check returns an Outcome and the router turns a refusal into the
// service's error body ({success: false, message, code, ...extra}) in one place.

export type RefusalCode =
  | 'ACCESS_TOKEN_EXPIRED'
  | 'ACCESS_TOKEN_MISSING'
  | 'ACCESS_TOKEN_INVALID'
  | 'SESSION_REVOKED'
  | 'REFRESH_TOKEN_MISSING'
  | 'REFRESH_REJECTED'
  | 'INVALID_CREDENTIALS'
  | 'INVALID_NONCE'
  | 'INVALID_SIGNATURE'
  | 'EMAIL_NOT_VERIFIED'
  | 'TOO_MANY_ATTEMPTS'
  | 'USER_EXISTS'
  | 'EMAIL_EXISTS'
  | 'INVALID_USERNAME'
  | 'INVALID_EMAIL'
  | 'INVALID_TOKEN'
  | 'USER_NOT_FOUND'
  | 'VALIDATION_ERROR'
  | 'INVALID_JSON'
  | 'INVALID_SINCE'
  | 'INVALID_LIMIT'
  | 'INVALID_NODE_ID'
  | 'NODE_NOT_FOUND'
  | 'NODE_EXISTS'
  | 'ACCESS_DENIED'
  | 'PARENT_NOT_FOUND'
  | 'INVALID_MOVE'
  | 'REORDER_CONFLICT'
  | 'NOTHING_TO_UPDATE'
  | 'UNSUPPORTED_FIELD'
  | 'VERSION_CONFLICT'
  | 'QUOTA_EXCEEDED'
  | 'TREE_DEPTH_EXCEEDED'
  | 'PAYLOAD_TOO_LARGE'
  | 'MAINTENANCE_MODE'
  | 'NOT_FOUND'
  | 'METHOD_NOT_ALLOWED'
  | 'CONTROL_FORBIDDEN'
  | 'INTERNAL_ERROR'
  | 'RATE_LIMITED'
  | 'INVALID_ATTACHMENT_ID'
  | 'ATTACHMENT_NOT_FOUND'
  | 'ATTACHMENT_EXISTS'
  | 'RANGE_NOT_SATISFIABLE'
  | 'INVALID_SHARE_ID'
  | 'SHARE_NOT_FOUND'
  | 'SHARE_EXISTS'
  | 'SHARE_NOT_PENDING'
  | 'SHARE_NOT_ACTIVE'
  | 'CANNOT_SHARE_WITH_SELF'
  | 'PUBLIC_SHARE_NOT_FOUND'
  | 'PUBLIC_SHARE_EXPIRED'
  | 'INVALID_VERIFIER'
  | 'ACCESS_PROOF_INVALID'
  | 'UNSUPPORTED_FLOW'
  | 'INVALID_CODE'
  | 'INVALID_OAUTH_TOKEN'
  | 'IDENTITY_IN_USE';

export interface Refusal {
  readonly status: number;
  readonly code: RefusalCode;
  readonly message: string;
  /** Extra members of the error body, already in wire (snake_case) spelling. */
  readonly extra: Readonly<Record<string, unknown>>;
}

export type Outcome<T> = { readonly ok: true; readonly value: T } | { readonly ok: false; readonly error: Refusal };

export type Failure = { readonly ok: false; readonly error: Refusal };

export function ok<T>(value: T): Outcome<T> {
  return { ok: true, value };
}

export function refuse(
  status: number,
  code: RefusalCode,
  message: string,
  extra: Readonly<Record<string, unknown>> = {},
): Failure {
  return { ok: false, error: { status, code, message, extra } };
}
