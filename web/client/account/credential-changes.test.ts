// @vitest-environment node
// Credential changes against the stand-in service over HTTPS: the service checks every proof and signature, so
// an accepted change is one whose transcript it verified with the current key and, where one is registered, with
// the new key.

import { request } from 'node:https';
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import type { QuillmarkClient } from '../client';
import {
  CookieJar,
  createFakeKeyring,
  signUpAndIn,
  type StandIn,
  startStandIn,
  TEST_PASSWORD,
  testClient,
  uniqueUsername,
} from '../testing';
import { bytesToHex } from '../transport/bytes';
import { answer, object, text } from '../transport/decode';
import { QuillmarkAuthError } from '../transport/errors';

vi.setConfig({ testTimeout: 60_000 });

const NEW_PASSWORD = 'a different horse entirely';
const PASSPHRASE = 'a long enough passphrase';

let standIn: StandIn;
let rekeyStandIn: StandIn;

beforeAll(async () => {
  [standIn, rekeyStandIn] = await Promise.all([
    startStandIn(),
    startStandIn({
      serverConfig: { argon2RekeyMemory: 2048, argon2RekeyIterations: 2, argon2RekeyParallelism: 1 },
    }),
  ]);
});

afterAll(async () => {
  await Promise.all([standIn?.stop(), rekeyStandIn?.stop()]);
});

/** Request lines ("METHOD /route") the stand-in answered while `run` ran. */
async function routesDuring(service: StandIn, run: () => Promise<unknown>): Promise<string[]> {
  const before = service.requests.length;
  await run();
  return service.requests.slice(before).map((line) => line.split(' ').slice(0, 2).join(' '));
}

async function failure(promise: Promise<unknown>): Promise<QuillmarkAuthError> {
  const error: unknown = await promise.then(
    () => new Error('expected a failure'),
    (caught: unknown) => caught,
  );
  expect(error).toBeInstanceOf(QuillmarkAuthError);
  return error as QuillmarkAuthError;
}

