import { describe, expect, it, vi } from 'vitest';
import { type SessionRecord, SessionStore } from './session-store';

function record(keys: Partial<Pick<SessionRecord, 'privateKey' | 'publicKey'>> = {}): SessionRecord {
  return {
    userId: 'u1',
    username: 'ada',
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
    ...keys,
  };
}

function signedIn(names: Pick<SessionRecord, 'firstName' | 'lastName'>): SessionStore {
  const store = new SessionStore();
  store.setSession({ ...record(), ...names });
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

describe("the secret of the user's key pair with itself", () => {
  // A stand-in agreement whose result shows which keys it was given.
  const derive = vi.fn((privateKey: Uint8Array, publicKey: Uint8Array) =>
    Uint8Array.from([...privateKey, ...publicKey, 7]),
  );
  const keysOf = (store: SessionStore) => ({
    privateKey: store.getPrivateKey() ?? new Uint8Array(),
    publicKey: store.getPublicKey() ?? new Uint8Array(),
  });

  function heldSecret(): { store: SessionStore; secret: Uint8Array } {
    derive.mockClear();
    const store = new SessionStore();
    store.setSession(record());
    const secret = store.ownSharedSecret(keysOf(store), derive);
    if (secret === null) throw new Error('no secret while signed in');
    return { store, secret };
  }

  it('is derived once per key pair and handed out again', () => {
    const { store, secret } = heldSecret();
    expect(secret).toEqual(new Uint8Array([3, 4, 7]));
    expect(store.ownSharedSecret(keysOf(store), derive)).toBe(secret);
    expect(derive).toHaveBeenCalledTimes(1);
  });

  it.each<[string, (store: SessionStore) => void]>([
    ['the session is cleared (lock and sign-out)', (store) => store.clearSession()],
    [
      'a session with another key pair is set',
      (store) => store.setSession(record({ privateKey: new Uint8Array([5]) })),
    ],
    ['the private key is replaced', (store) => store.replaceKeys({ privateKey: new Uint8Array([6]) })],
    ['the public key is replaced', (store) => store.replaceKeys({ publicKey: new Uint8Array([8]) })],
  ])('is wiped when %s, and derived afresh for the next key pair', (_, change) => {
    const { store, secret } = heldSecret();
    change(store);
    expect(secret).toEqual(new Uint8Array(secret.length));
    if (!store.isAuthenticated()) store.setSession(record({ privateKey: new Uint8Array([9]) }));
    const next = store.ownSharedSecret(keysOf(store), derive);
    expect(next).not.toBe(secret);
    expect(next).toEqual(Uint8Array.from([...keysOf(store).privateKey, ...keysOf(store).publicKey, 7]));
    expect(derive).toHaveBeenCalledTimes(2);
  });

  it.each<[string, (store: SessionStore) => void]>([
    ['the session is set again with the same key pair', (store) => store.setSession({ ...record(), ...keysOf(store) })],
    ['only the account keys are replaced', (store) => store.replaceKeys({ kMaster: new Uint8Array([10]) })],
    ['session fields change', (store) => store.updateSession({ username: 'grace' })],
  ])('is kept when %s', (_, change) => {
    const { store, secret } = heldSecret();
    change(store);
    expect(store.ownSharedSecret(keysOf(store), derive)).toBe(secret);
    expect(secret).toEqual(new Uint8Array([3, 4, 7]));
    expect(derive).toHaveBeenCalledTimes(1);
  });

  it('is refused to a caller holding keys the session no longer has, and to no session', () => {
    const { store } = heldSecret();
    const before = keysOf(store);
    store.setSession(record({ privateKey: new Uint8Array([5]) }));
    expect(store.ownSharedSecret(before, derive)).toBeNull();
    store.clearSession();
    expect(store.ownSharedSecret(before, derive)).toBeNull();
    expect(derive).toHaveBeenCalledTimes(1);
  });
});
