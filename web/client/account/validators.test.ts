// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { validateEmail, validatePassword, validateUsername } from './validators';

describe('validatePassword', () => {
  it.each([
    ['', 'Password is required'],
    ['abcdefghijk', 'Password must be at least 12 characters'],
    ['aaaaaaaaaaa', 'Password must be at least 12 characters'],
    ['aaaaaaaaaaaa', 'Password cannot be a single repeated character'],
    ['abcdefghijkl', 'Password contains too many sequential characters'],
    ['ABCdefGHIjkl', 'Password contains too many sequential characters'],
    ['123456789012', 'Password contains too many sequential characters'],
  ])('refuses %j with %j', (password, message) => {
    expect(() => validatePassword(password)).toThrow(message);
  });

  it.each(['abcdefghijkm', 'correct horse battery staple', 'abcdefghijklm'])('accepts %j', (password) => {
    expect(() => validatePassword(password)).not.toThrow();
  });

  it('refuses a value that is not text', () => {
    expect(() => validatePassword(undefined)).toThrow('Password is required');
  });
});

describe('validateUsername', () => {
  it.each([
    ['', 'Username is required'],
    ['ab', 'Username must be between 3 and 64 characters'],
    ['a'.repeat(65), 'Username must be between 3 and 64 characters'],
    ['_alice', 'Username cannot start or end with underscore or hyphen'],
    ['alice-', 'Username cannot start or end with underscore or hyphen'],
    ['al.ice', 'Username can only contain alphanumeric characters, underscores, and hyphens'],
    ['al ice', 'Username can only contain alphanumeric characters, underscores, and hyphens'],
  ])('refuses %j with %j', (username, message) => {
    expect(() => validateUsername(username)).toThrow(message);
  });

  it.each(['abc', 'a'.repeat(64), 'Al_ice-2'])('accepts %j', (username) => {
    expect(() => validateUsername(username)).not.toThrow();
  });
});

describe('validateEmail', () => {
  it.each([
    ['', 'Email is required'],
    ['alice', 'Invalid email format'],
    ['alice@example', 'Invalid email format'],
    ['al ice@example.org', 'Invalid email format'],
    [`${'a'.repeat(250)}@example.org`, 'Email must be at most 255 characters'],
  ])('refuses %j with %j', (email, message) => {
    expect(() => validateEmail(email)).toThrow(message);
  });

  it('accepts an ordinary address', () => {
    expect(() => validateEmail('alice@example.org')).not.toThrow();
  });
});
