// @vitest-environment node
import { describe, expect, it } from 'vitest';
import {
  applyServerConfig,
  resolveClientConfig,
  validateClientConfig,
  type QuillmarkClientConfigInput,
} from './config';
import { ClientCrypto } from './crypto/client-crypto';
import { defaultAesGcm } from './crypto/aes-gcm';
import { secureRandomBytes } from './crypto/random';
import { QuillmarkCryptoError } from './transport/errors';
import { decodeContentBytes, gzipBytes } from './transport/gzip';
import { toCamelCaseKeys, toSnakeCaseKeys } from './transport/key-case';

describe('client configuration', () => {
  it.each<[QuillmarkClientConfigInput, string]>([
    [{ timeout: 600001 }, 'Config validation failed: timeout must be between 0 and 600000ms'],
    [{ timeout: -1 }, 'Config validation failed: timeout must be between 0 and 600000ms'],
    [{ logging: { maxLogEntries: -1 } }, 'Config validation failed: maxLogEntries must be non-negative'],
    [{ crypto: { argon2: { memory: 1023 } } }, 'Config validation failed: Argon2 memory must be at least 1024 KB'],
    [{ crypto: { argon2: { iterations: 0 } } }, 'Config validation failed: Argon2 iterations must be at least 1'],
    [{ crypto: { argon2: { parallelism: 0 } } }, 'Config validation failed: Argon2 parallelism must be at least 1'],
    // The first broken bound is named.
    [
      { timeout: 700000, crypto: { argon2: { memory: 1 } } },
      'Config validation failed: timeout must be between 0 and 600000ms',
    ],
  ])('refuses %j', (input, message) => {
    expect(() => validateClientConfig(resolveClientConfig(input))).toThrow(new Error(message));
  });

  it('fills every missing field with its own default', () => {
    const config = resolveClientConfig({
      timeout: 0,
      logging: { maxLogEntries: 500 },
      crypto: { argon2: { memory: 2048 } },
    });
    expect(() => validateClientConfig(config)).not.toThrow();
    expect(config).toEqual({
      apiBaseUrl: '/api',
      timeout: 0,
      logging: { enabled: true, redactSensitive: true, maxLogEntries: 500 },
      crypto: { argon2: { memory: 2048, iterations: 2, parallelism: 1 } },
      dev: { logToConsole: false },
    });
  });

  it('takes the server parameters over the crypto section, the re-key set only when complete', () => {
    const base = resolveClientConfig({ crypto: { argon2Rekey: { memory: 1, iterations: 1, parallelism: 1 } } });
    const partial = applyServerConfig(base, {
      argon2Memory: 65536,
      argon2RekeyMemory: 131072,
      argon2RekeyIterations: 3,
    });
    expect(partial.crypto).toEqual({
      argon2: { memory: 65536, iterations: 2, parallelism: 1 },
      attachmentChunkSize: 2097152,
    });
    const complete = applyServerConfig(base, {
      argon2RekeyMemory: 131072,
      argon2RekeyIterations: 3,
      argon2RekeyParallelism: 1,
      attachmentChunkSize: 1048576,
    });
    expect(complete.crypto.argon2Rekey).toEqual({ memory: 131072, iterations: 3, parallelism: 1 });
    expect(complete.crypto.attachmentChunkSize).toBe(1048576);
    expect(complete.logging).toBe(base.logging);
  });
});

describe('key case', () => {
  it('sends snake case and returns camel case, recursively and leaving values alone', () => {
    const bytes = Uint8Array.of(1, 2);
    expect(toSnakeCaseKeys({ parentNodeId: null, orderedIds: ['aB', { innerKey: bytes }] })).toEqual({
      parent_node_id: null,
      ordered_ids: ['aB', { inner_key: bytes }],
    });
    expect(toCamelCaseKeys({ node_id: 'x_y', meta: { content_version: 2 }, alreadyCamel: 1 })).toEqual({
      nodeId: 'x_y',
      meta: { contentVersion: 2 },
      alreadyCamel: 1,
    });
  });

  it.each([
    ['node_id', 'nodeId'],
    ['user_2fa_enabled', 'user_2faEnabled'],
    ['plain', 'plain'],
    ['_leading', 'Leading'],
    ['double__under', 'double_Under'],
    ['ada_lovelace@mail.example', 'adaLovelace@mail.example'],
    ['3f2a_b9c1', '3f2aB9c1'],
  ])('%s becomes %s, the same in every entry of a long answer', (key, expected) => {
    const answer = Array.from({ length: 3 }, (_, index) => ({ [key]: index, child: [{ [key]: null }] }));
    expect(toCamelCaseKeys(answer)).toEqual(
      Array.from({ length: 3 }, (_, index) => ({ [expected]: index, child: [{ [expected]: null }] })),
    );
  });
});

describe('decodeContentBytes', () => {
  it('gunzips after one leading marker byte, strips a lone marker and leaves plain bytes alone', async () => {
    const text = new TextEncoder().encode('{"a":1}'.repeat(500));
    const gzipped = await gzipBytes(text);
    expect(await decodeContentBytes(Uint8Array.of(1, ...gzipped))).toEqual(text);
    expect(await decodeContentBytes(gzipped)).toEqual(text);
    expect(await decodeContentBytes(Uint8Array.of(1, 0x7b))).toEqual(Uint8Array.of(0x7b));
    expect(await decodeContentBytes(Uint8Array.of(0x7b, 0x7d))).toEqual(Uint8Array.of(0x7b, 0x7d));
  });
});

describe('key-derivation parameters from the service', () => {
  const salt = new Uint8Array(16).fill(7);
  const cryptoWith = (server: Record<string, number>) =>
    new ClientCrypto(applyServerConfig(resolveClientConfig(), server), {
      randomBytes: secureRandomBytes,
      aesGcm: defaultAesGcm(),
    });

  it.each([
    [{ argon2Memory: 512 }, 'Argon2 memory 512 is outside 1024 to 1048576'],
    [{ argon2Memory: 4_194_304 }, 'Argon2 memory 4194304 is outside 1024 to 1048576'],
    [{ argon2Iterations: 0 }, 'Argon2 iterations 0 is outside 1 to 64'],
    [{ argon2Iterations: 1_000_000 }, 'Argon2 iterations 1000000 is outside 1 to 64'],
    [{ argon2Parallelism: 255 }, 'Argon2 parallelism 255 is outside 1 to 16'],
    [{ argon2Memory: 1024.5 }, 'Argon2 memory 1024.5 is outside 1024 to 1048576'],
  ])('refuses to derive with %j', async (server, problem) => {
    const crypto = cryptoWith(server);
    for (const derive of [crypto.deriveAuthKey.bind(crypto), crypto.deriveMasterKey.bind(crypto)]) {
      const failure = await derive('a password', salt).catch((error: unknown) => error);
      expect(failure).toBeInstanceOf(QuillmarkCryptoError);
      expect((failure as Error).message).toBe(`Refusing to derive keys: ${problem}`);
    }
  });

  it('derives with parameters at the bounds', async () => {
    const key = await cryptoWith({ argon2Memory: 1024, argon2Iterations: 1, argon2Parallelism: 1 }).deriveAuthKey(
      'a password',
      salt,
    );
    expect(key).toHaveLength(32);
  });
});
