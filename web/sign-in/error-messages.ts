// What the sign-in screens say when an account operation fails: every failure becomes one translated line.

import { isJsonObject, QuillmarkError, QuillmarkNetworkError } from '../client';
import type { Translate } from '../i18n';

export function statusOf(error: unknown): number | undefined {
  const status = isJsonObject(error) ? error['statusCode'] : undefined;
  return typeof status === 'number' ? status : undefined;
}

function messageOf(error: unknown): string {
  return error instanceof Error ? error.message : '';
}

/** A connection that failed, as the client reports it, or any error that says so in its text. */
export function isNetworkFailure(error: unknown): boolean {
  if (error instanceof QuillmarkNetworkError) return true;
  return /network|fetch|connect/i.test(messageOf(error));
}

export function signInErrorMessage(error: unknown, t: Translate): string {
  const status = statusOf(error);
  if (status === 401 || status === 404) return t('signIn.errors.mismatch');
  if (status === 403) return t('signIn.errors.unverified');
  if (status === 429) return t('signIn.errors.tooMany');
  if (isNetworkFailure(error)) return t('signIn.errors.unreachable');
  return t('signIn.errors.generic');
}

export function signUpErrorMessage(error: unknown, t: Translate): string {
  // Codes come from the service; texts also from the client's own checks before anything is sent.
  const code = error instanceof QuillmarkError ? error.code.toUpperCase() : '';
  const message = messageOf(error).toLowerCase();
  if (
    code === 'USER_EXISTS' ||
    code === 'EMAIL_EXISTS' ||
    message.includes('user already exists') ||
    message.includes('email already')
  ) {
    return t('signUp.errors.exists');
  }
  if (code === 'WEAK_PASSWORD' || message.includes('password')) return t('signUp.errors.weak');
  if (code === 'INVALID_EMAIL' || message.includes('invalid email')) return t('signUp.errors.invalidEmail');
  if (statusOf(error) === 429) return t('signIn.errors.tooMany');
  if (isNetworkFailure(error)) return t('signIn.errors.unreachable');
  return t('signUp.errors.generic');
}

export function resendErrorMessage(error: unknown, t: Translate): string {
  if (statusOf(error) === 429) return t('signIn.errors.tooMany');
  if (isNetworkFailure(error)) return t('signIn.errors.unreachable');
  return t('signUp.verify.resendFailed');
}

export function providerErrorMessage(error: unknown, t: Translate): string {
  const status = statusOf(error);
  if (error instanceof QuillmarkError && error.code === 'INVALID_PASSPHRASE') {
    return t('signIn.provider.errors.wrongPassphrase');
  }
  if (status === 409) {
    return /username/i.test(messageOf(error))
      ? t('signIn.provider.errors.usernameTaken')
      : t('signIn.provider.errors.accountExists');
  }
  if (status === 429) return t('signIn.errors.tooMany');
  if (isNetworkFailure(error)) return t('signIn.errors.unreachable');
  const message = messageOf(error);
  return message !== '' ? message : t('signIn.provider.errors.generic');
}
