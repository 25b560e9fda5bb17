// @vitest-environment node
// Known answers for the key hierarchy. The RFC 9106 vector checks that the library's "personalization" really is
// Argon2's associated data; the chain values were computed independently with libargon2 (argon2_ctx with ad)
// and Python's cryptography package from the same inputs, so a wrong label, a dropped associated data, a wrong
// HKDF salt or transcript layout shows up as a different hex value here.

import { argon2idAsync } from '@noble/hashes/argon2.js';
import { describe, expect, it, vi } from 'vitest';
import { resolveClientConfig } from '../config';
import { scriptAesGcm, webCryptoAesGcm, type AesGcm } from './aes-gcm';
import { bytesToHex, hexToBytes, utf8 } from '../transport/bytes';
import { ClientCrypto } from './client-crypto';

// Memory-hard key derivation is slow by design, and slower still while the other test files run beside it.
vi.setConfig({ testTimeout: 60_000 });

const PASSWORD = 'correct horse battery staple';
const SALT = Uint8Array.from({ length: 16 }, (_, i) => i);
const USER_ID = '123e4567-e89b-42d3-a456-426614174000';
const NONCE = new Uint8Array(32).fill(0xaa);

const expected = {
  kAuth: 'd8fc1c443ccda6436ce23ead9441b7e3e124fb679923dde9a5cdd2cee636e7b0',
  kMaster: 'abde051be06d98c88af43f17b67025d1a45b430258b539970af7358915302d70',
  withoutAssociatedData: '7cfb910f4bd460566328e3bad06e93c339eea042b331c8215ee9b478f9851668',
  signingSeed: '23cbed6c0f50d04e86c53dac2e46d9768a853a0c9d3e4ae9dbb418afc975fe41',
  signingPublicKey: 'b0235b3ec498690c009357ba6f9e7e2807be78da6b261aa5ef50e3fd9163f056',
  loginTranscript: '514d4155544831010010123e4567e89b42d3a4564266141740000020' + 'aa'.repeat(32) + '0000',
  loginSignature:
    '165a227be4c88432ffd1c5eec8c86ab3f36a897795c84e4ddeaea4e95e9ca8be' +
    '60d9d79afe17935fd539718ca6d4cd4d4797c040ff27107037f98a4c873c9d0e',
  authProof: '444ade2a28dc9dbaf61a273cef7dfcf38af3fcdd8a2245509154f1b0cd483514',
  accountPublicKey: '7b4e909bbe7ffe44c465a220037d608ee35897d31ef972f07f74892cb0f73f13',
  wrappedPrivateKey: '456fe475514e49583ac949b9f3e6cd8a53e6d898b792f46fed8d95eb1511c8e827ec73889f13b69317a4ed4d2f8cbe0e',
  extraProtectionKey: '4c8316f644e91df8acbb443af9224aaedb8cc6d5f5e6bdbc2f944f9e8f1ee639',
  extraProtectionVerifier: '6b8d2caa1cbaa99e985258d2c25f4564557c0d37b9311f40d44dc9f4d027d8bb',
  treeStateKey: '74fdc12c11c4e98ef2b16c19cd9b5bb0b75a41a75109d51c1ecfcd0b3009585b',
};

function cryptoWith(aesGcm: AesGcm): ClientCrypto {
  return new ClientCrypto(resolveClientConfig(), { randomBytes: (n) => new Uint8Array(n), aesGcm });
}

