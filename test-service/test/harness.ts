// Test support: starts the service in this process on a free port and talks HTTPS to it, trusting
// only the service's throw-away authority, with a small cookie jar that honours Max-Age and Path.

import assert from 'node:assert/strict';
import { randomBytes, randomUUID } from 'node:crypto';
import type { IncomingHttpHeaders } from 'node:http';
import { request as httpsRequest } from 'node:https';
import { startService, type RunningService, type ServiceOptions } from '../src/service.js';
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
  type Argon2Params,
} from './client-crypto.js';

/** Cheap key derivation so that sign-ins take milliseconds; the client reads these from GET /config. */
export const testArgon2: Argon2Params = { memory: 1024, iterations: 1, parallelism: 1 };

export async function startTestService(options: ServiceOptions = {}): Promise<RunningService> {
  const started = await startService({
    ...options,
    serverConfig: {
      argon2Memory: testArgon2.memory,
      argon2Iterations: testArgon2.iterations,
      argon2Parallelism: testArgon2.parallelism,
      ...options.serverConfig,
    },
  });
  assert.ok(started.ok, started.ok ? '' : started.reason);
  return started.service;
}

export interface HttpAnswer {
  readonly status: number;
  readonly body: Record<string, unknown>;
  readonly setCookies: readonly string[];
}

export interface ByteAnswer {
  readonly status: number;
  readonly headers: IncomingHttpHeaders;
  readonly bytes: Buffer;
}

interface StoredCookie {
  value: string;
  path: string;
}

export interface TestClient {
  request(method: string, path: string, body?: unknown, headers?: Record<string, string>): Promise<HttpAnswer>;
  /** Sends `rawBody` unchanged (for bodies that are not JSON or not small). */
  requestRaw(
    method: string,
    path: string,
    rawBody: string | Buffer,
    headers?: Record<string, string>,
  ): Promise<HttpAnswer>;
  /** Sends `rawBody` (none when absent) and gives the answer as bytes, whatever its type. */
  requestBytes(method: string, path: string, rawBody?: Buffer, headers?: Record<string, string>): Promise<ByteAnswer>;
  readonly cookies: Map<string, StoredCookie>;
}

function pathMatches(requestPath: string, cookiePath: string): boolean {
  return requestPath === cookiePath || requestPath.startsWith(cookiePath.endsWith('/') ? cookiePath : `${cookiePath}/`);
}

/** `path` is below the origin ("/api/..." or "/__test/..."). */
export function createClient(service: RunningService): TestClient {
  const cookies = new Map<string, StoredCookie>();
  const origin = new URL(service.origin);

  const storeCookie = (header: string) => {
    const [pair = '', ...attributes] = header.split(';').map((part) => part.trim());
    const equals = pair.indexOf('=');
    const name = pair.slice(0, equals);
    let path = '/';
    let maxAge: number | null = null;
    for (const attribute of attributes) {
      const [key = '', value = ''] = attribute.split('=');
      if (key.toLowerCase() === 'path') path = value;
      if (key.toLowerCase() === 'max-age') maxAge = Number(value);
    }
    if (maxAge !== null && maxAge <= 0) cookies.delete(name);
    else cookies.set(name, { value: pair.slice(equals + 1), path });
  };

  const requestBytes: TestClient['requestBytes'] = (method, path, rawBody, headers = {}) =>
    new Promise((resolve, reject) => {
      const requestPath = path.split('?')[0] ?? path;
      const cookieHeader = [...cookies.entries()]
        .filter(([, cookie]) => pathMatches(requestPath, cookie.path))
        .map(([name, cookie]) => `${name}=${cookie.value}`)
        .join('; ');
      const outgoing = httpsRequest(
        {
          host: origin.hostname,
          port: origin.port,
          method,
          path,
          ca: service.caCertificate,
          agent: false,
          headers: {
            ...(rawBody !== undefined ? { 'Content-Length': rawBody.length } : {}),
            ...(cookieHeader !== '' ? { Cookie: cookieHeader } : {}),
            ...headers,
          },
        },
        (response) => {
          const chunks: Buffer[] = [];
          response.on('data', (chunk: Buffer) => chunks.push(chunk));
          response.on('end', () => {
            (response.headers['set-cookie'] ?? []).forEach(storeCookie);
            resolve({ status: response.statusCode ?? 0, headers: response.headers, bytes: Buffer.concat(chunks) });
          });
          response.on('error', reject);
        },
      );
      outgoing.on('error', reject);
      outgoing.end(rawBody);
    });

  const requestRaw: TestClient['requestRaw'] = async (method, path, rawBody, headers = {}) => {
    const body = typeof rawBody === 'string' ? Buffer.from(rawBody, 'utf8') : rawBody;
    const answer = await requestBytes(method, path, body, { 'Content-Type': 'application/json', ...headers });
    const text = answer.bytes.toString('utf8');
    return {
      status: answer.status,
      body: text === '' ? {} : (JSON.parse(text) as Record<string, unknown>),
      setCookies: answer.headers['set-cookie'] ?? [],
    };
  };

  return {
    cookies,
    requestRaw,
    requestBytes,
    request: (method, path, body, headers) =>
      requestRaw(method, path, body === undefined ? '' : JSON.stringify(body), headers),
  };
}

