// @vitest-environment node
// The session's life against the stand-in service: sign-in, resume after a restart from the keyring record,
// lock, sign-out, and one device used by two accounts. A "restart" is a new client over the same cookie jar and
// the same keyring, with nothing else carried over.

import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import type { QuillmarkClient } from '../client';
import type { HttpFunction } from '../platform/platform';
import {
  apiPath,
  CookieJar,
  createFakeKeyring,
  type FakeKeyring,
  jsonResponse,
  signUpAndIn,
  type StandIn,
  startStandIn,
  TEST_PASSWORD,
  testClient,
  type TestClientOptions,
  uniqueUsername,
} from '../testing';
import { bytesToHex } from '../transport/bytes';

vi.setConfig({ testTimeout: 60_000 });

const STAY_UNLOCKED = { privacy: { shortLivedUnlockMinutes: 1440 } };

let standIn: StandIn;

beforeAll(async () => {
  standIn = await startStandIn();
});

afterAll(async () => {
  await standIn?.stop();
});

/** Lets commands started in the background (record cleanup) finish. */
function settle(): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, 10));
}

function keysOf(client: QuillmarkClient): string[] {
  const session = client.session;
  return [session.getKMaster(), session.getKAuth(), session.getPrivateKey(), session.getPublicKey()].map((key) =>
    key === null ? '' : bytesToHex(key),
  );
}

function storedRecord(keyring: FakeKeyring): Record<string, unknown> | null {
  const text = keyring.stored();
  return text === null ? null : (JSON.parse(text) as Record<string, unknown>);
}

/** An account whose settings ask for a resume record, made on another device (no keyring, own cookies). */
async function accountThatStaysUnlocked(): Promise<string> {
  const elsewhere = testClient(standIn.service);
  const username = await signUpAndIn(elsewhere);
  await elsewhere.auth.updateSettings(STAY_UNLOCKED);
  await elsewhere.auth.logout();
  return username;
}

async function signIn(username: string, options: TestClientOptions): Promise<QuillmarkClient> {
  const client = testClient(standIn.service, options);
  await client.auth.login(username, TEST_PASSWORD);
  return client;
}

describe('the session on one device', () => {
  it('signs in, resumes after a restart, locks with and without the record, and signs out', async () => {
    const jar = new CookieJar();
    const keyring = createFakeKeyring();
    const first = testClient(standIn.service, { jar, keyring });
    const username = await signUpAndIn(first);
    expect(keyring.stored()).toBeNull();

    await first.auth.updateSettings(STAY_UNLOCKED);
    expect(first.session.getSettings()).toEqual(STAY_UNLOCKED);
    await expect(first.auth.getSettings()).resolves.toEqual(STAY_UNLOCKED);
    await first.auth.logout();
    await first.auth.login(username, TEST_PASSWORD);
    const userId = first.session.getUserId();
    const keys = keysOf(first);
    expect(storedRecord(keyring)).toMatchObject({
      version: 1,
      userId,
      kMaster: keys[0],
      kAuth: keys[1],
      privateKey: keys[2],
      publicKey: keys[3],
    });
    const note = await first.nodes.create({
      label: 'Before the restart',
      metadata: { type: 'plain_text', schema: 'qm.plaintext.v1' },
      content: { text: 'still here' },
    });

    const second = testClient(standIn.service, { jar, keyring });
    expect(second.isAuthenticated()).toBe(false);
    await expect(second.auth.tryResumeShortLivedSession()).resolves.toBe(true);
    expect(second.getSession()).toMatchObject({
      userId,
      username,
      email: `${username}@example.org`,
      authMethod: 'password',
      settings: STAY_UNLOCKED,
    });
    expect(keysOf(second)).toEqual(keys);
    expect((await second.nodes.retrieve(note.nodeId, true)).content).toEqual({ text: 'still here' });

    const heldKey = second.session.getPrivateKey() ?? new Uint8Array(1).fill(1);
    second.auth.lock({ clearResume: false });
    await settle();
    expect(second.isAuthenticated()).toBe(false);
    expect(heldKey.every((byte) => byte === 0)).toBe(true);
    expect(storedRecord(keyring)).toMatchObject({ userId });

    await expect(second.auth.tryResumeShortLivedSession()).resolves.toBe(true);
    second.auth.lock();
    await settle();
    expect(keyring.stored()).toBeNull();
    await expect(second.auth.tryResumeShortLivedSession()).resolves.toBe(false);

    await second.auth.login(username, TEST_PASSWORD);
    expect(storedRecord(keyring)).toMatchObject({ userId });
    await second.auth.logout();
    await settle();
    expect(keyring.stored()).toBeNull();
    expect(second.isAuthenticated()).toBe(false);
    expect(await second.auth.checkSessionFromCookie()).toEqual({ valid: false });
  });

  it('writes no record when the session is locked while the sign-in waits on the keyring', async () => {
    const jar = new CookieJar();
    const keyring = createFakeKeyring();
    const username = await accountThatStaysUnlocked();
    const client = testClient(standIn.service, { jar, keyring });
    const held = keyring.holdLoads();
    const signingIn = client.auth.login(username, TEST_PASSWORD);
    await held.waiting; // the sign-in is saving the record and reads the stored one first
    client.auth.lock();
    held.release();
    await signingIn;
    await settle();
    expect(keyring.stored()).toBeNull();

    const restarted = testClient(standIn.service, { jar, keyring });
    await expect(restarted.auth.tryResumeShortLivedSession()).resolves.toBe(false);
  });

  it('rewrites a fresh record when the keys change, though it is far from expiring', async () => {
    const keyring = createFakeKeyring();
    const client = await signIn(await accountThatStaysUnlocked(), { keyring });
    const before = keyring.stored();
    const replacement = client.crypto.generateKeyPair();
    client.session.replaceKeys({ privateKey: replacement.privateKey, publicKey: replacement.publicKey });
    await client.auth.syncResumeBlobAfterKeyChange();
    expect(keyring.stored()).not.toBe(before);
    expect(storedRecord(keyring)).toMatchObject({
      privateKey: bytesToHex(replacement.privateKey),
      publicKey: bytesToHex(replacement.publicKey),
    });
  });

  it('resumes with empty settings when the settings cannot be read', async () => {
    const jar = new CookieJar();
    const keyring = createFakeKeyring();
    const username = await accountThatStaysUnlocked();
    await signIn(username, { jar, keyring });
    const failSettings =
      (http: HttpFunction): HttpFunction =>
      async (url, init) =>
        apiPath(url) === '/users/me/settings'
          ? jsonResponse(500, { success: false, code: 'INTERNAL_ERROR' })
          : http(url, init);
    const restarted = testClient(standIn.service, { jar, keyring, wrapHttp: failSettings });
    await expect(restarted.auth.tryResumeShortLivedSession()).resolves.toBe(true);
    expect(restarted.getSession()).toMatchObject({ username, settings: {} });
  });

  it('deletes the record and asks for a sign-in when the cookie session has ended', async () => {
    const jar = new CookieJar();
    const keyring = createFakeKeyring();
    const client = await signIn(await accountThatStaysUnlocked(), { jar, keyring });
    // Signed out elsewhere with the same cookies, leaving the record behind.
    await testClient(standIn.service, { jar }).auth.logout();
    expect(keyring.stored()).not.toBeNull();
    const restarted = testClient(standIn.service, { jar, keyring });
    await expect(restarted.auth.tryResumeShortLivedSession()).resolves.toBe(false);
    await settle();
    expect(keyring.stored()).toBeNull();
    expect(restarted.isAuthenticated()).toBe(false);
    expect(client.isAuthenticated()).toBe(true);
  });
});

