// The sign-in screens' rules without a screen: the error texts, the strength score and the slide direction.

import { describe, expect, it } from 'vitest';

import { QuillmarkAPIError, QuillmarkAuthError, QuillmarkNetworkError } from '../client';
import { Translator } from '../i18n';
import { providerErrorMessage, resendErrorMessage, signInErrorMessage, signUpErrorMessage } from './error-messages';
import { passwordStrength } from './password-strength';
import { stepDirection } from './sign-in-state';

const t = (key: string, values?: Record<string, unknown>) => Translator.t(key, values);
const refused = (status: number, code = 'REFUSED', message = 'Refused') => new QuillmarkAPIError(message, code, status);
const authRefused = (status: number) => new QuillmarkAuthError('Invalid credentials', 'login', { statusCode: status });

const MISMATCH = 'That email/username and password don’t match. Try again.';
const TOO_MANY = 'Too many attempts. Wait a moment and try again.';
const UNREACHABLE = 'Can’t reach Quillmark. Check your connection and try again.';

describe('error texts', () => {
  it.each([
    ['401 from the sign-in', authRefused(401), MISMATCH],
    ['404 for an unknown user', refused(404), MISMATCH],
    [
      '403 unverified',
      authRefused(403),
      'Your email isn’t verified yet. Open the link in the verification email, then sign in here.',
    ],
    ['429', refused(429), TOO_MANY],
    ['a broken connection', new QuillmarkNetworkError('Request failed'), UNREACHABLE],
    ['a failed fetch', new TypeError('Failed to fetch'), UNREACHABLE],
    ['anything else', new Error('boom'), 'Something went wrong signing in. Please try again.'],
  ])('sign-in: %s', (_name, error, text) => {
    expect(signInErrorMessage(error, t)).toBe(text);
  });

  it.each([
    ['code EMAIL_EXISTS', refused(409, 'email_exists'), 'An account with that email already exists. Sign in instead.'],
    [
      '"user already exists"',
      refused(400, 'X', 'User already exists'),
      'An account with that email already exists. Sign in instead.',
    ],
    ['code WEAK_PASSWORD', refused(400, 'WEAK_PASSWORD'), 'That password is too weak. Choose a stronger one.'],
    [
      'the client refusing a password',
      new Error('Password cannot be a single repeated character'),
      'That password is too weak. Choose a stronger one.',
    ],
    ['code INVALID_EMAIL', refused(400, 'INVALID_EMAIL'), 'That doesn’t look like a valid email address.'],
    ['429', refused(429), TOO_MANY],
    ['network', new QuillmarkNetworkError('Network down'), UNREACHABLE],
    ['anything else', refused(500), 'Something went wrong creating your account. Please try again.'],
  ])('sign-up: %s', (_name, error, text) => {
    expect(signUpErrorMessage(error, t)).toBe(text);
  });

  it.each([
    ['429', refused(429), TOO_MANY],
    ['network', new Error('could not connect'), UNREACHABLE],
    ['anything else', refused(500), 'Couldn’t resend the email. Please try again.'],
  ])('resend: %s', (_name, error, text) => {
    expect(resendErrorMessage(error, t)).toBe(text);
  });

  it.each([
    [
      'a wrong passphrase',
      new QuillmarkAuthError('Invalid encryption passphrase', 'oauth_login', { code: 'INVALID_PASSPHRASE' }),
      'That passphrase isn’t right. Try again.',
    ],
    [
      '409 naming the username',
      refused(409, 'CONFLICT', 'USERNAME is taken'),
      'That username is taken. Choose another one.',
    ],
    ['409 otherwise', refused(409), 'This account already exists. Go back and sign in instead.'],
    ['429', refused(429), TOO_MANY],
    ['network', new QuillmarkNetworkError('offline'), UNREACHABLE],
    [
      'an error with a message',
      new Error('Sign-in timed out. Please try again.'),
      'Sign-in timed out. Please try again.',
    ],
    ['nothing to say', 'weird', 'Couldn’t complete sign-in. Please try again.'],
  ])('provider: %s', (_name, error, text) => {
    expect(providerErrorMessage(error, t)).toBe(text);
  });
});

describe('passphrase strength', () => {
  it.each([
    ['twelve lower-case letters', 'abcdefghijkl', 40, 'weak', 30],
    ['twelve of every kind', 'Abcdef12!xyz', 85, 'strong', 85],
    ['sixteen of every kind', 'Abcdef12!xyzQRST', 100, 'strong', 100],
    ['sixteen lower-case letters', 'abcdefghijklmnop', 55, 'medium', 55],
    ['short but varied: always weak', 'Ab1!xyz', 60, 'weak', 30],
    ['eight lower-case letters', 'abcdefgh', 25, 'weak', 25],
    ['one character', 'a', 15, 'weak', 15],
  ])('%s', (_name, value, score, level, width) => {
    expect(passwordStrength(value)).toEqual({ score, level, width });
  });
});

describe('slide direction', () => {
  it.each([
    [null, 'signin', 'forward'],
    ['signin', 'signup', 'forward'],
    ['signup', 'signin', 'back'],
    ['verify', 'verify', 'forward'],
    ['create', 'decide', 'back'],
    ['waiting', 'unlock', 'forward'],
  ] as const)('%s to %s: %s', (previous, next, direction) => {
    expect(stepDirection(previous, next)).toBe(direction);
  });
});
