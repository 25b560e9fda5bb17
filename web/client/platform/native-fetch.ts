// fetch, made over the host's HTTP bridge instead of the web view's own networking: the host applies its URL
// scope and cookie jar, so the service session never lives in the page. The bridge splits one exchange into
// commands (prepare, send, read body chunks, cancel); this function puts them back behind the fetch shape.

import { isJsonObject } from '../transport/decode';

export const REQUEST_CANCELLED = 'Request cancelled';

export type HttpBridgeCommand =
  | 'plugin:http|fetch'
  | 'plugin:http|fetch_send'
  | 'plugin:http|fetch_read_body'
  | 'plugin:http|fetch_cancel'
  | 'plugin:http|fetch_cancel_body';

/**
 * Calls one bridge command; the shell's bridge in the application, an emulation in tests. A request's body, when
 * it has one, travels as raw bytes beside the arguments instead of inside them.
 */
export type HttpBridgeInvoke = (
  command: HttpBridgeCommand,
  args: Record<string, unknown>,
  body?: Uint8Array,
) => Promise<unknown>;

/** Settings only the bridge understands; they go into its request record unchanged. */
export interface BridgeRequestSettings {
  maxRedirections?: number;
  connectTimeout?: number;
  proxy?: unknown;
  danger?: unknown;
}

export type NativeFetchInit = RequestInit & BridgeRequestSettings;

export type NativeFetch = (input: RequestInfo | URL, init?: NativeFetchInit) => Promise<Response>;

interface ResponseHead {
  readonly status: number;
  readonly statusText: string;
  readonly headers: ReadonlyArray<readonly [string, string]>;
  readonly url: string;
  readonly rid: number;
}

const BRIDGE_KEYS = ['maxRedirections', 'connectTimeout', 'proxy', 'danger'] as const;
const NULL_BODY_STATUSES = new Set([101, 103, 204, 205, 304]);
const BODY_END = 1;

// A function, not a property test inline: the signal can change state across every await below.
function isAborted(signal: AbortSignal | undefined): boolean {
  return signal?.aborted === true;
}

function takeBridgeSettings(init: NativeFetchInit | undefined): BridgeRequestSettings {
  const settings: Record<string, unknown> = {};
  if (init === undefined) return settings;
  for (const key of BRIDGE_KEYS) {
    if (init[key] !== undefined) settings[key] = init[key];
    delete init[key];
  }
  return settings;
}

function asBytes(value: unknown): Uint8Array {
  if (value instanceof Uint8Array) return value;
  if (value instanceof ArrayBuffer) return new Uint8Array(value);
  if (Array.isArray(value)) return Uint8Array.from(value);
  throw new Error('fetch_read_body answered something other than bytes');
}

function isHeaderPair(value: unknown): value is readonly [string, string] {
  return Array.isArray(value) && value.length === 2 && typeof value[0] === 'string' && typeof value[1] === 'string';
}

function asHead(value: unknown): ResponseHead {
  const head = isJsonObject(value) ? value : {};
  const { status, statusText, headers, url, rid } = head;
  if (typeof status !== 'number' || typeof rid !== 'number') {
    throw new Error('fetch_send answered something other than a response head');
  }
  return {
    status,
    statusText: typeof statusText === 'string' ? statusText : '',
    headers: Array.isArray(headers) ? headers.filter(isHeaderPair) : [],
    url: typeof url === 'string' ? url : '',
    rid,
  };
}

/** Fires a command without waiting; a refusal (an id already gone) does not matter here. */
function fireAndForget(invoke: HttpBridgeInvoke, command: HttpBridgeCommand, rid: number): void {
  Promise.resolve()
    .then(() => invoke(command, { rid }))
    .catch(() => undefined);
}

/** Pull-driven: one read command per reader request, so at most one is ever outstanding. */
function bodyStream(
  invoke: HttpBridgeInvoke,
  rid: number,
  signal: AbortSignal | undefined,
): ReadableStream<Uint8Array> {
  return new ReadableStream<Uint8Array>(
    {
      start(controller) {
        const abort = () => {
          controller.error(REQUEST_CANCELLED);
          fireAndForget(invoke, 'plugin:http|fetch_cancel_body', rid);
        };
        if (signal?.aborted === true) abort();
        else signal?.addEventListener('abort', abort, { once: true });
      },
      async pull(controller) {
        let answer: Uint8Array;
        try {
          answer = asBytes(await invoke('plugin:http|fetch_read_body', { rid }));
          if (answer.length === 0) throw new Error('fetch_read_body answered no bytes');
        } catch (error: unknown) {
          controller.error(error);
          fireAndForget(invoke, 'plugin:http|fetch_cancel_body', rid);
          return;
        }
        if (signal?.aborted === true) return;
        if (answer[answer.length - 1] === BODY_END) controller.close();
        // A view without the flag byte: the answer is this stream's own, and copying each megabyte costs time.
        else controller.enqueue(answer.subarray(0, -1));
      },
      cancel() {
        fireAndForget(invoke, 'plugin:http|fetch_cancel_body', rid);
      },
    },
    { highWaterMark: 0 },
  );
}

