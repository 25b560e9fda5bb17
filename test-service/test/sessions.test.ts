import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import type { RunningService } from '../src/service.js';
import {
  api,
  controlRequest,
  createClient,
  prepareLogin,
  record,
  signedInAccount,
  signIn,
  startTestService,
  textOf,
} from './harness.js';

describe('cookie sessions', () => {
  let service: RunningService;
  before(async () => {
    service = await startTestService();
  });
  after(() => service.close());

  it('renews an expired access token through refresh, after which requests pass again', async () => {
    const { client, account } = await signedInAccount(service);
    const before = client.cookies.get('qm_access')?.value;
    assert.equal(await service.control.expireAccessTokens({ username: account.username }), 1);

    const expired = await client.request('GET', api('/users/session'));
    assert.equal(expired.status, 401);
    assert.equal(expired.body['code'], 'ACCESS_TOKEN_EXPIRED');

    const refreshed = await client.request('POST', api('/users/session/refresh'));
    assert.equal(refreshed.status, 200);
    assert.match(textOf(refreshed.body['session_expires_at']), /^\d{4}-\d\d-\d\dT/);
    assert.equal(refreshed.setCookies.filter((c) => /Max-Age=[1-9]/.test(c)).length, 2);
    assert.notEqual(client.cookies.get('qm_access')?.value, before);
    assert.equal((await client.request('GET', api('/users/session'))).status, 200);
  });

  it('refuses a revoked session everywhere, refresh included, and clears its cookies', async () => {
    const { client, account } = await signedInAccount(service);
    assert.equal(await service.control.revokeSessions({ username: account.username }), 1);

    const request = await client.request('GET', api('/nodes/tree'));
    assert.equal(request.status, 401);
    assert.equal(request.body['code'], 'SESSION_REVOKED');
    const refresh = await client.request('POST', api('/users/session/refresh'));
    assert.equal(refresh.status, 401);
    assert.equal(refresh.body['code'], 'SESSION_REVOKED');
    assert.equal(client.cookies.size, 0);
  });

  it('takes each refresh token once; a request still carrying the replaced access token is told it expired', async () => {
    const { client } = await signedInAccount(service);
    const stale = createClient(service);
    for (const [name, cookie] of client.cookies) stale.cookies.set(name, { ...cookie });

    assert.equal((await client.request('POST', api('/users/session/refresh'))).status, 200);
    const late = await stale.request('GET', api('/users/me'));
    assert.equal(late.body['code'], 'ACCESS_TOKEN_EXPIRED');
    const replayed = await stale.request('POST', api('/users/session/refresh'));
    assert.equal(replayed.status, 401);
    assert.equal(replayed.body['code'], 'REFRESH_REJECTED');
    assert.equal((await client.request('GET', api('/users/me'))).status, 200);
  });

  it('answers ACCESS_TOKEN_MISSING without cookies and sends the refresh cookie only to session paths', async () => {
    const anonymous = await createClient(service).request('GET', api('/nodes/tree'));
    assert.equal(anonymous.status, 401);
    assert.equal(anonymous.body['code'], 'ACCESS_TOKEN_MISSING');
    const refresh = await createClient(service).request('POST', api('/users/session/refresh'));
    assert.equal(refresh.status, 401);

    const { client } = await signedInAccount(service);
    const onlyRefresh = createClient(service);
    const refreshCookie = client.cookies.get('qm_refresh');
    assert.ok(refreshCookie);
    onlyRefresh.cookies.set('qm_refresh', refreshCookie);
    assert.equal((await onlyRefresh.request('GET', api('/users/me'))).body['code'], 'ACCESS_TOKEN_MISSING');
    assert.equal((await onlyRefresh.request('POST', api('/users/session/refresh'))).status, 200);
    assert.equal((await onlyRefresh.request('GET', api('/users/me'))).status, 200);
  });

  it('signs out this session only with logout, and every other session with logout-all', async () => {
    const first = await signedInAccount(service);
    const second = createClient(service);
    const third = createClient(service);
    for (const other of [second, third]) {
      assert.equal((await signIn(other, first.account.username, first.account.password)).status, 200);
    }

    const logout = await second.request('POST', api('/users/session/logout'));
    assert.equal(logout.status, 200);
    assert.equal(second.cookies.size, 0);
    assert.equal((await first.client.request('GET', api('/users/me'))).status, 200);

    const all = await first.client.request('POST', api('/users/logout-all'));
    assert.equal(all.body['revoked_sessions'], 1);
    assert.equal((await third.request('GET', api('/users/me'))).body['code'], 'SESSION_REVOKED');
    assert.equal((await first.client.request('GET', api('/users/me'))).status, 200);
  });

  it('offers the same switches over HTTP only with the control token', async () => {
    const { client, account } = await signedInAccount(service);
    const control = createClient(service);
    const forbidden = await control.request('POST', '/__test/revoke-sessions', { username: account.username });
    assert.equal(forbidden.status, 403);
    assert.equal((await client.request('GET', api('/users/me'))).status, 200);

    const revoked = await controlRequest(control, service, 'revoke-sessions', { username: account.username });
    assert.equal(revoked.status, 200);
    assert.equal(revoked.body['count'], 1);
    assert.equal((await client.request('GET', api('/users/me'))).body['code'], 'SESSION_REVOKED');
  });

  it('replaces whole settings groups and keeps the groups not sent', async () => {
    const { client } = await signedInAccount(service);
    const first = await client.request('PATCH', api('/users/me/settings'), {
      settings: { general: { language: 'de', theme: 'dark' }, privacy: { short_lived_unlock_minutes: 1440 } },
    });
    assert.equal(first.status, 200);
    await client.request('PATCH', api('/users/me/settings'), { settings: { general: { language: 'fr' } } });
    const settings = record((await client.request('GET', api('/users/me/settings'))).body['settings']);
    assert.deepEqual(settings, { general: { language: 'fr' }, privacy: { short_lived_unlock_minutes: 1440 } });

    const refused = await client.request('PATCH', api('/users/me/settings'), { settings: { general: 'dark' } });
    assert.equal(refused.status, 400);
  });
});

describe('session lifetimes', () => {
  let service: RunningService;
  let now = Date.UTC(2030, 0, 1);
  before(async () => {
    service = await startTestService({ clock: () => now });
  });
  after(() => service.close());

  it('expires the access token after its lifetime and the session after the refresh lifetime', async () => {
    const { client } = await signedInAccount(service);
    now += 901 * 1000;
    assert.equal((await client.request('GET', api('/users/me'))).body['code'], 'ACCESS_TOKEN_EXPIRED');
    assert.equal((await client.request('POST', api('/users/session/refresh'))).status, 200);
    assert.equal((await client.request('GET', api('/users/me'))).status, 200);

    now += 31 * 24 * 60 * 60 * 1000;
    const refresh = await client.request('POST', api('/users/session/refresh'));
    assert.equal(refresh.status, 401);
    assert.equal(refresh.body['code'], 'REFRESH_REJECTED');
  });

  it('refuses a login nonce older than five minutes', async () => {
    const { account } = await signedInAccount(service);
    const client = createClient(service);
    const attempt = await prepareLogin(client, account.username, account.password);
    now += 5 * 60 * 1000 + 1;
    const late = await client.request('POST', api('/users/login'), attempt.body);
    assert.equal(late.status, 401);
    assert.equal(late.body['code'], 'INVALID_NONCE');
  });
});
