// Reference values computed independently with libargon2 and Python's `cryptography` (the generator
// is chain.py beside the design notes): password "correct horse battery staple", salt 00..0f, user
// 123e4567-e89b-42d3-a456-426614174000, login nonce of 32 bytes 0xAA.

import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { authOperation, buildAuthTranscript, uuidBytes, verifyEd25519 } from '../src/auth-transcript.js';
import { deriveKey, hex, signingKeyPair } from './client-crypto.js';

const userId = '123e4567-e89b-42d3-a456-426614174000';
const nonce = Buffer.alloc(32, 0xaa);
const referenceTranscript = '514d4155544831010010123e4567e89b42d3a4564266141740000020' + 'aa'.repeat(32) + '0000';
const referenceSigningPublicKey = 'b0235b3ec498690c009357ba6f9e7e2807be78da6b261aa5ef50e3fd9163f056';
const referenceSignature =
  '165a227be4c88432ffd1c5eec8c86ab3f36a897795c84e4ddeaea4e95e9ca8be' +
  '60d9d79afe17935fd539718ca6d4cd4d4797c040ff27107037f98a4c873c9d0e';

describe('authentication transcript', () => {
  it('lays out a LOGIN transcript byte for byte as the reference', () => {
    const built = buildAuthTranscript({
      operation: authOperation.login,
      subject: uuidBytes(userId),
      challenge: nonce,
      context: new Uint8Array(0),
    });
    assert.equal(built.length, 62);
    assert.equal(built.toString('hex'), referenceTranscript);
  });

  it('accepts the reference signature and refuses it after any change', () => {
    const message = Buffer.from(referenceTranscript, 'hex');
    const publicKey = Buffer.from(referenceSigningPublicKey, 'hex');
    const signature = Buffer.from(referenceSignature, 'hex');
    assert.equal(verifyEd25519(publicKey, message, signature), true);

    const otherOperation = Buffer.from(message);
    otherOperation[7] = authOperation.accountDeletion;
    const flippedSignature = Buffer.from(signature);
    flippedSignature[10] = (flippedSignature[10] ?? 0) ^ 1;
    const cases = [
      { name: 'another operation code', message: otherOperation, signature },
      { name: 'a flipped signature bit', message, signature: flippedSignature },
      { name: 'a truncated signature', message, signature: signature.subarray(0, 63) },
    ];
    for (const c of cases) assert.equal(verifyEd25519(publicKey, c.message, c.signature), false, c.name);
  });

  it('refuses a field longer than 65535 bytes and accepts one of exactly 65535', () => {
    const build = (length: number) =>
      buildAuthTranscript({
        operation: authOperation.login,
        subject: new Uint8Array(0),
        challenge: new Uint8Array(length),
        context: new Uint8Array(0),
      });
    assert.equal(build(65535).length, 7 + 1 + 2 + 2 + 65535 + 2);
    assert.throws(() => build(65536), /auth transcript field exceeds 65535 bytes/);
  });

  it('matches the reference keys in the test client, so its proofs are the real client protocol', () => {
    const kAuth = deriveKey(
      'correct horse battery staple',
      Buffer.from('000102030405060708090a0b0c0d0e0f', 'hex'),
      'Quillmark-Auth-Key',
      {
        memory: 16384,
        iterations: 2,
        parallelism: 1,
      },
    );
    assert.equal(hex(kAuth), 'd8fc1c443ccda6436ce23ead9441b7e3e124fb679923dde9a5cdd2cee636e7b0');
    assert.equal(hex(signingKeyPair(kAuth).publicKey), referenceSigningPublicKey);
  });
});
