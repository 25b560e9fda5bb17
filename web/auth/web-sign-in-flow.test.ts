// @vitest-environment node
// The web sign-in flow: its stage table, and the whole flow against the stand-in service, whose provider approves
// an identity in advance so that the "window" is a plain request that follows the provider's redirect.

import { request } from 'node:https';
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import type { QuillmarkClient } from '../client';
import { type StandIn, startStandIn, testClient, uniqueUsername } from '../client/testing';
import type { BrowserOpener } from './browser-sign-in';
import { createWebSignInFlow, initialWebSignInState, reduceWebSignIn, type WebSignInState } from './web-sign-in-flow';

vi.setConfig({ testTimeout: 60_000 });

describe('the stage table', () => {
  const afterExchange = (userExists: boolean, emailExists: boolean, preferCreate: boolean) => {
    const started = reduceWebSignIn(initialWebSignInState, { type: 'started', provider: 'google' });
    return reduceWebSignIn(started, { type: 'exchanged', userExists, emailExists, email: null, preferCreate });
  };

  it.each([
    // userExists, emailExists, preferCreate -> stage
    [true, true, true, 'unlock'],
    [true, false, false, 'unlock'],
    [false, false, true, 'create'],
    [false, true, true, 'decide'],
    [false, false, false, 'decide'],
    [false, true, false, 'decide'],
  ] as const)('identity %s, e-mail %s, sign-up %s: %s', (userExists, emailExists, preferCreate, stage) => {
    const state = afterExchange(userExists, emailExists, preferCreate);
    expect(state).toMatchObject({ stage, busy: false, canCancel: false });
  });

  it('creating is offered from "decide" only without an account for the e-mail; back returns to "choose"', () => {
    const taken = afterExchange(false, true, false);
    expect(reduceWebSignIn(taken, { type: 'create' })).toBe(taken);
    const free = afterExchange(false, false, false);
    expect(reduceWebSignIn(free, { type: 'create' }).stage).toBe('create');
    for (const state of [taken, afterExchange(true, true, false), afterExchange(false, false, true)]) {
      expect(reduceWebSignIn(state, { type: 'back' })).toMatchObject({ stage: 'choose', provider: null, error: null });
    }
  });

  it('lists Apple before Google whatever the answer; a start is waiting and cancellable', () => {
    const listed = reduceWebSignIn(initialWebSignInState, { type: 'providers', google: true, apple: true });
    expect(listed.providers).toEqual(['apple', 'google']);
    const started: WebSignInState = reduceWebSignIn(listed, { type: 'started', provider: 'apple' });
    expect(started).toMatchObject({ stage: 'choose', busy: true, canCancel: true, providers: ['apple', 'google'] });
    expect(reduceWebSignIn(started, { type: 'back' })).toBe(started); // nothing goes back while busy
    expect(reduceWebSignIn(started, { type: 'cancelled' })).toMatchObject({ busy: false, canCancel: false });
  });
});

describe('against the stand-in', () => {
  let standIn: StandIn;

  beforeAll(async () => {
    standIn = await startStandIn();
  });
  afterAll(async () => {
    await standIn?.stop();
  });

  /** The provider's page approves the identity at once and redirects to the callback; the code is in the fragment. */
  const providerOpener: BrowserOpener = (url) =>
    new Promise((resolve, reject) => {
      const call = request(url, { ca: standIn.service.caCertificate }, (answer) => {
        answer.resume();
        const code = /[#&]code=([0-9a-f]{64})/.exec(answer.headers.location ?? '')?.[1];
        if (code === undefined) reject(new Error(`no code in ${answer.statusCode} ${answer.headers.location}`));
        else resolve(code);
      });
      call.on('error', reject);
      call.end();
    });

  function flowFor(client: QuillmarkClient, preferCreate: boolean) {
    const signedIn = vi.fn(() => Promise.resolve());
    const flow = createWebSignInFlow({
      client,
      opener: providerOpener,
      native: true,
      preferCreate: () => preferCreate,
      onSignedIn: signedIn,
      formatError: (error) => (error instanceof Error ? `${(error as { code?: string }).code}: ${error.message}` : 'x'),
    });
    return { flow, signedIn };
  }

  it('a new identity creates an account; later it unlocks, retrying a wrong passphrase without signing in again', async () => {
    const email = `${uniqueUsername()}@example.test`;
    standIn.service.control.setWebSignInIdentity(email);
    const passphrase = 'a long enough passphrase';

    const client = testClient(standIn.service);
    const first = flowFor(client, false);
    await first.flow.loadProviders();
    expect(first.flow.store.getSnapshot().providers).toEqual(['apple', 'google']);
    await first.flow.start('google');
    expect(first.flow.store.getSnapshot()).toMatchObject({ stage: 'decide', email, emailExists: false });
    first.flow.chooseCreate();
    const username = uniqueUsername();
    await first.flow.register(username, passphrase, { tosAccepted: true, privacyPolicyAccepted: true });
    expect(first.flow.store.getSnapshot().error).toBeNull();
    expect(first.signedIn).toHaveBeenCalledTimes(1);
    expect(client.session.getSession()).toMatchObject({ username, authMethod: 'oauth', oauthProvider: 'google' });
    const publicKey = Uint8Array.from(client.session.getPublicKey() ?? []); // a copy: sign-out wipes the keys
    await client.auth.logout();
    expect(client.session.getKMaster()).toBeNull();

    const again = flowFor(client, false);
    await again.flow.start('google');
    expect(again.flow.store.getSnapshot().stage).toBe('unlock');
    const before = standIn.requests.length;
    await again.flow.unlock('not the passphrase at all');
    expect(again.flow.store.getSnapshot()).toMatchObject({
      stage: 'unlock',
      busy: false,
      error: 'INVALID_PASSPHRASE: Invalid encryption passphrase',
    });
    expect(client.session.isAuthenticated()).toBe(false);
    await again.flow.unlock(passphrase);
    const routes = standIn.requests.slice(before).map((line) => line.split(' ').slice(0, 2).join(' '));
    expect(routes.filter((route) => route === 'POST /oauth/login')).toHaveLength(1);
    expect(routes).toContain('GET /users/me/key-data');
    expect(again.signedIn).toHaveBeenCalledTimes(1);
    expect(client.session.getPublicKey()).toEqual(publicKey);
    standIn.service.control.setWebSignInIdentity(null);
  });
});
