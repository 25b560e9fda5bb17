import assert from 'node:assert/strict';
import { createDecipheriv, createHash, createPrivateKey, createPublicKey, randomBytes } from 'node:crypto';
import { after, before, describe, it } from 'node:test';
import type { RunningService } from '../src/service.js';
import {
  accountKeyPair,
  credentialContext,
  deriveKey,
  encryptAesGcm,
  hex,
  signingKeyPair,
  signTranscript,
  transcript,
  userIdBytes,
  type SigningKeyPair,
} from './client-crypto.js';
import {
  api,
  controlRequest,
  createClient,
  prepareLogin,
  record,
  signedInAccount,
  startTestService,
  testArgon2,
  textOf,
  type TestClient,
} from './harness.js';

const passphraseLabel = 'Quillmark-OAuth-Passphrase-Ed25519-v1';
const op = { oauthRegistration: 5, passphraseBackfill: 6, linkIdentity: 9, enablePassword: 10 } as const;
const callbackScheme = 'app.quillmark.desktop.auth';

interface Page {
  readonly status: number;
  readonly location: string | undefined;
  readonly text: string;
}

/** A request to the provider's pages, which answer HTML and redirects rather than JSON. */
async function page(service: RunningService, url: string, form?: Record<string, string>, host?: string): Promise<Page> {
  const target = new URL(url);
  const body = form === undefined ? undefined : Buffer.from(new URLSearchParams(form).toString());
  const answer = await createClient(service).requestBytes(
    body === undefined ? 'GET' : 'POST',
    `${target.pathname}${target.search}`,
    body,
    {
      Host: host ?? target.host,
      ...(body !== undefined ? { 'Content-Type': 'application/x-www-form-urlencoded' } : {}),
    },
  );
  return { status: answer.status, location: answer.headers.location, text: answer.bytes.toString('utf8') };
}

interface StartedFlow {
  readonly flowId: string;
  readonly url: string;
  readonly verifier: string;
}

async function startFlow(client: TestClient, provider: 'google' | 'apple', link = false): Promise<StartedFlow> {
  const verifier = randomBytes(32).toString('hex');
  const challenge = createHash('sha256').update(verifier, 'utf8').digest('hex');
  const started = await client.request('POST', api('/oauth/browser/start'), {
    provider,
    challenge,
    native: true,
    link,
  });
  assert.equal(started.status, 200, JSON.stringify(started.body));
  assert.equal(started.body['callback_origin'], `${callbackScheme}://complete`);
  return { flowId: textOf(started.body['flow_id']), url: textOf(started.body['url']), verifier };
}

function codeOf(location: string | undefined): string {
  const match = /^app\.quillmark\.desktop\.auth:\/\/complete#code=([0-9a-f]{64})$/.exec(location ?? '');
  assert.ok(match, `callback ${location}`);
  return match[1] ?? '';
}

/** Start, the provider's form, and the exchange: the sign-in token of `email`. */
async function signInAtProvider(
  service: RunningService,
  client: TestClient,
  provider: 'google' | 'apple',
  email: string,
) {
  const flow = await startFlow(client, provider);
  const approved = await page(service, flow.url, { flow: flow.flowId, email });
  assert.equal(approved.status, 302);
  const exchanged = await client.request('POST', api('/oauth/browser/exchange'), {
    flow_id: flow.flowId,
    verifier: flow.verifier,
    completion_code: codeOf(approved.location),
  });
  assert.equal(exchanged.status, 200, JSON.stringify(exchanged.body));
  return exchanged.body;
}

interface PassphraseKeys {
  readonly salt: Buffer;
  readonly kAuth: Buffer;
  readonly kMaster: Buffer;
  readonly passphrase: SigningKeyPair;
  readonly password: SigningKeyPair;
}

function keysOf(secret: string, salt: Buffer): PassphraseKeys {
  const kAuth = deriveKey(secret, salt, 'Quillmark-Auth-Key', testArgon2);
  return {
    salt,
    kAuth,
    kMaster: deriveKey(secret, salt, 'Quillmark-Master-Key', testArgon2),
    passphrase: signingKeyPair(kAuth, passphraseLabel),
    password: signingKeyPair(kAuth),
  };
}

function lp(bytes: Buffer): Buffer {
  const length = Buffer.alloc(2);
  length.writeUInt16BE(bytes.length);
  return Buffer.concat([length, bytes]);
}

