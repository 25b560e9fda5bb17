// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { resolveClientConfig } from '../config';
import { scriptAesGcm } from './aes-gcm';
import { bytesToHex, hexToBytes } from '../transport/bytes';
import { constantTimeEqual } from './secrets';
import { QuillmarkCryptoError } from '../transport/errors';
import { ClientCrypto } from './client-crypto';

const crypto = new ClientCrypto(resolveClientConfig(), { randomBytes: (n) => new Uint8Array(n), aesGcm: scriptAesGcm });

describe('authentication transcript', () => {
  it('lays out a LOGIN transcript of a user id and a 32-byte nonce in 62 bytes', () => {
    const userId = '123E4567-e89b-42d3-a456-426614174000';
    const nonce = new Uint8Array(32).fill(7);
    const transcript = crypto.buildAuthTranscript({
      operation: 'LOGIN',
      subject: crypto.uuidToBytes(userId),
      challenge: nonce,
    });
    expect(transcript.length).toBe(62);
    expect(new TextDecoder().decode(transcript.subarray(0, 7))).toBe('QMAUTH1');
    expect(bytesToHex(transcript.subarray(7, 10))).toBe('010010');
    expect(bytesToHex(transcript.subarray(10, 26))).toBe('123e4567e89b42d3a456426614174000');
    expect(bytesToHex(transcript.subarray(26, 28))).toBe('0020');
    expect(transcript.subarray(28, 60)).toEqual(nonce);
    expect(bytesToHex(transcript.subarray(60))).toBe('0000');
  });

  it('accepts a field of 65535 bytes and refuses one of 65536', () => {
    const build = (length: number) =>
      crypto.buildAuthTranscript({ operation: 'REGISTRATION', challenge: new Uint8Array(length) });
    expect(build(65535).length).toBe(7 + 1 + 2 + 2 + 65535 + 2);
    expect(() => build(65536)).toThrow(QuillmarkCryptoError);
    expect(() => build(65536)).toThrow('Failed to build auth transcript');
    // The context builders are not wrapped: their caller sees the range error itself.
    expect(() => crypto.buildVerifierBackfillContext(new Uint8Array(65536))).toThrow(
      new RangeError('auth transcript field exceeds 65535 bytes'),
    );
  });

  it('builds the registration context from the username and the credential-change context', () => {
    const context = crypto.buildRegistrationContext(
      'ab',
      new Uint8Array(32).fill(1),
      new Uint8Array(16).fill(2),
      new Uint8Array(48).fill(3),
      new Uint8Array(12).fill(4),
    );
    // LP("ab") + LP(32-byte key) + LP(16-byte salt) + LP(64-byte SHA-512)
    expect(context.length).toBe(2 + 2 + 2 + 32 + 2 + 16 + 2 + 64);
    expect(bytesToHex(context.subarray(0, 4))).toBe('00026162');
    expect(bytesToHex(context.subarray(4, 6))).toBe('0020');
    expect(bytesToHex(context.subarray(38, 40))).toBe('0010');
    expect(bytesToHex(context.subarray(56, 58))).toBe('0040');
  });

  it.each(['123e4567e89b42d3a45642661417400', 'not-a-uuid', '123e4567-e89b-42d3-a456-42661417400g', ''])(
    'refuses %j as a user id with "Invalid UUID"',
    (uuid) => {
      expect(() => crypto.uuidToBytes(uuid)).toThrow(
        expect.objectContaining({ name: 'QuillmarkCryptoError', message: 'Invalid UUID' }),
      );
    },
  );
});

describe('hex and byte helpers', () => {
  it('reads hex with a 0x prefix and upper-case digits and writes lower case', () => {
    expect(bytesToHex(hexToBytes('0xABcd01'))).toBe('abcd01');
    expect(hexToBytes('')).toEqual(new Uint8Array(0));
  });

  it.each([
    ['abc', 'Hex string must have even length: abc'],
    ['0x1', 'Hex string must have even length: 0x1'],
    ['zz', 'Invalid hex string: zz'],
  ])('refuses %j', (text, message) => {
    expect(() => hexToBytes(text)).toThrow(message);
  });

  it('compares in constant time only equal lengths and contents as equal', () => {
    expect(constantTimeEqual(Uint8Array.of(1, 2, 3), Uint8Array.of(1, 2, 3))).toBe(true);
    expect(constantTimeEqual(Uint8Array.of(1, 2, 3), Uint8Array.of(1, 2, 4))).toBe(false);
    expect(constantTimeEqual(Uint8Array.of(1, 2), Uint8Array.of(1, 2, 0))).toBe(false);
  });
});
