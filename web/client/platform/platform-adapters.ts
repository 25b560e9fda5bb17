// Platform adapters. The portable one needs nothing but a standard web runtime; the desktop's sends every
// request over the host's HTTP bridge (whose cookie jar holds the session) and keeps the resume record in the
// system keyring through the host's commands.

import { NO_SESSION_RESUME, NativeSessionResume, type SessionResumeInvoke } from '../account/session-resume';
import type { Compression } from '../transport/gzip';
import { createMultipartUpload } from './multipart';
import { createNativeFetch, type HttpBridgeCommand, type HttpBridgeInvoke } from './native-fetch';
import { type ClientPlatform, type HttpFunction, type HttpResponse } from './platform';
import { defaultAesGcm, KEPT_KEYS } from '../crypto/aes-gcm';
import { randomUUIDv4, secureRandomBytes, secureRandomUUID } from '../crypto/random';

export const NO_FETCH = 'createPortablePlatform: no fetch on this host — supply overrides.http';
/** The client identity's platform name; the application version follows it. */
export const CLIENT_PLATFORM_NAME = 'linux';

type FetchLike = (input: string, init: RequestInit) => Promise<HttpResponse>;

/** A fetch-shaped function as the platform's `http`: only the standard request members are passed on. */
export function httpOverFetch(fetchFunction: FetchLike): HttpFunction {
  return (url, init) =>
    fetchFunction(url, {
      method: init.method,
      headers: init.headers,
      credentials: init.credentials,
      ...(init.body !== undefined ? { body: init.body } : {}),
      ...(init.signal !== undefined ? { signal: init.signal } : {}),
    });
}

async function throughStream(bytes: Uint8Array, stream: CompressionStream | DecompressionStream): Promise<Uint8Array> {
  const output = new Blob([new Uint8Array(bytes)]).stream().pipeThrough(stream);
  return new Uint8Array(await new Response(output).arrayBuffer());
}

/** Gzip in the runtime's own compression streams, or undefined where it has none (the client then brings its own). */
export function streamCompression(): Compression | undefined {
  if (typeof CompressionStream === 'undefined' || typeof DecompressionStream === 'undefined') return undefined;
  return {
    gzip: (bytes) => throughStream(bytes, new CompressionStream('gzip')),
    gunzip: (bytes) => throughStream(bytes, new DecompressionStream('gzip')),
  };
}

export function createPortablePlatform(overrides: Partial<ClientPlatform> = {}): ClientPlatform {
  let http = overrides.http;
  if (http === undefined) {
    if (typeof globalThis.fetch !== 'function') throw new Error(NO_FETCH);
    http = httpOverFetch((input, init) => globalThis.fetch(input, init));
  }
  const randomBytes = overrides.randomBytes ?? secureRandomBytes;
  const randomUUID = overrides.randomUUID ?? (() => randomUUIDv4(randomBytes));
  return {
    credentialsMode: 'omit',
    aesGcm: defaultAesGcm(KEPT_KEYS),
    sessionResume: NO_SESSION_RESUME,
    ...overrides,
    http,
    randomBytes,
    randomUUID,
    upload: overrides.upload ?? createMultipartUpload(http, randomUUID),
  };
}

/** The header that carries `fetch`'s request record when the body goes raw beside it (percent-encoded JSON). */
export const FETCH_CONFIG_HEADER = 'qm-fetch-client-config';

/** The shell bridge's two ways of calling one of its operations: JSON arguments, or raw bytes with headers. */
export interface ShellOperationCalls {
  invokeShell(name: HttpBridgeCommand, args?: Readonly<Record<string, unknown>>): Promise<unknown>;
  invokeShellRaw(
    name: HttpBridgeCommand,
    body: Uint8Array,
    options: { readonly headers: Readonly<Record<string, string>> },
  ): Promise<unknown>;
}

/** The HTTP bridge's commands over the shell bridge: a request body goes raw, its record in a header beside it. */
export function bridgeHttpInvoke(shell: ShellOperationCalls): HttpBridgeInvoke {
  return (command, args, body) =>
    body === undefined
      ? shell.invokeShell(command, args)
      : shell.invokeShellRaw(command, body, {
          headers: { [FETCH_CONFIG_HEADER]: encodeURIComponent(JSON.stringify(args['clientConfig'] ?? null)) },
        });
}

/** What the desktop platform needs from the shell. */
export interface NativeHost {
  /** The HTTP bridge's commands. */
  readonly invokeHttp: HttpBridgeInvoke;
  /** The session-resume commands. */
  readonly invokeSessionResume: SessionResumeInvoke;
  /** The application's version, from the shell's version query. */
  readonly appVersion: () => Promise<string>;
  /** The note service's origin the host's HTTP bridge reaches; the built-in one when absent. */
  readonly serviceOrigin?: string;
}

export async function clientIdentityOf(appVersion: () => Promise<string>): Promise<string> {
  try {
    return `${CLIENT_PLATFORM_NAME}/${await appVersion()}`;
  } catch {
    return CLIENT_PLATFORM_NAME;
  }
}

export function createNativePlatform(host: NativeHost, overrides: Partial<ClientPlatform> = {}): ClientPlatform {
  const now = overrides.now ?? Date.now;
  const compression = streamCompression();
  return createPortablePlatform({
    http: httpOverFetch(createNativeFetch(host.invokeHttp)),
    credentialsMode: 'include',
    clientIdentity: () => clientIdentityOf(host.appVersion),
    randomUUID: secureRandomUUID,
    sessionResume: new NativeSessionResume(host.invokeSessionResume, now),
    ...(compression !== undefined ? { compression } : {}),
    ...overrides,
  });
}
