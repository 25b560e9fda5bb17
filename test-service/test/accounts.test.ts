import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { after, before, describe, it } from 'node:test';
import type { RunningService } from '../src/service.js';
import {
  accountKeyPair,
  credentialContext,
  deriveKey,
  encryptAesGcm,
  hex,
  hmacProof,
  operation,
  signingKeyPair,
  signTranscript,
  transcript,
  userIdBytes,
} from './client-crypto.js';
import {
  api,
  createClient,
  prepareLogin,
  record,
  register,
  registrationBody,
  signedInAccount,
  signIn,
  startTestService,
  testArgon2,
  textOf,
  type TestClient,
} from './harness.js';

function flipHexByte(value: unknown, index = 0): string {
  const bytes = Buffer.from(textOf(value), 'hex');
  bytes[index] = (bytes[index] ?? 0) ^ 0xff;
  return bytes.toString('hex');
}

describe('registration and password sign-in', () => {
  let service: RunningService;
  before(async () => {
    service = await startTestService();
  });
  after(() => service.close());

  it('signs in with the password and sets both session cookies with Max-Age', async () => {
    const client = createClient(service);
    const registered = await register(client, {
      username: 'ada_l',
      password: 'analytical engine',
      email: 'ada@example.org',
    });
    assert.equal(registered.status, 201);
    assert.equal(registered.body['requires_email_verification'], false);

    const login = await signIn(client, 'ada@example.org', 'analytical engine');
    assert.equal(login.status, 200, JSON.stringify(login.body));
    const user = record(login.body['user']);
    assert.equal(user['username'], 'ada_l');
    assert.equal(record(login.body['key_data'])['user_id'], user['id']);
    assert.equal(login.setCookies.length, 2);
    const [access = '', refresh = ''] = login.setCookies;
    assert.match(access, /^qm_access=[0-9a-f]{64}; Max-Age=900; Path=\/api; HttpOnly; Secure; SameSite=Strict$/);
    assert.match(
      refresh,
      /^qm_refresh=[0-9a-f]{64}; Max-Age=2592000; Path=\/api\/users\/session; HttpOnly; Secure; SameSite=Strict$/,
    );

    const session = await client.request('GET', api('/users/session'));
    assert.equal(session.status, 200);
    assert.equal(record(session.body['session'])['user_id'], user['id']);
  });

  it('refuses sign-in attempts that do not prove the password, without opening a session', async () => {
    const victim = await signedInAccount(service, 'the right password');
    const other = await signedInAccount(service, 'another password');
    const name = victim.account.username;

    // Signs the victim's challenge with the other account's key and names that key.
    const foreignKey = async (client: TestClient) => {
      const attempt = await prepareLogin(client, name, 'the right password');
      const otherData = await client.request('GET', api(`/users/${other.account.username}/login-data`));
      const kAuth = deriveKey(
        'another password',
        Buffer.from(textOf(otherData.body['password_salt']), 'hex'),
        'Quillmark-Auth-Key',
        testArgon2,
      );
      const signing = signingKeyPair(kAuth);
      const message = transcript(
        operation.login,
        userIdBytes(attempt.userId),
        Buffer.from(attempt.nonce, 'hex'),
        new Uint8Array(0),
      );
      return {
        ...attempt.body,
        auth_public_key: hex(signing.publicKey),
        auth_signature: hex(signTranscript(message, signing)),
      };
    };
    const cases: Array<{ name: string; body: (client: TestClient) => Promise<Record<string, unknown>>; code: string }> =
      [
        {
          name: 'a bad signature',
          body: async (client) => {
            const attempt = await prepareLogin(client, name, 'the right password');
            return { ...attempt.body, auth_signature: flipHexByte(attempt.body['auth_signature'], 5) };
          },
          code: 'INVALID_CREDENTIALS',
        },
        {
          name: 'a wrong password',
          body: async (client) => (await prepareLogin(client, name, 'the wrong password')).body,
          code: 'INVALID_CREDENTIALS',
        },
        { name: "a valid signature by another account's key", body: foreignKey, code: 'INVALID_CREDENTIALS' },
        {
          name: 'a nonce issued for another account',
          body: async (client) => {
            const attempt = await prepareLogin(client, name, 'the right password');
            const otherData = await client.request('GET', api(`/users/${other.account.username}/login-data`));
            return { ...attempt.body, login_nonce: otherData.body['login_nonce'] };
          },
          code: 'INVALID_NONCE',
        },
        {
          name: 'a nonce the service never issued',
          body: async (client) => ({
            ...(await prepareLogin(client, name, 'the right password')).body,
            login_nonce: randomBytes(32).toString('hex'),
          }),
          code: 'INVALID_NONCE',
        },
      ];
    for (const c of cases) {
      const client = createClient(service);
      const answer = await client.request('POST', api('/users/login'), await c.body(client));
      assert.equal(answer.status, 401, c.name);
      assert.equal(answer.body['code'], c.code, c.name);
      assert.equal(answer.setCookies.length, 0, c.name);
      assert.equal((await client.request('GET', api('/users/session'))).status, 401, c.name);
    }
  });

  it('accepts a login nonce once only, and a refused attempt spends it too', async () => {
    const { account } = await signedInAccount(service);
    const client = createClient(service);

    const attempt = await prepareLogin(client, account.username, account.password);
    assert.equal((await client.request('POST', api('/users/login'), attempt.body)).status, 200);
    const replay = await createClient(service).request('POST', api('/users/login'), attempt.body);
    assert.equal(replay.status, 401);
    assert.equal(replay.body['code'], 'INVALID_NONCE');

    const spent = await prepareLogin(client, account.username, account.password);
    const refused = await client.request('POST', api('/users/login'), {
      ...spent.body,
      auth_signature: flipHexByte(spent.body['auth_signature']),
    });
    assert.equal(refused.body['code'], 'INVALID_CREDENTIALS');
    const retried = await client.request('POST', api('/users/login'), spent.body);
    assert.equal(retried.status, 401);
    assert.equal(retried.body['code'], 'INVALID_NONCE');
  });

  it('refuses registrations whose proof or name does not hold', async () => {
    const client = createClient(service);
    const taken = { username: 'grace_h', password: 'cobol compiler', email: 'grace@example.org' };
    assert.equal((await register(client, taken)).status, 201);

    const fresh = () =>
      registrationBody(client, {
        username: `new_${randomBytes(3).toString('hex')}`,
        password: 'pw pw pw pw pw',
        email: undefined,
      });
    const reusable = await fresh();
    assert.equal((await client.request('POST', api('/users'), reusable)).status, 201);

    const cases: Array<{ name: string; body: () => Promise<Record<string, unknown>>; status: number; code: string }> = [
      {
        name: 'a bad signature',
        body: async () => {
          const body = await fresh();
          return { ...body, auth_signature: flipHexByte(body['auth_signature'], 63) };
        },
        status: 401,
        code: 'INVALID_SIGNATURE',
      },
      {
        // The username is part of the signed context, so it cannot be swapped after signing.
        name: 'a username other than the signed one',
        body: async () => ({ ...(await fresh()), username: `swapped_${randomBytes(3).toString('hex')}` }),
        status: 401,
        code: 'INVALID_SIGNATURE',
      },
      {
        name: 'an encrypted private key other than the signed one',
        body: async () => {
          const body = await fresh();
          return { ...body, private_key_encrypted: flipHexByte(body['private_key_encrypted'], 47) };
        },
        status: 401,
        code: 'INVALID_SIGNATURE',
      },
      { name: 'a registration challenge used before', body: async () => reusable, status: 401, code: 'INVALID_NONCE' },
      {
        name: 'a taken username in other letter case',
        body: () => registrationBody(client, { ...taken, username: 'GRACE_H', email: undefined }),
        status: 409,
        code: 'USER_EXISTS',
      },
      {
        name: 'a taken e-mail address',
        body: () => registrationBody(client, { ...taken, username: 'grace_two', email: 'Grace@Example.org' }),
        status: 409,
        code: 'EMAIL_EXISTS',
      },
      {
        name: 'a username the client would refuse',
        body: () => registrationBody(client, { ...taken, username: '_grace', email: undefined }),
        status: 400,
        code: 'INVALID_USERNAME',
      },
    ];
    for (const c of cases) {
      const answer = await client.request('POST', api('/users'), await c.body());
      assert.equal(answer.status, c.status, c.name);
      assert.equal(answer.body['code'], c.code, c.name);
    }
  });

  it('answers 404 for the login data of an unknown account', async () => {
    const answer = await createClient(service).request('GET', api('/users/nobody_here/login-data'));
    assert.equal(answer.status, 404);
    assert.equal(answer.body['code'], 'USER_NOT_FOUND');
  });

  it('answers 429 after ten wrong passwords, even to the right one', async () => {
    const { account } = await signedInAccount(service, 'patient password');
    const client = createClient(service);
    for (let i = 0; i < 10; i += 1) {
      assert.equal((await signIn(client, account.username, 'impatient guess')).status, 401);
    }
    const blocked = await signIn(client, account.username, 'patient password');
    assert.equal(blocked.status, 429);
    assert.equal(blocked.body['code'], 'TOO_MANY_ATTEMPTS');
  });

  it('changes the password only with signatures by the current and the new key', async () => {
    const { client, account, userId } = await signedInAccount(service, 'old password here');
    const change = async (signWithCurrent: 'current key' | 'new key') => {
      const keyData = await client.request('GET', api('/users/me/key-data'));
      assert.equal(keyData.status, 200);
      const nonce = Buffer.from(textOf(keyData.body['login_nonce']), 'hex');
      const oldKAuth = deriveKey(
        account.password,
        Buffer.from(textOf(keyData.body['password_salt']), 'hex'),
        'Quillmark-Auth-Key',
        testArgon2,
      );
      const salt = randomBytes(16);
      const newKAuth = deriveKey('new password here', salt, 'Quillmark-Auth-Key', testArgon2);
      const newKMaster = deriveKey('new password here', salt, 'Quillmark-Master-Key', testArgon2);
      const sealed = encryptAesGcm(newKMaster, accountKeyPair().privateKey);
      const newSigning = signingKeyPair(newKAuth);
      const message = transcript(
        operation.passwordChange,
        userIdBytes(userId),
        nonce,
        credentialContext(newSigning.publicKey, salt, sealed.ciphertext, sealed.iv),
      );
      const current = signWithCurrent === 'current key' ? signingKeyPair(oldKAuth) : newSigning;
      return client.request('PATCH', api('/users/me/password'), {
        login_nonce: hex(nonce),
        current_auth_signature: hex(signTranscript(message, current)),
        current_auth_proof: hex(hmacProof(oldKAuth, nonce)),
        auth_public_key: hex(newSigning.publicKey),
        auth_signature: hex(signTranscript(message, newSigning)),
        password_salt: hex(salt),
        private_key_encrypted: hex(sealed.ciphertext),
        private_key_iv: hex(sealed.iv),
      });
    };

    const forged = await change('new key');
    assert.equal(forged.status, 401);
    assert.equal(forged.body['code'], 'INVALID_SIGNATURE');
    assert.equal((await change('current key')).status, 200);

    const fresh = createClient(service);
    assert.equal((await signIn(fresh, account.username, account.password)).status, 401);
    assert.equal((await signIn(fresh, account.username, 'new password here')).status, 200);
  });
});

describe('e-mail verification', () => {
  let service: RunningService;
  before(async () => {
    service = await startTestService({ requireEmailVerification: true });
  });
  after(() => service.close());

  it('refuses sign-in with 403 until the e-mailed token is used, and the token works once', async () => {
    const client = createClient(service);
    const registered = await register(client, {
      username: 'lin_v',
      password: 'verify me please',
      email: 'lin@example.org',
    });
    assert.equal(registered.status, 201);
    assert.equal(registered.body['requires_email_verification'], true);

    const early = await signIn(client, 'lin_v', 'verify me please');
    assert.equal(early.status, 403);
    assert.equal(early.body['code'], 'EMAIL_NOT_VERIFIED');

    const token = service.control.verificationToken('lin_v');
    assert.ok(token !== null);
    assert.equal((await client.request('GET', api(`/users/verify-email/${token}`))).status, 200);
    assert.equal((await client.request('GET', api(`/users/verify-email/${token}`))).status, 400);
    assert.equal((await signIn(client, 'lin_v', 'verify me please')).status, 200);
  });
});
