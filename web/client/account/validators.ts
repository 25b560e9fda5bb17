// Input checks before any key is derived or request sent; each failure is a plain error with a fixed text.

export const MIN_PASSWORD_LENGTH = 12;
const MAX_EMAIL_LENGTH = 255;

const SEQUENTIAL_TRIPLES = [
  '012',
  '123',
  '234',
  '345',
  '456',
  '567',
  '678',
  '789',
  '890',
  'abc',
  'bcd',
  'cde',
  'def',
  'efg',
  'fgh',
  'ghi',
  'hij',
  'ijk',
  'jkl',
  'klm',
  'lmn',
  'mno',
  'nop',
  'opq',
  'pqr',
  'qrs',
  'rst',
  'stu',
  'tuv',
  'uvw',
  'vwx',
  'wxy',
  'xyz',
];
const ONLY_SEQUENTIAL_RUNS = new RegExp(`^(?:${SEQUENTIAL_TRIPLES.join('|')})+$`, 'i');
const EMAIL_FORM = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;

function isNonEmptyText(value: unknown): value is string {
  return typeof value === 'string' && value !== '';
}

export function validateUsername(username: unknown): asserts username is string {
  if (!isNonEmptyText(username)) throw new Error('Username is required');
  if (username.length < 3 || username.length > 64) throw new Error('Username must be between 3 and 64 characters');
  if (!/^[A-Za-z0-9_-]+$/.test(username)) {
    throw new Error('Username can only contain alphanumeric characters, underscores, and hyphens');
  }
  if (/^[_-]|[_-]$/.test(username)) throw new Error('Username cannot start or end with underscore or hyphen');
}

export function requirePassword(password: unknown): asserts password is string {
  if (!isNonEmptyText(password)) throw new Error('Password is required');
}

export function validatePassword(password: unknown): asserts password is string {
  requirePassword(password);
  if (password.length < MIN_PASSWORD_LENGTH) {
    throw new Error(`Password must be at least ${MIN_PASSWORD_LENGTH} characters`);
  }
  if (/^(.)\1*$/su.test(password)) throw new Error('Password cannot be a single repeated character');
  if (ONLY_SEQUENTIAL_RUNS.test(password)) throw new Error('Password contains too many sequential characters');
}

export function validateEmail(email: unknown): asserts email is string {
  if (!isNonEmptyText(email)) throw new Error('Email is required');
  if (!EMAIL_FORM.test(email)) throw new Error('Invalid email format');
  if (email.length > MAX_EMAIL_LENGTH) throw new Error('Email must be at most 255 characters');
}