const HEADER_NAME = /^[!#$%&'*+\-.^_`|~0-9A-Za-z]+$/;
const BREAKS_HEADER_VALUE = /[\0\r\n]/;

/**
 * A header value as the standard `Headers` holds it: one character per byte. The host hands values over as text;
 * one with characters above U+00FF (UTF-8 that the host decoded) goes back to its bytes, as a browser would show
 * them. Null for a value no header may hold.
 */
function byteStringOf(value: string): string | null {
  let text = value;
  if ([...value].some((character) => character.codePointAt(0)! > 0xff)) {
    text = String.fromCharCode(...new TextEncoder().encode(value));
  }
  return BREAKS_HEADER_VALUE.test(text) ? null : text;
}

/** The response's headers that `Headers` can hold; a header it could not is left out rather than failing the request. */
function acceptableHeaders(headers: ReadonlyArray<readonly [string, string]>): Array<[string, string]> {
  const kept: Array<[string, string]> = [];
  for (const [name, value] of headers) {
    const bytes = typeof value === 'string' ? byteStringOf(value) : null;
    if (typeof name === 'string' && HEADER_NAME.test(name) && bytes !== null) kept.push([name, bytes]);
  }
  return kept;
}

function readOnly(target: object, name: string, value: unknown): void {
  Object.defineProperty(target, name, { value, writable: false, enumerable: true, configurable: true });
}

/** Gives a standard response the bridge's final URL and headers, and a clone that keeps them. */
function decorate(response: Response, head: ResponseHead): Response {
  readOnly(response, 'url', head.url);
  readOnly(response, 'headers', new Headers(acceptableHeaders(head.headers)));
  // Informational statuses cannot be given to the constructor; they keep their own number here.
  if (response.status !== head.status) {
    readOnly(response, 'status', head.status);
    readOnly(response, 'ok', head.status >= 200 && head.status <= 299);
  }
  readOnly(response, 'clone', () => decorate(Response.prototype.clone.call(response), head));
  return response;
}

export function createNativeFetch(invoke: HttpBridgeInvoke): NativeFetch {
  return async function nativeFetch(input, init) {
    const signal = init?.signal ?? undefined;
    if (isAborted(signal)) throw new Error(REQUEST_CANCELLED);
    const bridgeSettings = takeBridgeSettings(init);
    const headers = init?.headers instanceof Headers ? init.headers : new Headers(init?.headers);

    // The standard request resolves the URL, normalises the method, encodes the body and implies headers. The
    // signal stays out of it: cancellation is this function's job, and the page's signal may be foreign to it.
    const { signal: _signal, ...requestInit } = init ?? {};
    const request = new Request(input, requestInit);
    const bodyBytes = new Uint8Array(await request.arrayBuffer());
    request.headers.forEach((value, name) => {
      if ((headers.get(name) ?? '') === '') headers.set(name, value);
    });
    const pairs: Array<[string, string]> = [];
    headers.forEach((value, name) => pairs.push([name, String(value)]));

    if (isAborted(signal)) throw new Error(REQUEST_CANCELLED);
    // The body goes raw: as a list of numbers in JSON an upload would take several times its size in memory.
    const rid = await invoke(
      'plugin:http|fetch',
      { clientConfig: { method: request.method, url: request.url, headers: pairs, data: null, ...bridgeSettings } },
      ...(bodyBytes.length > 0 ? [bodyBytes] : []),
    );
    if (typeof rid !== 'number') throw new Error('fetch answered something other than a request id');
    if (isAborted(signal)) {
      fireAndForget(invoke, 'plugin:http|fetch_cancel', rid);
      throw new Error(REQUEST_CANCELLED);
    }
    signal?.addEventListener('abort', () => fireAndForget(invoke, 'plugin:http|fetch_cancel', rid), { once: true });

    const head = asHead(await invoke('plugin:http|fetch_send', { rid }));
    try {
      const hasBody = !NULL_BODY_STATUSES.has(head.status);
      const constructible = head.status >= 200 && head.status <= 599 ? head.status : 200;
      const response = new Response(hasBody ? bodyStream(invoke, head.rid, signal) : null, {
        status: constructible,
        statusText: byteStringOf(head.statusText) ?? '',
        headers: acceptableHeaders(head.headers),
      });
      return decorate(response, head);
    } catch (error: unknown) {
      // No response reaches the caller, so nothing would ever read or close the body the host holds for it.
      fireAndForget(invoke, 'plugin:http|fetch_cancel_body', head.rid);
      throw error;
    }
  };
}