/** A web sign-in token for `email` from the stand-in's provider, as the desktop flow gets one. */
async function providerToken(client: QuillmarkClient, email: string, link: boolean): Promise<string> {
  standIn.service.control.setWebSignInIdentity(email);
  try {
    const start = await client.oauth.startBrowserAuth('google', true, link);
    const code = await new Promise<string>((resolve, reject) => {
      const call = request(start.url, { ca: standIn.service.caCertificate }, (answer) => {
        answer.resume();
        const found = /[#&]code=([0-9a-f]{64})/.exec(answer.headers.location ?? '')?.[1];
        if (found === undefined) reject(new Error(`no code in ${answer.statusCode} ${answer.headers.location}`));
        else resolve(found);
      });
      call.on('error', reject);
      call.end();
    });
    const exchanged = await client.oauth.exchangeBrowserAuth(start, code);
    if (typeof exchanged.oauthToken !== 'string') throw new Error('no token from the exchange');
    return exchanged.oauthToken;
  } finally {
    standIn.service.control.setWebSignInIdentity(null);
  }
}

describe('password change', () => {
  it('signs in with the new password only, and rewrites the resume record with the new keys', async () => {
    const keyring = createFakeKeyring();
    const client = testClient(standIn.service, { keyring });
    const username = await signUpAndIn(client);
    await client.auth.updateSettings({ privacy: { shortLivedUnlockMinutes: 60 } });
    await client.auth.syncResumeBlobAfterKeyChange();
    const recordBefore = keyring.stored();
    const kAuthBefore = client.session.getKAuth();
    const publicKey = bytesToHex(client.session.getPublicKey() ?? new Uint8Array());

    await client.auth.changePassword(TEST_PASSWORD, NEW_PASSWORD);
    expect(kAuthBefore?.every((byte) => byte === 0)).toBe(true);
    const record = JSON.parse(keyring.stored() ?? 'null') as Record<string, string>;
    expect(keyring.stored()).not.toBe(recordBefore);
    expect(record['kMaster']).toBe(bytesToHex(client.session.getKMaster() ?? new Uint8Array()));
    expect(record['kAuth']).toBe(bytesToHex(client.session.getKAuth() ?? new Uint8Array()));

    const fresh = testClient(standIn.service);
    await expect(fresh.auth.login(username, TEST_PASSWORD)).rejects.toThrow();
    await fresh.auth.login(username, NEW_PASSWORD);
    expect(bytesToHex(fresh.session.getPublicKey() ?? new Uint8Array())).toBe(publicKey);
  });

  it('with a wrong current password sends only the key-data read and keeps the keys', async () => {
    const client = testClient(standIn.service);
    await signUpAndIn(client);
    const kAuth = bytesToHex(client.session.getKAuth() ?? new Uint8Array());
    let error: QuillmarkAuthError | undefined;
    const routes = await routesDuring(standIn, async () => {
      error = await failure(client.auth.changePassword('not the password at all', NEW_PASSWORD));
    });
    expect(error).toMatchObject({ message: 'Current password is incorrect', code: 'INCORRECT_PASSWORD' });
    expect(error?.authPhase).toBe('password_change');
    expect(routes).toEqual(['GET /users/me/key-data']);
    expect(bytesToHex(client.session.getKAuth() ?? new Uint8Array())).toBe(kAuth);
  });

  it('refuses an 11-character new password, and any change without a session, before sending anything', async () => {
    const client = testClient(standIn.service);
    await signUpAndIn(client);
    const routes = await routesDuring(standIn, async () => {
      await expect(client.auth.changePassword(TEST_PASSWORD, 'abcdefgh123')).rejects.toThrow(
        'Password must be at least 12 characters',
      );
    });
    expect(routes).toEqual([]);

    const signedOut = testClient(standIn.service);
    const cases: Array<[string, () => Promise<unknown>]> = [
      ['Must be logged in to change password', () => signedOut.auth.changePassword(TEST_PASSWORD, NEW_PASSWORD)],
      ['Must be logged in to re-key account', () => signedOut.auth.rekeyAccount(TEST_PASSWORD)],
      ['Sign in first', () => signedOut.auth.updateLoginMethod(TEST_PASSWORD)],
      ['Must be logged in to delete account', () => signedOut.auth.deleteAccount(TEST_PASSWORD)],
      ['Must be logged in to sign out other devices', () => signedOut.auth.logoutAllOtherDevices()],
      ['Must be logged in to update profile', () => signedOut.auth.updateProfile({ firstName: 'A' })],
    ];
    for (const [message, run] of cases) expect((await failure(run())).message).toBe(message);
    await expect(signedOut.auth.verifySession()).resolves.toBeNull();
  });
});

describe('re-key', () => {
  it('fails before any request when the service names no re-key parameters', async () => {
    const client = testClient(standIn.service);
    await signUpAndIn(client);
    let error: QuillmarkAuthError | undefined;
    const routes = await routesDuring(standIn, async () => {
      error = await failure(client.auth.rekeyAccount(TEST_PASSWORD));
    });
    expect(error?.message).toMatch(/^Server has not set re-key parameters\./);
    expect(routes).toEqual([]);
  });

  it("re-wraps the keys under the service's re-key parameters", async () => {
    const client = testClient(rekeyStandIn.service);
    await signUpAndIn(client);
    const before = bytesToHex(client.session.getKMaster() ?? new Uint8Array());
    const routes = await routesDuring(rekeyStandIn, () => client.auth.rekeyAccount(TEST_PASSWORD));
    expect(routes).toEqual(['GET /users/me/key-data', 'PATCH /users/me/password']);
    expect(bytesToHex(client.session.getKMaster() ?? new Uint8Array())).not.toBe(before);
    // The account key pair survived: the new master key opens the stored private key.
    const keyData = await client.api.get(
      '/users/me/key-data',
      answer('key data', object({ privateKeyEncrypted: text, privateKeyIv: text })),
    );
    const opened = await client.crypto.decryptAESGCM(
      client.session.getKMaster() ?? new Uint8Array(),
      client.crypto.hexToBytes(keyData.privateKeyEncrypted),
      client.crypto.hexToBytes(keyData.privateKeyIv),
    );
    expect(bytesToHex(opened)).toBe(bytesToHex(client.session.getPrivateKey() ?? new Uint8Array()));
  });
});

describe('login methods', () => {
  it('gives a web sign-in account password sign-in, signed with the passphrase key and the password key', async () => {
    const client = testClient(standIn.service);
    const email = `${uniqueUsername()}@example.test`;
    const token = await providerToken(client, email, false);
    const username = uniqueUsername();
    await client.oauth.registerOAuthUser(token, username, PASSPHRASE, {
      tosAccepted: true,
      privacyPolicyAccepted: true,
    });
    expect(client.session.getSession()?.authMethod).toBe('oauth');

    await client.auth.updateLoginMethod(PASSPHRASE);
    expect(client.session.getSession()?.authMethod).toBe('password');
    await expect(client.oauth.getLoginMethods()).resolves.toMatchObject({ passwordEnabled: true });
    const byPassword = testClient(standIn.service);
    await byPassword.auth.login(username, PASSPHRASE);
    expect(byPassword.session.getUsername()).toBe(username);
  });

  it('links a web sign-in identity to a password account; a wrong password links nothing', async () => {
    const client = testClient(standIn.service);
    await signUpAndIn(client);
    const email = `${uniqueUsername()}@example.test`;
    const token = await providerToken(client, email, true);
    const error = await failure(client.auth.updateLoginMethod('not the password at all', token));
    expect(error.code).toBe('INCORRECT_PASSWORD');
    await expect(client.oauth.getLoginMethods()).resolves.toMatchObject({ providers: [] });

    await client.auth.updateLoginMethod(TEST_PASSWORD, token);
    await expect(client.oauth.getLoginMethods()).resolves.toMatchObject({ providers: [{ provider: 'google', email }] });
  });
});

describe('account requests', () => {
  it('deletes the account: the session and resume record are gone and the account no longer signs in', async () => {
    const jar = new CookieJar();
    const keyring = createFakeKeyring();
    const client = testClient(standIn.service, { jar, keyring });
    const username = await signUpAndIn(client);
    await client.auth.updateSettings({ privacy: { shortLivedUnlockMinutes: 60 } });
    await client.auth.syncResumeBlobAfterKeyChange();
    expect(keyring.stored()).not.toBeNull();

    expect((await failure(client.auth.deleteAccount('not the password at all'))).code).toBe('INCORRECT_PASSWORD');
    expect(client.session.isAuthenticated()).toBe(true);
    await client.auth.deleteAccount(TEST_PASSWORD);
    await new Promise((resolve) => setTimeout(resolve, 10));
    expect(client.session.isAuthenticated()).toBe(false);
    expect(keyring.stored()).toBeNull();
    await expect(testClient(standIn.service).auth.login(username, TEST_PASSWORD)).rejects.toThrow();
  });

  it('signs out other devices, reads and updates the profile, and verifies the session', async () => {
    const username = uniqueUsername();
    const other = testClient(standIn.service);
    await signUpAndIn(other, username);
    const client = testClient(standIn.service);
    await client.auth.login(username, TEST_PASSWORD);

    await expect(client.auth.logoutAllOtherDevices()).resolves.toBe(1);
    await expect(other.auth.verifySession()).resolves.toBeNull();
    expect(other.session.isAuthenticated()).toBe(false);

    await client.auth.updateProfile({ firstName: 'Ada', lastName: '' });
    expect(client.session.getSession()).toMatchObject({ firstName: 'Ada' });
    expect(client.session.getSession()?.lastName).toBeUndefined();
    const userId = client.session.getUserId() ?? '';
    await expect(client.auth.getProfileInfo(userId)).resolves.toEqual({
      profileFolderNodeId: null,
      firstName: 'Ada',
      lastName: null,
      username,
    });
    await expect(client.auth.verifySession()).resolves.toMatchObject({ userId, username });
  });
});
