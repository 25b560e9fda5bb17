import { describe, expect, it } from 'vitest';
import { type SessionRecord, SessionStore } from './session-store';

function signedIn(names: Pick<SessionRecord, 'firstName' | 'lastName'>): SessionStore {
  const store = new SessionStore();
  store.setSession({
    userId: 'u1',
    username: 'ada',
    ...names,
    isEmailVerified: true,
    authMethod: 'password',
    kMaster: new Uint8Array([1]),
    kAuth: new Uint8Array([2]),
    privateKey: new Uint8Array([3]),
    publicKey: new Uint8Array([4]),
    settings: {},
    loginCount: 1,
    lastLoginAt: '2026-01-01T00:00:00Z',
    jwtIssuedAt: '2026-01-01T00:00:00Z',
    jwtExpiresAt: '2026-01-02T00:00:00Z',
    sessionId: 's1',
  });
  return store;
}

describe('the session in memory', () => {
  type Names = Pick<SessionRecord, 'firstName' | 'lastName'>;
  it.each<[string, Names, Names, Names]>([
    ['sets given names', {}, { firstName: 'Ada', lastName: 'L' }, { firstName: 'Ada', lastName: 'L' }],
    [
      'keeps names not given',
      { firstName: 'Ada', lastName: 'L' },
      { lastName: 'M' },
      { firstName: 'Ada', lastName: 'M' },
    ],
    ['removes a name given empty', { firstName: 'Ada', lastName: 'L' }, { firstName: '' }, { lastName: 'L' }],
  ])('profile change %s', (_, before, change, after) => {
    const store = signedIn(before);
    store.updateProfile(change);
    const session = store.getSession();
    const names: { firstName?: string; lastName?: string } = {};
    for (const name of ['firstName', 'lastName'] as const) {
      if (session !== null && name in session) names[name] = session[name];
    }
    expect(names).toEqual(after);
  });

  it('merges session fields but never the keys, even when one is slipped in', () => {
    const store = signedIn({});
    const kMaster = store.getKMaster();
    const slipped: Record<string, unknown> = { username: 'grace', kMaster: new Uint8Array([9]) };
    store.updateSession(slipped);
    expect(store.getUsername()).toBe('grace');
    expect(store.getKMaster()).toBe(kMaster);
    expect(store.getKAuth()).toEqual(new Uint8Array([2]));
  });
});