function registrationBody(token: string, username: string, keys: PassphraseKeys, signer = keys.passphrase) {
  const pair = accountKeyPair();
  const sealed = encryptAesGcm(keys.kMaster, pair.privateKey);
  const context = Buffer.concat([
    lp(Buffer.from(username)),
    credentialContext(keys.passphrase.publicKey, keys.salt, sealed.ciphertext, sealed.iv),
  ]);
  const signature = signTranscript(
    transcript(op.oauthRegistration, new Uint8Array(0), Buffer.from(token, 'utf8'), context),
    signer,
  );
  return {
    oauth_token: token,
    username,
    salt: hex(keys.salt),
    public_key: hex(pair.publicKey),
    private_key_encrypted: hex(sealed.ciphertext),
    iv_private_key: hex(sealed.iv),
    passphrase_public_key: hex(keys.passphrase.publicKey),
    passphrase_signature: hex(signature),
    tos_accepted: true,
  };
}

/** Unlocks like the client: the master key from the passphrase opens the private key of the public key. */
function unlocks(keyData: Record<string, unknown>, passphrase: string): boolean {
  const salt = Buffer.from(textOf(keyData['password_salt']), 'hex');
  const kMaster = deriveKey(passphrase, salt, 'Quillmark-Master-Key', testArgon2);
  const sealed = Buffer.from(textOf(keyData['private_key_encrypted']), 'hex');
  const decipher = createDecipheriv('aes-256-gcm', kMaster, Buffer.from(textOf(keyData['private_key_iv']), 'hex'));
  decipher.setAuthTag(sealed.subarray(sealed.length - 16));
  const privateKey = Buffer.concat([decipher.update(sealed.subarray(0, sealed.length - 16)), decipher.final()]);
  const der = Buffer.concat([Buffer.from('302e020100300506032b656e04220420', 'hex'), privateKey]);
  const jwk = createPublicKey(createPrivateKey({ key: der, format: 'der', type: 'pkcs8' })).export({ format: 'jwk' });
  return Buffer.from(jwk.x ?? '', 'base64url').toString('hex') === keyData['public_key'];
}

async function accountNonce(client: TestClient): Promise<string> {
  const data = await client.request('GET', api('/users/me/key-data'));
  assert.equal(data.status, 200);
  return textOf(data.body['login_nonce']);
}

