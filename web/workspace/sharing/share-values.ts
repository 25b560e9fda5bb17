// The small rules of the share dialog: what a failed share says, when a new link expires, how the days field
// reads what was typed, and a listed link's address.

import { isJsonObject, publicShareUrl } from '../../client';

type Translate = (key: string, values?: Record<string, unknown>) => string;

export const DEFAULT_EXPIRY_DAYS = 7;
export const MAX_EXPIRY_DAYS = 365;

function codeOf(error: unknown): string | null {
  if (!isJsonObject(error)) return null;
  const code = error['code'];
  if (typeof code === 'string' && code !== '') return code;
  const body = error['responseBody'];
  const bodyCode = isJsonObject(body) ? body['code'] : undefined;
  return typeof bodyCode === 'string' ? bodyCode : null;
}

/**
 * The text a failed share with a user shows. Only the service's answer that the recipient does not exist becomes
 * the "user not found" text; the client's own checks ("Username must be between 3 and 64 characters") and every
 * other message are shown as they are.
 */
export function userShareErrorText(error: unknown, t: Translate): string {
  const message = error instanceof Error && error.message !== '' ? error.message : t('share.errors.createFailed');
  const code = codeOf(error);
  if (code === 'USER_NOT_FOUND' || /^user not found\.?$/i.test(message.trim())) return t('share.errors.userNotFound');
  if (code === 'SHARE_EXISTS' || message.toLowerCase().includes('already exists'))
    return t('share.errors.alreadyShared');
  return message;
}

/** The days field's value for what was typed: its leading whole number, 7 when there is none or it is 0. */
export function readExpiryDays(typed: string): number {
  const match = /^\s*(\d+)/.exec(typed);
  const days = match === null ? 0 : Number.parseInt(match[1]!, 10);
  if (!Number.isFinite(days) || days === 0) return DEFAULT_EXPIRY_DAYS;
  return Math.min(days, MAX_EXPIRY_DAYS);
}

/** Now plus the number of local calendar days (same wall-clock time, across daylight-saving changes), in UTC. */
export function expiryTime(now: Date, days: number): string {
  const at = new Date(now.getTime());
  at.setDate(at.getDate() + days);
  return at.toISOString();
}

export interface ListedLink {
  readonly publicShareId: string;
  readonly secret?: Uint8Array;
}

/** A listed link's address; none when its secret could not be recovered. */
export function listedLinkAddress(origin: string, link: ListedLink): string | null {
  return link.secret === undefined ? null : publicShareUrl(origin, link.publicShareId, link.secret);
}
