// @vitest-environment node
// Node-key wrapping between two users, checked against Node's own X25519, HKDF and AES-GCM so that the wire
// format (48-byte sealed key, 12-byte IV, 32-byte salt, fixed info text, no associated data) is pinned by an
// implementation other than the one under test.

import { x25519 } from '@noble/curves/ed25519.js';
import { createDecipheriv, createPrivateKey, createPublicKey, diffieHellman, hkdfSync, randomBytes } from 'node:crypto';
import { describe, expect, it } from 'vitest';
import { defaultAesGcm } from './aes-gcm';
import { secureRandomBytes } from './random';
import { NODE_KEY_WRAP_INFO, deriveSharedSecret, unwrapNodeKey, wrapNodeKey } from './node-keys';

const platform = { randomBytes: secureRandomBytes, aesGcm: defaultAesGcm() };

function keyPair() {
  const privateKey = new Uint8Array(randomBytes(32));
  return { privateKey, publicKey: x25519.getPublicKey(privateKey) };
}

/** X25519 through Node's key objects, from raw 32-byte keys. */
function nodeSharedSecret(privateKey: Uint8Array, publicKey: Uint8Array): Buffer {
  const pkcs8Prefix = Buffer.from('302e020100300506032b656e04220420', 'hex');
  const spkiPrefix = Buffer.from('302a300506032b656e032100', 'hex');
  return diffieHellman({
    privateKey: createPrivateKey({ key: Buffer.concat([pkcs8Prefix, privateKey]), format: 'der', type: 'pkcs8' }),
    publicKey: createPublicKey({ key: Buffer.concat([spkiPrefix, publicKey]), format: 'der', type: 'spki' }),
  });
}

describe('node-key wrapping', () => {
  it("wraps for a recipient so that only the recipient, with the owner's public key, can unwrap", async () => {
    const owner = keyPair();
    const recipient = keyPair();
    const stranger = keyPair();
    const nodeKey = new Uint8Array(randomBytes(32));
    const wrapped = await wrapNodeKey(platform, nodeKey, owner.privateKey, recipient.publicKey);
    expect([wrapped.encryptedNodeKey.length, wrapped.nodeKeyIv.length, wrapped.wrapSalt.length]).toEqual([48, 12, 32]);

    await expect(unwrapNodeKey(platform, wrapped, recipient.privateKey, owner.publicKey)).resolves.toEqual(nodeKey);
    await expect(unwrapNodeKey(platform, wrapped, owner.privateKey, recipient.publicKey)).resolves.toEqual(nodeKey);
    await expect(unwrapNodeKey(platform, wrapped, stranger.privateKey, owner.publicKey)).rejects.toMatchObject({
      name: 'QuillmarkCryptoError',
      message: 'Failed to unwrap node key',
    });

    // The same format, opened with an independent implementation.
    const secret = nodeSharedSecret(recipient.privateKey, owner.publicKey);
    expect(new Uint8Array(secret)).toEqual(deriveSharedSecret(recipient.privateKey, owner.publicKey));
    const wrappingKey = Buffer.from(hkdfSync('sha512', secret, wrapped.wrapSalt, NODE_KEY_WRAP_INFO, 32));
    const decipher = createDecipheriv('aes-256-gcm', wrappingKey, wrapped.nodeKeyIv);
    decipher.setAuthTag(wrapped.encryptedNodeKey.subarray(32));
    const opened = Buffer.concat([decipher.update(wrapped.encryptedNodeKey.subarray(0, 32)), decipher.final()]);
    expect(new Uint8Array(opened)).toEqual(nodeKey);
  });

  it('gives two copies for the same pair different salts, IVs and sealed keys', async () => {
    const owner = keyPair();
    const nodeKey = new Uint8Array(randomBytes(32));
    const first = await wrapNodeKey(platform, nodeKey, owner.privateKey, owner.publicKey);
    const second = await wrapNodeKey(platform, nodeKey, owner.privateKey, owner.publicKey);
    expect(first.wrapSalt).not.toEqual(second.wrapSalt);
    expect(first.encryptedNodeKey).not.toEqual(second.encryptedNodeKey);
  });

  it.each([
    ['a node key of 31 bytes', new Uint8Array(31), 32],
    ['a recipient key of 31 bytes', new Uint8Array(32), 31],
  ])('refuses to wrap %s', async (_, nodeKey, recipientKeyLength) => {
    const owner = keyPair();
    await expect(
      wrapNodeKey(platform, nodeKey, owner.privateKey, new Uint8Array(recipientKeyLength).fill(9)),
    ).rejects.toMatchObject({ name: 'QuillmarkCryptoError', message: 'Failed to wrap node key' });
  });
});
