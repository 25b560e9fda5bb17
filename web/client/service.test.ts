// @vitest-environment node
// The client against the stand-in note service over HTTPS, with the session in a cookie jar: once straight over
// Node's HTTPS, and once the way the desktop sends it, through the fetch adapter and the bridge commands
// (emulated here over the same HTTPS).

import { randomBytes } from 'node:crypto';
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import { QuillmarkClient } from './client';
import { createNativeFetch } from './platform/native-fetch';
import type { HttpFunction, HttpInit } from './platform/platform';
import {
  clientConfigFor,
  createBridgeEmulator,
  createNodeFetch,
  type FetchFunction,
  nodePlatform,
  type StandIn,
  startStandIn,
  TEST_ARGON2,
} from './testing';
import { QuillmarkAPIError, QuillmarkAuthError } from './transport/errors';
import { answer, ignoredAnswer, jsonObject } from './transport/decode';

// Memory-hard key derivation is slow by design, and slower still while the other test files run beside it.
vi.setConfig({ testTimeout: 60_000 });

const PASSWORD = 'correct horse battery staple';

type Route = 'direct HTTPS' | 'fetch adapter over the bridge commands';
type RewriteAnswer = (path: string, body: Record<string, unknown>) => Record<string, unknown>;

let standIn: StandIn;

beforeAll(async () => {
  standIn = await startStandIn();
});

afterAll(async () => {
  await standIn?.stop();
});

/** Node HTTPS to the stand-in; `rewrite` may change a JSON answer before the client sees it. */
function serviceFetch(rewrite?: RewriteAnswer): FetchFunction {
  const base = createNodeFetch({ ca: standIn.service.caCertificate });
  if (rewrite === undefined) return base;
  return async (input, init) => {
    const response = await base(input, init);
    if (!response.ok) return response;
    const path = new URL(response.url).pathname.replace(/^\/api/, '');
    const body = rewrite(path, (await response.json()) as Record<string, unknown>);
    return new Response(JSON.stringify(body), { status: response.status, headers: response.headers });
  };
}

function clientOver(
  route: Route,
  options: { rewrite?: RewriteAnswer; wrapHttp?: (http: HttpFunction) => HttpFunction } = {},
) {
  const fetchFunction = serviceFetch(options.rewrite);
  const transportFetch =
    route === 'direct HTTPS' ? fetchFunction : createNativeFetch(createBridgeEmulator(fetchFunction).invoke);
  const platform = nodePlatform(standIn.service, transportFetch);
  const http = options.wrapHttp?.(platform.http) ?? platform.http;
  return new QuillmarkClient(clientConfigFor(standIn.service), { ...platform, http });
}

let accounts = 0;
function newUsername(): string {
  accounts += 1;
  return `user${accounts}_${randomBytes(3).toString('hex')}`;
}

function requestsSince(mark: number, line: string): number {
  return standIn.requests.slice(mark).filter((entry) => entry.startsWith(line)).length;
}

