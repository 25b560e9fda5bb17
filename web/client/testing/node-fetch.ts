/// <reference types="node" />
// fetch for Node tests against the stand-in service: HTTPS that trusts only the service's throw-away authority,
// with a cookie jar carrying the session the way the host bridge does. Node 20's own fetch cannot be given an
// extra authority without the separately installed undici package, so this goes through node:https.

import { request as httpsRequest } from 'node:https';
import { Readable } from 'node:stream';
import { CookieJar } from './cookie-jar';

export interface NodeFetchOptions {
  /** PEM text of the authorities to trust; nothing else is trusted. */
  readonly ca: string;
  readonly jar?: CookieJar;
}

export type FetchFunction = (input: RequestInfo | URL, init?: RequestInit) => Promise<Response>;

const NULL_BODY_STATUSES = new Set([101, 103, 204, 205, 304]);

function abortReason(signal: AbortSignal): Error {
  return signal.reason instanceof Error ? signal.reason : new DOMException('This operation was aborted', 'AbortError');
}

export function createNodeFetch(options: NodeFetchOptions): FetchFunction & { readonly jar: CookieJar } {
  const jar = options.jar ?? new CookieJar();
  const nodeFetch = async (input: RequestInfo | URL, init: RequestInit = {}): Promise<Response> => {
    const signal = init.signal ?? undefined;
    if (signal?.aborted === true) throw abortReason(signal);
    const { signal: _signal, ...requestInit } = init;
    const request = new Request(input, requestInit);
    const url = new URL(request.url);
    if (url.protocol !== 'https:') throw new TypeError(`only https is supported here: ${url.href}`);
    const body = Buffer.from(await request.arrayBuffer());
    const headers: Record<string, string> = {};
    request.headers.forEach((value, name) => {
      headers[name] = value;
    });
    const cookie = jar.cookieHeader(url);
    if (cookie !== null) headers['cookie'] = cookie;
    if (body.length > 0 || request.method === 'POST' || request.method === 'PUT') {
      headers['content-length'] = String(body.length);
    }

    return new Promise<Response>((resolve, reject) => {
      const outgoing = httpsRequest(
        {
          host: url.hostname,
          port: url.port,
          path: `${url.pathname}${url.search}`,
          method: request.method,
          headers,
          ca: options.ca,
          agent: false,
        },
        (incoming) => {
          const setCookie = incoming.headers['set-cookie'] ?? [];
          jar.store(url, setCookie);
          const responseHeaders = new Headers();
          for (let i = 0; i + 1 < incoming.rawHeaders.length; i += 2) {
            responseHeaders.append(incoming.rawHeaders[i] ?? '', incoming.rawHeaders[i + 1] ?? '');
          }
          const status = incoming.statusCode ?? 0;
          let stream: ReadableStream<Uint8Array> | null = null;
          if (NULL_BODY_STATUSES.has(status)) incoming.resume();
          else stream = Readable.toWeb(incoming) as ReadableStream<Uint8Array>;
          const response = new Response(stream, {
            status,
            statusText: incoming.statusMessage ?? '',
            headers: responseHeaders,
          });
          Object.defineProperty(response, 'url', { value: url.href });
          resolve(response);
        },
      );
      const onAbort = () => outgoing.destroy(abortReason(signal as AbortSignal));
      signal?.addEventListener('abort', onAbort, { once: true });
      outgoing.on('error', reject);
      outgoing.on('close', () => signal?.removeEventListener('abort', onAbort));
      outgoing.end(body);
    });
  };
  return Object.assign(nodeFetch, { jar });
}