export function api(path: string): string {
  return `/api${path}`;
}

export function record(value: unknown): Record<string, unknown> {
  assert.ok(typeof value === 'object' && value !== null && !Array.isArray(value), 'expected an object');
  return value as Record<string, unknown>;
}

export function textOf(value: unknown): string {
  assert.equal(typeof value, 'string');
  return value as string;
}

export interface AccountSecrets {
  readonly username: string;
  readonly password: string;
  readonly email: string | undefined;
}

/** Registers like the client: keys from the password, a fresh challenge, a signed REGISTRATION transcript. */
export async function register(client: TestClient, account: AccountSecrets): Promise<HttpAnswer> {
  const body = await registrationBody(client, account);
  return client.request('POST', api('/users'), body);
}

export async function registrationBody(client: TestClient, account: AccountSecrets): Promise<Record<string, unknown>> {
  const salt = randomBytes(16);
  const kAuth = deriveKey(account.password, salt, 'Quillmark-Auth-Key', testArgon2);
  const kMaster = deriveKey(account.password, salt, 'Quillmark-Master-Key', testArgon2);
  const keys = accountKeyPair();
  const sealed = encryptAesGcm(kMaster, keys.privateKey);
  const signing = signingKeyPair(kAuth);
  const challenge = await client.request('GET', api('/users/registration-challenge'));
  assert.equal(challenge.status, 200);
  const nonce = textOf(challenge.body['registration_nonce']);
  const context = Buffer.concat([
    lengthPrefixedText(account.username),
    credentialContext(signing.publicKey, salt, sealed.ciphertext, sealed.iv),
  ]);
  const signature = signTranscript(
    transcript(operation.registration, new Uint8Array(0), Buffer.from(nonce, 'hex'), context),
    signing,
  );
  return {
    username: account.username,
    auth_public_key: hex(signing.publicKey),
    auth_signature: hex(signature),
    registration_nonce: nonce,
    salt: hex(salt),
    public_key: hex(keys.publicKey),
    private_key_encrypted: hex(sealed.ciphertext),
    iv_private_key: hex(sealed.iv),
    ...(account.email !== undefined ? { email: account.email } : {}),
    settings: { general: { language: 'en' } },
  };
}

function lengthPrefixedText(value: string): Buffer {
  const bytes = Buffer.from(value, 'utf8');
  const length = Buffer.alloc(2);
  length.writeUInt16BE(bytes.length);
  return Buffer.concat([length, bytes]);
}