describe.each<Route>(['direct HTTPS', 'fetch adapter over the bridge commands'])('over %s', (route) => {
  it('registers, signs out, signs in again by username and by e-mail, and refuses a wrong password', async () => {
    const client = clientOver(route);
    const username = newUsername();
    const email = `${username}@example.org`;
    const registered = await client.auth.register(username, PASSWORD, { email, locale: 'de' });
    expect(registered).toMatchObject({ username, email, isEmailVerified: true, requiresEmailVerification: false });
    expect(client.isAuthenticated()).toBe(false);

    const steps: string[] = [];
    const signedIn = await client.auth.login(username, PASSWORD, { onStep: (step) => steps.push(step) });
    expect(signedIn).toMatchObject({ userId: registered.userId, username, email });
    expect(steps.at(-1)).toBe(`Login complete. JWT expires at ${signedIn.jwtExpiresAt}.`);
    expect(await client.auth.checkSessionFromCookie()).toMatchObject({ valid: true, username });
    const kMaster = client.session.getKMaster()!;
    const privateKey = client.session.getPrivateKey()!;
    expect(client.crypto.getPublicKeyFromPrivateKey(privateKey)).toEqual(client.session.getPublicKey());

    await client.auth.logout();
    expect(client.isAuthenticated()).toBe(false);
    expect(kMaster.every((byte) => byte === 0) && privateKey.every((byte) => byte === 0)).toBe(true);
    expect(await client.auth.checkSessionFromCookie()).toEqual({ valid: false });

    await expect(client.auth.login(email, PASSWORD)).resolves.toMatchObject({ userId: registered.userId, username });
    await client.auth.logout();

    const refused = await client.auth.login(username, 'not the right password').catch((error: unknown) => error);
    expect(refused).toBeInstanceOf(QuillmarkAuthError);
    expect(refused).toMatchObject({
      message: 'Invalid credentials',
      code: 'INVALID_CREDENTIALS',
      authPhase: 'login',
      statusCode: 401,
    });
    expect(client.isAuthenticated()).toBe(false);
  });

  it('makes exactly one refresh for two requests that found the access token expired', async () => {
    let refusedExpired = 0;
    let allRefused: () => void = () => undefined;
    const bothRefused = new Promise<void>((resolve) => {
      allRefused = resolve;
    });
    // The refresh is held until both requests have had their 401, so they surely overlap.
    const wrapHttp =
      (http: HttpFunction): HttpFunction =>
      async (url: string, init: HttpInit) => {
        if (url.endsWith('/users/session/refresh')) await bothRefused;
        const response = await http(url, init);
        if (response.status === 401 && !url.endsWith('/users/session/refresh')) {
          refusedExpired += 1;
          if (refusedExpired === 2) allRefused();
        }
        return response;
      };
    const client = clientOver(route, { wrapHttp });
    const username = newUsername();
    await client.auth.register(username, PASSWORD);
    await client.auth.login(username, PASSWORD);
    await standIn.service.control.expireAccessTokens({ username });

    const mark = standIn.requests.length;
    const [me, session] = await Promise.all([
      client.api.get('/users/me', answer('profile answer', jsonObject)),
      client.auth.checkSessionFromCookie({ throwOnError: true }),
    ]);
    expect(me).toMatchObject({ user: { username } });
    expect(session).toMatchObject({ valid: true, username });
    expect(requestsSince(mark, 'POST /users/session/refresh 200')).toBe(1);
    expect(requestsSince(mark, 'GET /users/me 401') + requestsSince(mark, 'GET /users/session 401')).toBe(2);
    const retried = client.logger.getLogs({ status: 'info' }).map((entry) => entry.message);
    expect(retried).toEqual([
      'Access token expired or missing; session refreshed, retrying request once',
      'Access token expired or missing; session refreshed, retrying request once',
    ]);
    await client.auth.logout();
  });

  it("signs in with the service's key parameters when it started while the service was out of reach", async () => {
    let reachable = false;
    const wrapHttp =
      (http: HttpFunction): HttpFunction =>
      async (url: string, init: HttpInit) => {
        if (!reachable) throw new TypeError('Failed to fetch');
        return http(url, init);
      };
    const client = clientOver(route, { wrapHttp });
    await client.ensureServerConfig();
    expect(client.config.crypto.argon2).not.toEqual(TEST_ARGON2);
    const username = newUsername();
    await clientOver(route).auth.register(username, PASSWORD);

    reachable = true;
    await expect(client.auth.login(username, PASSWORD)).resolves.toMatchObject({ username });
    expect(client.config.crypto.argon2).toEqual(TEST_ARGON2);
    await client.auth.logout();
  });

  it('reports maintenance with its error and recovers once the probe succeeds', async () => {
    const client = clientOver(route);
    await client.ensureServerConfig();
    // The service's published parameters replaced the built-in ones; its empty re-key set left none.
    expect(client.config.crypto).toEqual({ argon2: TEST_ARGON2, attachmentChunkSize: 2097152 });
    standIn.service.control.setMaintenance(true);
    try {
      const failure = await client.api.get('/version', ignoredAnswer).catch((error: unknown) => error);
      expect(failure).toBeInstanceOf(QuillmarkAPIError);
      expect(failure).toMatchObject({
        statusCode: 503,
        code: 'MAINTENANCE_MODE',
        message: 'Quillmark is temporarily unavailable. Please try again later.',
      });
      expect(client.maintenance.getSnapshot()).toBe(true);

      // With a listener, requests wait for the probe instead of reaching the service.
      const states: boolean[] = [];
      client.maintenance.subscribe((active) => states.push(active));
      const mark = standIn.requests.length;
      await expect(client.api.get('/config', ignoredAnswer)).rejects.toMatchObject({
        code: 'MAINTENANCE_MODE',
        statusCode: 503,
      });
      expect(standIn.requests.length).toBe(mark);
      await expect(client.maintenance.check()).resolves.toBe(false);

      standIn.service.control.setMaintenance(false);
      await expect(client.maintenance.check()).resolves.toBe(true);
      expect(client.maintenance.getSnapshot()).toBe(false);
      expect(states).toEqual([false]);
      await expect(client.api.get('/config', answer('configuration answer', jsonObject))).resolves.toMatchObject({
        success: true,
      });
    } finally {
      standIn.service.control.setMaintenance(false);
    }
  });
});