describe('Argon2id', () => {
  it('matches the RFC 9106 section 5.3 vector, which uses a secret and associated data', async () => {
    const tag = await argon2idAsync(new Uint8Array(32).fill(1), new Uint8Array(16).fill(2), {
      t: 3,
      m: 32,
      p: 4,
      dkLen: 32,
      key: new Uint8Array(8).fill(3),
      personalization: new Uint8Array(12).fill(4),
    });
    expect(bytesToHex(tag)).toBe('0d640df58d78766c08c037a34a8b53c9d01ef0452d75b65eb52520e96b01e659');
  });

  it('derives kAuth and kMaster with their labels as associated data at the default parameters', async () => {
    const crypto = cryptoWith(scriptAesGcm);
    expect(bytesToHex(await crypto.deriveAuthKey(PASSWORD, SALT))).toBe(expected.kAuth);
    expect(bytesToHex(await crypto.deriveMasterKey(PASSWORD, SALT))).toBe(expected.kMaster);
    // The same derivation without associated data differs: a library that ignored it would be caught above.
    const unlabeled = await argon2idAsync(utf8(PASSWORD), SALT, { t: 2, m: 16384, p: 1, dkLen: 32 });
    expect(bytesToHex(unlabeled)).toBe(expected.withoutAssociatedData);
  });

  it('derives the extra-protection key at 16 KiB and one pass, and its verifier', async () => {
    const crypto = cryptoWith(scriptAesGcm);
    expect(bytesToHex(await crypto.deriveExtraProtectionKey(PASSWORD, SALT))).toBe(expected.extraProtectionKey);
    await expect(
      crypto.verifyExtraProtectionVerifier(PASSWORD, bytesToHex(SALT), expected.extraProtectionVerifier),
    ).resolves.toBe(true);
    await expect(
      crypto.verifyExtraProtectionVerifier('another secret', bytesToHex(SALT), expected.extraProtectionVerifier),
    ).resolves.toBe(false);
  });
});

describe('key chain from kAuth and kMaster', () => {
  const kAuth = hexToBytes(expected.kAuth);
  const kMaster = hexToBytes(expected.kMaster);

  it('derives the Ed25519 signing key, signs the LOGIN transcript and computes the proof', () => {
    const crypto = cryptoWith(scriptAesGcm);
    const signing = crypto.deriveAuthKeypair(kAuth);
    expect(bytesToHex(signing.privateKey)).toBe(expected.signingSeed);
    expect(bytesToHex(signing.publicKey)).toBe(expected.signingPublicKey);
    const transcript = crypto.buildAuthTranscript({
      operation: 'LOGIN',
      subject: crypto.uuidToBytes(USER_ID),
      challenge: NONCE,
    });
    expect(bytesToHex(transcript)).toBe(expected.loginTranscript);
    expect(bytesToHex(crypto.signAuthTranscript(transcript, signing.privateKey))).toBe(expected.loginSignature);
    expect(bytesToHex(crypto.computeHMAC(kAuth, NONCE))).toBe(expected.authProof);
  });

  it('derives the tree-state key from kMaster', () => {
    const salt = new Uint8Array(16).fill(0x77);
    expect(bytesToHex(cryptoWith(scriptAesGcm).deriveTreeStateKey(kMaster, salt))).toBe(expected.treeStateKey);
  });

  it.each([
    ['WebCrypto', webCryptoAesGcm(globalThis.crypto.subtle)],
    ['script', scriptAesGcm],
  ])('wraps and unwraps the account private key under kMaster with %s AES-GCM', async (_, aesGcm) => {
    const crypto = cryptoWith(aesGcm);
    const privateKey = new Uint8Array(32).fill(0x11);
    const iv = new Uint8Array(12).fill(0x22);
    expect(bytesToHex(crypto.getPublicKeyFromPrivateKey(privateKey))).toBe(expected.accountPublicKey);
    const sealed = await crypto.encryptAESGCM(kMaster, privateKey, iv);
    expect(bytesToHex(sealed.ciphertext)).toBe(expected.wrappedPrivateKey);
    const opened = await crypto.decryptAESGCM(kMaster, hexToBytes(expected.wrappedPrivateKey), iv);
    expect(bytesToHex(opened)).toBe(bytesToHex(privateKey));
  });

  it.each([
    ['WebCrypto', webCryptoAesGcm(globalThis.crypto.subtle)],
    ['script', scriptAesGcm],
  ])('refuses a tampered wrapped key with %s AES-GCM as a crypto error naming the step', async (_, aesGcm) => {
    const tampered = hexToBytes(expected.wrappedPrivateKey);
    tampered[0] = (tampered[0] ?? 0) ^ 1;
    const failure = cryptoWith(aesGcm).decryptAESGCM(kMaster, tampered, new Uint8Array(12).fill(0x22));
    await expect(failure).rejects.toMatchObject({
      name: 'QuillmarkCryptoError',
      message: 'Failed to decrypt with AES-GCM',
      operation: 'decryptAESGCM',
      details: { keyLength: 32, ivLength: 12 },
    });
  });
});
