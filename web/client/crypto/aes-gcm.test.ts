// @vitest-environment node
// AES-GCM over the engine's WebCrypto with imported keys kept for reuse: what is kept, when it is imported again,
// and that no kept key outlives the session.
import { webcrypto } from 'node:crypto';
import { describe, expect, it } from 'vitest';

import { QuillmarkClient } from '../client';
import { createPortablePlatform } from '../platform/platform-adapters';
import { type AesGcm, scriptAesGcm, webCryptoAesGcm } from './aes-gcm';

const subtle = webcrypto.subtle as SubtleCrypto;

/** The engine's WebCrypto, counting the imports of each usage. */
function countingSubtle() {
  const imports: string[] = [];
  const counted = {
    importKey: (
      format: 'raw',
      key: BufferSource,
      algorithm: AlgorithmIdentifier,
      extractable: boolean,
      usages: KeyUsage[],
    ) => {
      imports.push(String(usages[0]));
      return subtle.importKey(format, key, algorithm, extractable, usages);
    },
    encrypt: subtle.encrypt.bind(subtle),
    decrypt: subtle.decrypt.bind(subtle),
  } as unknown as SubtleCrypto;
  return { subtle: counted, imports };
}

const keyOf = (seed: number) => Uint8Array.from({ length: 32 }, (_, index) => (index * 7 + seed) & 0xff);
const iv = new Uint8Array(12).fill(3);
const text = new TextEncoder().encode('a label and its metadata');

async function roundTrip(aes: AesGcm, key: Uint8Array): Promise<void> {
  const sealed = await aes.encrypt(key, iv, text);
  expect(await scriptAesGcm.decrypt(key, iv, sealed)).toEqual(text);
  expect(await aes.decrypt(key, iv, sealed)).toEqual(text);
}

describe('imported keys kept for reuse', () => {
  it('imports a key once per use however often its array is used, and again once the array holds another key', async () => {
    const { subtle: counted, imports } = countingSubtle();
    const aes = webCryptoAesGcm(counted, 4);
    const key = keyOf(1);
    for (let round = 0; round < 3; round += 1) await roundTrip(aes, key);
    expect(imports).toEqual(['encrypt', 'decrypt']);

    // Wiped and refilled by its owner: the kept import is not used for the new bytes.
    key.set(keyOf(2));
    await roundTrip(aes, key);
    expect(imports).toHaveLength(4);
    key.fill(0);
    await expect(aes.decrypt(key, iv, await scriptAesGcm.encrypt(keyOf(2), iv, text))).rejects.toBeDefined();
  });

  it('keeps only the most recently used keys', async () => {
    const { subtle: counted, imports } = countingSubtle();
    const aes = webCryptoAesGcm(counted, 2);
    const [a, b, c] = [keyOf(1), keyOf(2), keyOf(3)];
    for (const key of [a, b, a, c]) await aes.encrypt(key, iv, text);
    expect(imports).toHaveLength(3);
    await aes.encrypt(a, iv, text); // kept: used after b
    expect(imports).toHaveLength(3);
    await aes.encrypt(b, iv, text); // dropped when c came
    expect(imports).toHaveLength(4);
  });

  it('imports every time when told to keep none, and again after forgetting', async () => {
    const none = countingSubtle();
    const plain = webCryptoAesGcm(none.subtle);
    await roundTrip(plain, keyOf(1));
    await roundTrip(plain, keyOf(1));
    expect(none.imports).toHaveLength(4);

    const { subtle: counted, imports } = countingSubtle();
    const aes = webCryptoAesGcm(counted, 4);
    const key = keyOf(5);
    await roundTrip(aes, key);
    aes.forgetKeys?.();
    await roundTrip(aes, key);
    expect(imports).toEqual(['encrypt', 'decrypt', 'encrypt', 'decrypt']);
  });

  it.each(['lock', 'logout'] as const)('are forgotten by the client at %s', async (end) => {
    let forgotten = 0;
    const aesGcm: AesGcm = { ...scriptAesGcm, forgetKeys: () => void (forgotten += 1) };
    const http = async () => new Response('{}', { status: 200, headers: { 'Content-Type': 'application/json' } });
    const client = new QuillmarkClient(
      { apiBaseUrl: 'https://service.test/api' },
      createPortablePlatform({ http, aesGcm }),
    );
    if (end === 'lock') client.auth.lock();
    else await client.auth.logout();
    expect(forgotten).toBe(1);
  });
});