describe('sign-in that must not complete', () => {
  const badKeyData: Array<[string, (keyData: Record<string, unknown>) => Record<string, unknown>, string]> = [
    [
      'an IV of 22 hex digits',
      (keyData) => ({ ...keyData, private_key_iv: 'ab'.repeat(11) }),
      'Invalid account key response.',
    ],
    [
      'a public key of another private key',
      (keyData) => ({ ...keyData, public_key: 'de'.repeat(32) }),
      'Private key verification failed: decrypted private key does not match public key',
    ],
    [
      'a changed salt',
      (keyData) => ({ ...keyData, password_salt: '00'.repeat(16) }),
      'Account keys changed during sign-in. Please try again.',
    ],
  ];

  it.each(badKeyData)('fails on key data with %s and closes the opened session again', async (_, spoil, message) => {
    const rewrite: RewriteAnswer = (path, body) =>
      path === '/users/login' ? { ...body, key_data: spoil(body['key_data'] as Record<string, unknown>) } : body;
    const client = clientOver('direct HTTPS', { rewrite });
    const username = newUsername();
    await client.auth.register(username, PASSWORD);
    const mark = standIn.requests.length;
    const failure = await client.auth.login(username, PASSWORD).catch((error: unknown) => error);
    expect(failure).toBeInstanceOf(QuillmarkAuthError);
    expect(failure).toMatchObject({ message, code: 'KEY_VERIFICATION_FAILED', authPhase: 'login' });
    expect(standIn.requests.slice(mark)).toEqual(
      expect.arrayContaining(['POST /users/login 200', 'POST /users/session/logout 200']),
    );
    expect(client.isAuthenticated()).toBe(false);
    expect(await client.auth.checkSessionFromCookie()).toEqual({ valid: false });
  });

  it("refuses a second sign-in while one runs, and an unknown user with the service's refusal", async () => {
    const client = clientOver('direct HTTPS');
    const username = newUsername();
    await client.auth.register(username, PASSWORD);
    const first = client.auth.login(username, PASSWORD);
    await expect(client.auth.login(username, PASSWORD)).rejects.toMatchObject({
      name: 'QuillmarkAuthError',
      message: 'A sign-in is already in progress.',
      authPhase: 'login',
    });
    await expect(first).resolves.toMatchObject({ username });
    await client.auth.logout();
    await expect(client.auth.login(newUsername(), PASSWORD)).rejects.toMatchObject({
      name: 'QuillmarkAuthError',
      code: 'USER_NOT_FOUND',
      statusCode: 404,
      authPhase: 'login',
    });
  });
});
