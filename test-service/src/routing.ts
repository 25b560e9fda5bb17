// Requests, replies and the route table's matching. Route paths are written as the client names
// them under "/api", with ":name" for a path segment the handler reads.

import type { IncomingHttpHeaders } from 'node:http';
import type { ServiceCore } from './core.js';
import type { Refusal, RefusalCode } from './outcome.js';
import type { Cookies, SessionAuth, SetCookie } from './sessions.js';
import type { JsonObject } from './wire.js';

export interface ApiRequest {
  readonly method: string;
  readonly params: Readonly<Record<string, string>>;
  readonly query: URLSearchParams;
  /** The parsed JSON body; empty for routes that read their body raw. */
  readonly body: JsonObject;
  /** The body as it arrived, for routes that read it raw. */
  readonly rawBody: Buffer;
  readonly headers: IncomingHttpHeaders;
  readonly cookies: Cookies;
}

/** Bytes of a stored file answered instead of JSON: `start` to `end` inclusive of a file of `totalSize`. */
export interface FileBody {
  readonly path: string;
  readonly start: number;
  readonly end: number;
  readonly totalSize: number;
}

export interface Reply {
  readonly status: number;
  readonly body: JsonObject;
  readonly cookies: readonly SetCookie[];
  readonly file?: FileBody;
  readonly headers?: Readonly<Record<string, string>>;
}

export type Method = 'GET' | 'POST' | 'PATCH' | 'PUT' | 'DELETE';

/** "json" (the default): a JSON object within the body limit; "multipart": an attachment upload, read raw. */
export type BodyKind = 'json' | 'multipart';

export type Route =
  | {
      readonly method: Method;
      readonly path: string;
      readonly access: 'public';
      readonly body?: BodyKind;
      readonly handle: (core: ServiceCore, request: ApiRequest) => Reply | Promise<Reply>;
    }
  | {
      readonly method: Method;
      readonly path: string;
      readonly access: 'session';
      readonly body?: BodyKind;
      readonly handle: (core: ServiceCore, request: ApiRequest, auth: SessionAuth) => Reply | Promise<Reply>;
    };

export function answer(body: JsonObject, status = 200, cookies: readonly SetCookie[] = []): Reply {
  return { status, body, cookies };
}

/** The service's error body: the client shows `message` and acts on `code`. */
export function refusalReply(refusal: Refusal, cookies: readonly SetCookie[] = []): Reply {
  return {
    status: refusal.status,
    body: { success: false, message: refusal.message, code: refusal.code, ...refusal.extra },
    cookies,
  };
}

/** A refusal answered directly by a handler. */
export function deny(
  status: number,
  code: RefusalCode,
  message: string,
  extra: Readonly<Record<string, unknown>> = {},
): Reply {
  return refusalReply({ status, code, message, extra });
}

export type RouteMatch =
  | { readonly kind: 'found'; readonly route: Route; readonly params: Record<string, string> }
  | { readonly kind: 'method-not-allowed' }
  | { readonly kind: 'not-found' };

function matchPath(pattern: string, segments: readonly string[]): Record<string, string> | null {
  const parts = pattern.split('/').filter((p) => p !== '');
  if (parts.length !== segments.length) return null;
  const params: Record<string, string> = {};
  for (const [i, part] of parts.entries()) {
    const segment = segments[i] ?? '';
    if (part.startsWith(':')) params[part.slice(1)] = segment;
    else if (part !== segment) return null;
  }
  return params;
}

/** The first route that matches wins, so literal routes are listed before ones with parameters. */
export function matchRoute(routes: readonly Route[], method: string, segments: readonly string[]): RouteMatch {
  let pathKnown = false;
  for (const route of routes) {
    const params = matchPath(route.path, segments);
    if (params === null) continue;
    if (route.method === method) return { kind: 'found', route, params };
    pathKnown = true;
  }
  return pathKnown ? { kind: 'method-not-allowed' } : { kind: 'not-found' };
}
