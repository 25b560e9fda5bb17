// Requests, replies and the route table's matching. Route paths are written as the client names
// them under "/api", with ":name" for a path segment the handler reads.

import type { ServiceCore } from './core.js';
import type { Refusal, RefusalCode } from './outcome.js';
import type { Cookies, SessionAuth, SetCookie } from './sessions.js';
import type { JsonObject } from './wire.js';

export interface ApiRequest {
  readonly method: string;
  readonly params: Readonly<Record<string, string>>;
  readonly query: URLSearchParams;
  readonly body: JsonObject;
  readonly cookies: Cookies;
}

export interface Reply {
  readonly status: number;
  readonly body: JsonObject;
  readonly cookies: readonly SetCookie[];
}

export type Method = 'GET' | 'POST' | 'PATCH' | 'PUT' | 'DELETE';

export type Route =
  | {
      readonly method: Method;
      readonly path: string;
      readonly access: 'public';
      readonly handle: (core: ServiceCore, request: ApiRequest) => Reply;
    }
  | {
      readonly method: Method;
      readonly path: string;
      readonly access: 'session';
      readonly handle: (core: ServiceCore, request: ApiRequest, auth: SessionAuth) => Reply;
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
