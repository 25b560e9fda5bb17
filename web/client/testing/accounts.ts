/// <reference types="node" />
// Clients of the stand-in service for tests: a cookie jar that can outlive one client (a restart), the fake
// keyring for the resume record, a hook around `http` to watch or answer single requests, and accounts made
// through the client's own registration and sign-in.

import { randomBytes } from 'node:crypto';
import type { RunningService } from '../../../test-service/src/service';
import {
  type ClientPlatform,
  createMultipartUpload,
  type HttpFunction,
  type HttpResponse,
  NativeSessionResume,
  QuillmarkClient,
} from '..';
import { CookieJar } from './cookie-jar';
import type { FakeKeyring } from './keyring';
import { createNodeFetch } from './node-fetch';
import { clientConfigFor, nodePlatform } from './stand-in';

export const TEST_PASSWORD = 'correct horse battery staple';

export interface TestClientOptions {
  /** The session cookies; share one jar between clients to model a restart of the same application. */
  readonly jar?: CookieJar;
  readonly keyring?: FakeKeyring;
  readonly wrapHttp?: (http: HttpFunction) => HttpFunction;
  readonly platform?: Partial<ClientPlatform>;
}

export function testClient(service: RunningService, options: TestClientOptions = {}): QuillmarkClient {
  const jar = options.jar ?? new CookieJar();
  const base = nodePlatform(service, createNodeFetch({ ca: service.caCertificate, jar }));
  const http = options.wrapHttp?.(options.platform?.http ?? base.http) ?? options.platform?.http ?? base.http;
  return new QuillmarkClient(clientConfigFor(service), {
    ...base,
    ...(options.keyring !== undefined ? { sessionResume: new NativeSessionResume(options.keyring.invoke) } : {}),
    ...options.platform,
    http,
    // Uploads take the same road as every request, as the desktop platform sends them.
    upload: createMultipartUpload(http, base.randomUUID),
  });
}

let accounts = 0;

export function uniqueUsername(): string {
  accounts += 1;
  return `node${accounts}_${randomBytes(3).toString('hex')}`;
}

/** Registers a new account through the client and signs it in; resolves with its username. */
export async function signUpAndIn(client: QuillmarkClient, username = uniqueUsername()): Promise<string> {
  await client.auth.register(username, TEST_PASSWORD, { email: `${username}@example.org` });
  await client.auth.login(username, TEST_PASSWORD);
  return username;
}

export function jsonResponse(status: number, body: unknown): HttpResponse {
  return new Response(JSON.stringify(body), { status, headers: { 'content-type': 'application/json' } });
}

/** The API path of a request URL, without "/api" and the query. */
export function apiPath(url: string): string {
  return new URL(url).pathname.replace(/^\/api/, '');
}