describe('web sign-in', () => {
  let service: RunningService;
  before(async () => {
    service = await startTestService();
  });
  after(() => service.close());

  it('walks start, provider, code, exchange and registration, then unlocks a later sign-in', async () => {
    const desktop = createClient(service);
    const email = `ann${randomBytes(3).toString('hex')}@example.org`;
    const flow = await startFlow(desktop, 'google');
    assert.equal(new URL(flow.url).hostname, 'localhost', 'the provider is another site');
    const form = await page(service, flow.url);
    assert.equal(form.status, 200);
    assert.match(form.text, /<form method="post"/);
    assert.equal((await page(service, flow.url, undefined, new URL(service.origin).host)).status, 404);

    const approved = await page(service, flow.url, { flow: flow.flowId, email });
    const code = codeOf(approved.location);
    const exchange = { flow_id: flow.flowId, verifier: flow.verifier, completion_code: code };
    const exchanged = await desktop.request('POST', api('/oauth/browser/exchange'), exchange);
    assert.equal(exchanged.status, 200);
    assert.equal(exchanged.body['user_exists'], false);
    assert.deepEqual(exchanged.body['google_profile'], { email });
    const reused = await desktop.request('POST', api('/oauth/browser/exchange'), exchange);
    assert.equal(reused.status, 400, 'a code works once');
    assert.equal(reused.body['code'], 'INVALID_CODE');

    const passphrase = 'a long encryption passphrase';
    const keys = keysOf(passphrase, randomBytes(16));
    const token = textOf(exchanged.body['oauth_token']);
    const username = `ann_${randomBytes(3).toString('hex')}`;
    const forged = registrationBody(token, username, keys, keysOf('another passphrase', keys.salt).passphrase);
    assert.equal((await desktop.request('POST', api('/oauth/register'), forged)).status, 401);
    const registered = await desktop.request('POST', api('/oauth/register'), registrationBody(token, username, keys));
    assert.equal(registered.status, 201, JSON.stringify(registered.body));
    assert.equal(record(registered.body['user'])['auth_method'], 'oauth');
    assert.equal(record(registered.body['key_data'])['credential_method'], 'oauth');
    const methods = await desktop.request('GET', api('/oauth/methods'));
    assert.equal(methods.body['credential_method'], 'oauth');
    assert.equal(methods.body['password_enabled'], false);
    assert.deepEqual(methods.body['providers'], [{ provider: 'google', email }]);

    // Later, on another device: the switch approves the identity without the form.
    await controlRequest(desktop, service, 'web-sign-in-identity', { email });
    const later = createClient(service);
    const second = await startFlow(later, 'google');
    const redirected = await page(service, second.url);
    await controlRequest(desktop, service, 'web-sign-in-identity', { email: null });
    const answer = await later.request('POST', api('/oauth/browser/exchange'), {
      flow_id: second.flowId,
      verifier: second.verifier,
      completion_code: codeOf(redirected.location),
    });
    assert.equal(answer.body['user_exists'], true);
    const login = await later.request('POST', api('/oauth/login'), { oauth_token: answer.body['oauth_token'] });
    assert.equal(login.status, 200, JSON.stringify(login.body));
    assert.equal(login.body['passphrase_verifier_token'], undefined);
    const keyData = record(login.body['key_data']);
    assert.ok(unlocks(keyData, passphrase));
    assert.throws(() => unlocks(keyData, 'not the passphrase'));
    assert.equal((await later.request('GET', api('/users/session'))).status, 200);
    const again = await later.request('POST', api('/oauth/login'), { oauth_token: answer.body['oauth_token'] });
    assert.equal(again.status, 401, 'a sign-in token works once');
  });

  it('refuses a wrong verifier and spends the code with it', async () => {
    const desktop = createClient(service);
    const flow = await startFlow(desktop, 'apple');
    const approved = await page(service, flow.url, { flow: flow.flowId, email: 'eve@example.org' });
    const code = codeOf(approved.location);
    const wrong = await desktop.request('POST', api('/oauth/browser/exchange'), {
      flow_id: flow.flowId,
      verifier: randomBytes(32).toString('hex'),
      completion_code: code,
    });
    assert.equal(wrong.status, 401);
    assert.equal(wrong.body['code'], 'INVALID_VERIFIER');
    const right = await desktop.request('POST', api('/oauth/browser/exchange'), {
      flow_id: flow.flowId,
      verifier: flow.verifier,
      completion_code: code,
    });
    assert.equal(right.status, 400);
    const refused = await desktop.request('POST', api('/oauth/browser/start'), {
      provider: 'google',
      challenge: hex(randomBytes(32)),
      native: false,
    });
    assert.equal(refused.status, 400, 'only the desktop flow, whose callback the service fixes');
  });

  it('links an identity to a password account and enables password sign-in for a web account', async () => {
    const bob = await signedInAccount(service);
    const appleEmail = `bob${randomBytes(3).toString('hex')}@example.org`;
    const exchanged = await signInAtProvider(service, createClient(service), 'apple', appleEmail);
    const token = textOf(exchanged['oauth_token']);
    const bobKeys = keysOf(bob.account.password, Buffer.alloc(16));
    const loginData = await bob.client.request('GET', api(`/users/${bob.account.username}/login-data`));
    const kAuth = deriveKey(
      bob.account.password,
      Buffer.from(textOf(loginData.body['password_salt']), 'hex'),
      'Quillmark-Auth-Key',
      testArgon2,
    );
    const current = signingKeyPair(kAuth);
    const link = async (signer: SigningKeyPair) => {
      const nonce = await accountNonce(bob.client);
      const signature = signTranscript(
        transcript(op.linkIdentity, userIdBytes(bob.userId), Buffer.from(nonce, 'hex'), Buffer.from(token, 'utf8')),
        signer,
      );
      return bob.client.request('POST', api('/oauth/methods/link'), {
        login_nonce: nonce,
        current_signature: hex(signature),
        oauth_token: token,
      });
    };
    assert.equal((await link(bobKeys.password)).status, 401, 'a key that is not the account signs nothing');
    assert.equal((await link(current)).status, 200);
    const viaApple = await signInAtProvider(service, createClient(service), 'apple', appleEmail);
    assert.equal(viaApple['user_exists'], true);
    const signedIn = await createClient(service).request('POST', api('/oauth/login'), {
      oauth_token: viaApple['oauth_token'],
    });
    assert.equal(record(signedIn.body['user'])['id'], bob.userId);

    // A web account turns on password sign-in; both of its keys come from the same passphrase.
    const desktop = createClient(service);
    const email = `cy${randomBytes(3).toString('hex')}@example.org`;
    const passphrase = 'cy has a long passphrase';
    const keys = keysOf(passphrase, randomBytes(16));
    const cyToken = textOf((await signInAtProvider(service, desktop, 'google', email))['oauth_token']);
    const username = `cy_${randomBytes(3).toString('hex')}`;
    assert.equal(
      (await desktop.request('POST', api('/oauth/register'), registrationBody(cyToken, username, keys))).status,
      201,
    );
    const userId = textOf(record((await desktop.request('GET', api('/users/me'))).body['user'])['id']);
    const nonce = await accountNonce(desktop);
    const message = transcript(
      op.enablePassword,
      userIdBytes(userId),
      Buffer.from(nonce, 'hex'),
      keys.password.publicKey,
    );
    const enabled = await desktop.request('POST', api('/oauth/methods/enable-password'), {
      login_nonce: nonce,
      current_signature: hex(signTranscript(message, keys.passphrase)),
      auth_public_key: hex(keys.password.publicKey),
      auth_signature: hex(signTranscript(message, keys.password)),
    });
    assert.equal(enabled.status, 200, JSON.stringify(enabled.body));
    const methods = await desktop.request('GET', api('/oauth/methods'));
    assert.equal(methods.body['credential_method'], 'password');
    assert.equal(methods.body['password_enabled'], true);
    const attempt = await prepareLogin(createClient(service), username, passphrase);
    const passwordLogin = await createClient(service).request('POST', api('/users/login'), attempt.body);
    assert.equal(passwordLogin.status, 200, JSON.stringify(passwordLogin.body));
  });

  it('has an older web account register its passphrase key at the next unlock', async () => {
    const desktop = createClient(service);
    const email = `dee${randomBytes(3).toString('hex')}@example.org`;
    const keys = keysOf('dee has a passphrase too', randomBytes(16));
    const token = textOf((await signInAtProvider(service, desktop, 'google', email))['oauth_token']);
    const username = `dee_${randomBytes(3).toString('hex')}`;
    assert.equal(
      (await desktop.request('POST', api('/oauth/register'), registrationBody(token, username, keys))).status,
      201,
    );
    await controlRequest(desktop, service, 'forget-passphrase-key', { username });

    const login = await desktop.request('POST', api('/oauth/login'), {
      oauth_token: (await signInAtProvider(service, desktop, 'google', email))['oauth_token'],
    });
    const verifierToken = textOf(login.body['passphrase_verifier_token']);
    const userId = textOf(record(login.body['user'])['id']);
    const message = transcript(
      op.passphraseBackfill,
      userIdBytes(userId),
      Buffer.from(verifierToken, 'utf8'),
      lp(keys.passphrase.publicKey),
    );
    const body = {
      token: verifierToken,
      passphrase_public_key: hex(keys.passphrase.publicKey),
      passphrase_signature: hex(signTranscript(message, keys.password)),
    };
    assert.equal((await desktop.request('POST', api('/oauth/passphrase-verifier'), body)).status, 401);
    const second = await desktop.request('POST', api('/oauth/login'), {
      oauth_token: (await signInAtProvider(service, desktop, 'google', email))['oauth_token'],
    });
    const retry = {
      token: second.body['passphrase_verifier_token'],
      passphrase_public_key: hex(keys.passphrase.publicKey),
      passphrase_signature: hex(
        signTranscript(
          transcript(
            op.passphraseBackfill,
            userIdBytes(userId),
            Buffer.from(textOf(second.body['passphrase_verifier_token']), 'utf8'),
            lp(keys.passphrase.publicKey),
          ),
          keys.passphrase,
        ),
      ),
    };
    assert.equal((await desktop.request('POST', api('/oauth/passphrase-verifier'), retry)).status, 200);
    const third = await desktop.request('POST', api('/oauth/login'), {
      oauth_token: (await signInAtProvider(service, desktop, 'google', email))['oauth_token'],
    });
    assert.equal(third.body['passphrase_verifier_token'], undefined);
  });
});
