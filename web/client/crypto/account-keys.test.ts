// @vitest-environment node
// A new account's keys, made in one place for password and web sign-in registrations.
import { describe, expect, it } from 'vitest';

import { resolveClientConfig } from '../config';
import { type AesGcm, scriptAesGcm } from './aes-gcm';
import { accountKeySecrets, ClientCrypto, PASSPHRASE_SIGNING_LABEL, PASSWORD_SIGNING_LABEL } from './client-crypto';
import { secureRandomBytes } from './random';

const LIGHT_ARGON2 = { memory: 1024, iterations: 1, parallelism: 1 };

/** A crypto whose random buffers are kept, so a test can see whether they were wiped. */
function recordingCrypto(aesGcm: AesGcm = scriptAesGcm) {
  const handedOut: Uint8Array[] = [];
  const crypto = new ClientCrypto(resolveClientConfig({ crypto: { argon2: LIGHT_ARGON2 } }), {
    aesGcm,
    randomBytes: (length) => {
      const bytes = secureRandomBytes(length);
      handedOut.push(bytes);
      return bytes;
    },
  });
  return { crypto, handedOut };
}

describe('new account keys', () => {
  it.each([
    ['a password', PASSWORD_SIGNING_LABEL],
    ['a web sign-in passphrase', PASSPHRASE_SIGNING_LABEL],
  ])(
    'for %s: both keys from the secret, the private key sealed under kMaster, the context of what is sent',
    async (_name, label) => {
      const { crypto } = recordingCrypto();
      const keys = await crypto.createAccountKeys('correct horse battery', 'alice', label);
      const salt = keys.salt;
      expect(keys.kAuth).toEqual(await crypto.deriveAuthKey('correct horse battery', salt));
      expect(keys.kMaster).toEqual(await crypto.deriveMasterKey('correct horse battery', salt));
      expect(keys.kAuth).not.toEqual(keys.kMaster);
      expect(crypto.getPublicKeyFromPrivateKey(keys.account.privateKey)).toEqual(keys.account.publicKey);
      const opened = await crypto.decryptAESGCM(
        keys.kMaster,
        keys.sealedPrivateKey.ciphertext,
        keys.sealedPrivateKey.iv,
      );
      expect(opened).toEqual(keys.account.privateKey);
      expect(keys.signing).toEqual(crypto.deriveAuthKeypair(keys.kAuth, label));
      expect(keys.context).toEqual(
        crypto.buildRegistrationContext(
          'alice',
          keys.signing.publicKey,
          salt,
          keys.sealedPrivateKey.ciphertext,
          keys.sealedPrivateKey.iv,
        ),
      );
      expect(accountKeySecrets(keys)).toEqual([
        keys.kAuth,
        keys.kMaster,
        keys.account.privateKey,
        keys.signing.privateKey,
      ]);
    },
  );

  it('gives a password and a passphrase of the same text different signing keys', async () => {
    const { crypto } = recordingCrypto();
    const a = await crypto.createAccountKeys('same secret text', 'alice', PASSWORD_SIGNING_LABEL);
    const b = await crypto.createAccountKeys('same secret text', 'alice', PASSPHRASE_SIGNING_LABEL);
    expect(a.salt).not.toEqual(b.salt);
    expect(crypto.deriveAuthKeypair(a.kAuth, PASSPHRASE_SIGNING_LABEL).publicKey).not.toEqual(a.signing.publicKey);
  });

  it('wipes the private key it made when sealing it fails, and passes the failure on', async () => {
    const failing: AesGcm = {
      encrypt: async () => {
        throw new Error('sealing refused');
      },
      decrypt: scriptAesGcm.decrypt,
    };
    const { crypto, handedOut } = recordingCrypto(failing);
    await expect(crypto.createAccountKeys('correct horse battery', 'alice', PASSWORD_SIGNING_LABEL)).rejects.toThrow(
      'Failed to encrypt with AES-GCM',
    );
    const privateKey = handedOut.find((bytes) => bytes.length === 32);
    expect(privateKey).toBeDefined();
    expect(privateKey?.every((byte) => byte === 0)).toBe(true);
  });
});
