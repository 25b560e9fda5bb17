// @vitest-environment node
import { describe, expect, it } from 'vitest';

import { scriptAesGcm, webCryptoAesGcm } from '../client';
import type { VaultNativeApi } from './connection';
import { isValidMediaId, openMediaBlob, sealMediaBlob, VaultBlobStore } from './media';
import { defaultRuntime } from './runtime';
import { bytesOf } from './testing';

const KEY = bytesOf(32, 7);
const OTHER_KEY = bytesOf(32, 8);

describe('sealed media blobs', () => {
  it('open only under the key and attachment id they were sealed for', async () => {
    const plain = bytesOf(1000);
    const blob = await sealMediaBlob(KEY, 'att-1', plain, defaultRuntime);
    const again = await sealMediaBlob(KEY, 'att-1', plain, defaultRuntime);
    expect(blob.length).toBe(12 + 1000 + 16);
    expect(blob.subarray(0, 12)).not.toEqual(again.subarray(0, 12));

    const altered = blob.slice();
    altered[500] = (altered[500] ?? 0) ^ 1;
    expect(await openMediaBlob(KEY, 'att-1', blob, defaultRuntime)).toEqual(plain);
    expect(await openMediaBlob(KEY, 'att-2', blob, defaultRuntime)).toBeNull();
    expect(await openMediaBlob(OTHER_KEY, 'att-1', blob, defaultRuntime)).toBeNull();
    expect(await openMediaBlob(KEY, 'att-1', altered, defaultRuntime)).toBeNull();
    expect(await openMediaBlob(KEY, 'att-1', blob.subarray(0, 27), defaultRuntime)).toBeNull();
  });

  // Blobs already on disk were sealed by the host's WebCrypto; a page without it seals with the script version.
  const providers = [
    ['WebCrypto', webCryptoAesGcm(globalThis.crypto.subtle)],
    ['script', scriptAesGcm],
  ] as const;
  it.each(
    providers.flatMap(([sealer, sealing]) =>
      providers.map(([opener, opening]) => [sealer, opener, sealing, opening] as const),
    ),
  )('a blob sealed with %s AES-GCM opens with %s AES-GCM', async (_sealer, _opener, sealing, opening) => {
    const plain = bytesOf(300, 3);
    const blob = await sealMediaBlob(KEY, 'att-9', plain, { ...defaultRuntime, aesGcm: sealing });
    expect(await openMediaBlob(KEY, 'att-9', blob, { aesGcm: opening })).toEqual(plain);
    expect(await openMediaBlob(KEY, 'att-8', blob, { aesGcm: opening })).toBeNull();
  });

  it('keeps the layout of blobs sealed before: nonce, then ciphertext and tag of the id-bound AES-GCM', async () => {
    const plain = bytesOf(64, 5);
    const nonce = bytesOf(12, 9);
    const sealed = new Uint8Array(
      await globalThis.crypto.subtle.encrypt(
        {
          name: 'AES-GCM',
          iv: new Uint8Array(nonce),
          additionalData: new TextEncoder().encode('QM-MEDIA-CACHE-v1|att-7'),
          tagLength: 128,
        },
        await globalThis.crypto.subtle.importKey('raw', new Uint8Array(KEY), 'AES-GCM', false, ['encrypt']),
        new Uint8Array(plain),
      ),
    );
    const stored = new Uint8Array([...nonce, ...sealed]);
    expect(await openMediaBlob(KEY, 'att-7', stored, defaultRuntime)).toEqual(plain);
    const fixed = { ...defaultRuntime, randomBytes: (count: number) => bytesOf(count, 9) };
    expect(await sealMediaBlob(KEY, 'att-7', plain, fixed)).toEqual(stored);
  });
});

describe('VaultBlobStore', () => {
  function recordingApi() {
    const calls: string[] = [];
    const api: VaultNativeApi = {
      invoke: async (command, args) => {
        calls.push(`${command} ${JSON.stringify(args)}`);
        return null;
      },
      writeMedia: async (bytes, headers) => {
        calls.push(`write ${headers['qm-vault-handle']} ${headers['qm-attachment-id']} ${bytes.length}`);
        return null;
      },
      readMedia: async ({ attachmentId }) => {
        calls.push(`read ${attachmentId}`);
        return new Uint8Array();
      },
    };
    return { api, calls };
  }

  it.each(['a'.repeat(129), '../vault.sqlite3', 'a/b', '', 'sp ace'])('ignores the invalid id %j', async (id) => {
    expect(isValidMediaId(id)).toBe(false);
    const { api, calls } = recordingApi();
    const media = new VaultBlobStore(api, '3');
    await media.write(id, bytesOf(4));
    expect(await media.read(id)).toBeNull();
    await media.delete(id);
    await media.deleteMany([id]);
    expect(calls).toEqual([]);
  });

  it('sends the handle and id as headers, valid ids only, and reads no bytes as nothing', async () => {
    const { api, calls } = recordingApi();
    const media = new VaultBlobStore(api, '3');
    await media.write('a'.repeat(128), bytesOf(4));
    expect(await media.read('x_Y-9')).toBeNull();
    await media.deleteMany(['ok', 'not/ok']);
    await media.clear();
    expect(calls).toEqual([
      `write 3 ${'a'.repeat(128)} 4`,
      'read x_Y-9',
      'vault_media_delete {"handle":"3","attachmentIds":["ok"]}',
      'vault_media_clear {"handle":"3"}',
    ]);
  });
});