export interface LoginAttempt {
  readonly body: Record<string, unknown>;
  readonly userId: string;
  readonly nonce: string;
  readonly kAuth: Buffer;
}

/** Everything the client sends to POST /users/login, computed from `password` against a fresh nonce. */
export async function prepareLogin(client: TestClient, identifier: string, password: string): Promise<LoginAttempt> {
  const data = await client.request('GET', api(`/users/${encodeURIComponent(identifier)}/login-data`));
  assert.equal(data.status, 200, JSON.stringify(data.body));
  const userId = textOf(data.body['user_id']);
  const nonce = textOf(data.body['login_nonce']);
  const kAuth = deriveKey(
    password,
    Buffer.from(textOf(data.body['password_salt']), 'hex'),
    'Quillmark-Auth-Key',
    testArgon2,
  );
  const signing = signingKeyPair(kAuth);
  const nonceBytes = Buffer.from(nonce, 'hex');
  const signature = signTranscript(
    transcript(operation.login, userIdBytes(userId), nonceBytes, new Uint8Array(0)),
    signing,
  );
  return {
    userId,
    nonce,
    kAuth,
    body: {
      [identifier.includes('@') ? 'email' : 'username']: identifier,
      login_nonce: nonce,
      auth_signature: hex(signature),
      auth_public_key: hex(signing.publicKey),
      auth_proof: hex(hmacProof(kAuth, nonceBytes)),
    },
  };
}

export async function signIn(client: TestClient, identifier: string, password: string): Promise<HttpAnswer> {
  const attempt = await prepareLogin(client, identifier, password);
  return client.request('POST', api('/users/login'), attempt.body);
}

let accountCounter = 0;

/** A new account, registered and signed in on a fresh client. */
export async function signedInAccount(
  service: RunningService,
  password = 'correct horse battery staple',
): Promise<{ client: TestClient; account: AccountSecrets; userId: string }> {
  accountCounter += 1;
  const account = { username: `user${accountCounter}_${randomBytes(3).toString('hex')}`, password, email: undefined };
  const client = createClient(service);
  const registered = await register(client, account);
  assert.equal(registered.status, 201, JSON.stringify(registered.body));
  const login = await signIn(client, account.username, password);
  assert.equal(login.status, 200, JSON.stringify(login.body));
  return { client, account, userId: textOf(record(login.body['user'])['id']) };
}

function randomHex(bytes: number): string {
  return randomBytes(bytes).toString('hex');
}

export interface NodeFields {
  readonly nodeId?: string;
  readonly parentNodeId?: string | null;
  readonly position?: number;
  readonly withContent?: boolean;
}

/** A create request with ciphertext-shaped fields; the service cannot and does not look inside them. */
export function newNodeBody(fields: NodeFields = {}): Record<string, unknown> {
  return {
    node_id: fields.nodeId ?? randomUUID(),
    parent_node_id: fields.parentNodeId ?? null,
    label_encrypted: randomHex(21),
    label_iv: randomHex(12),
    meta_encrypted: randomHex(60),
    meta_iv: randomHex(12),
    content_type: 'rich_text',
    encrypted_node_key: randomHex(48),
    node_key_iv: randomHex(12),
    wrap_salt: randomHex(32),
    ...(fields.withContent === true ? { encrypted_content: randomHex(80), content_iv: randomHex(12) } : {}),
    ...(fields.position !== undefined ? { position: fields.position } : {}),
  };
}

export async function createNode(client: TestClient, fields: NodeFields = {}): Promise<Record<string, unknown>> {
  const created = await client.request('POST', api('/nodes'), newNodeBody(fields));
  assert.equal(created.status, 201, JSON.stringify(created.body));
  return record(created.body['node']);
}

export function controlRequest(
  client: TestClient,
  service: RunningService,
  operationName: string,
  body: Record<string, unknown>,
): Promise<HttpAnswer> {
  return client.request('POST', `/__test/${operationName}`, body, { Authorization: `Bearer ${service.controlToken}` });
}