describe('two accounts on one device', () => {
  it.each([
    { bobStaysUnlocked: true, recordAfter: 'Bob' },
    { bobStaysUnlocked: false, recordAfter: 'none' },
  ])(
    'after Alice locked keeping her record, Bob signs in (stays unlocked: $bobStaysUnlocked) and the record is $recordAfter',
    async ({ bobStaysUnlocked }) => {
      const jar = new CookieJar();
      const keyring = createFakeKeyring();
      const alice = await signIn(await accountThatStaysUnlocked(), { jar, keyring });
      const aliceId = alice.session.getUserId();
      alice.auth.lock({ clearResume: false });
      expect(storedRecord(keyring)).toMatchObject({ userId: aliceId });

      let bobName: string;
      if (bobStaysUnlocked) {
        bobName = await accountThatStaysUnlocked();
      } else {
        bobName = uniqueUsername();
        await testClient(standIn.service).auth.register(bobName, TEST_PASSWORD);
      }
      const bob = await signIn(bobName, { jar, keyring });
      await settle();
      const bobId = bob.session.getUserId();
      const bobKeys = keysOf(bob);
      expect(keyring.stored() ?? '').not.toContain(aliceId ?? '');
      if (bobStaysUnlocked) {
        expect(storedRecord(keyring)).toMatchObject({ userId: bobId, kMaster: bobKeys[0], privateKey: bobKeys[2] });
      } else {
        expect(keyring.stored()).toBeNull();
      }

      const restarted = testClient(standIn.service, { jar, keyring });
      await expect(restarted.auth.tryResumeShortLivedSession()).resolves.toBe(bobStaysUnlocked);
      if (bobStaysUnlocked) {
        expect(restarted.session.getUserId()).toBe(bobId);
        expect(keysOf(restarted)).toEqual(bobKeys);
      } else {
        expect(restarted.isAuthenticated()).toBe(false);
      }
    },
  );

  it("refuses and deletes a record of another user than the cookie session's", async () => {
    const jar = new CookieJar();
    const keyring = createFakeKeyring();
    const alice = await signIn(await accountThatStaysUnlocked(), { jar, keyring });
    alice.auth.lock({ clearResume: false });
    // Bob signs in through a road that does not touch the record (as a web sign-in in progress would not).
    const bobName = await signUpAndIn(testClient(standIn.service, { jar }));

    const restarted = testClient(standIn.service, { jar, keyring });
    await expect(restarted.auth.tryResumeShortLivedSession()).resolves.toBe(false);
    await settle();
    expect(keyring.stored()).toBeNull();
    expect(restarted.isAuthenticated()).toBe(false);
    expect(await restarted.auth.checkSessionFromCookie()).toMatchObject({ valid: true, username: bobName });
  });
});

describe('the client as a whole', () => {
  it('asks the service origin for its health and the API for the web sign-in providers', async () => {
    const client = testClient(standIn.service);
    // The stand-in serves only the API, so its health check is a refusal.
    await expect(client.getHealth()).rejects.toMatchObject({
      name: 'QuillmarkAPIError',
      message: 'Health check failed: HTTP 404',
      statusCode: 404,
    });
    await expect(client.oauth.getBrowserStatus()).resolves.toEqual({ google: true, apple: true });
  });

  it('refuses settings without a session', async () => {
    const client = testClient(standIn.service);
    await expect(client.auth.getSettings()).rejects.toMatchObject({
      name: 'QuillmarkAuthError',
      message: 'Must be logged in to get settings',
      authPhase: 'settings_get',
    });
    await expect(client.auth.updateSettings(STAY_UNLOCKED)).rejects.toMatchObject({
      message: 'Must be logged in to update settings',
      authPhase: 'settings_update',
    });
  });
});
