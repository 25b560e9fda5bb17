// How a command call travels to the host: a same-origin POST to "/__ipc/<command>" on the app origin, answered by
// the host's scheme handler. Kept behind a function type so tests can answer calls themselves.

export interface BridgeRequest {
  /** "/__ipc/" followed by the percent-encoded command name. */
  readonly path: string;
  readonly body: string | Uint8Array;
  readonly headers: Readonly<Record<string, string>>;
}

export interface BridgeResponse {
  readonly status: number;
  /** The reply's Content-Type header, or null when it has none. */
  readonly contentType: string | null;
  readonly body: Uint8Array;
}

export type BridgeTransport = (request: BridgeRequest) => Promise<BridgeResponse>;

export const IPC_PATH_PREFIX = '/__ipc/';

export function ipcPath(command: string): string {
  return IPC_PATH_PREFIX + encodeURIComponent(command);
}

function isOnArrayBuffer(bytes: Uint8Array): bytes is Uint8Array<ArrayBuffer> {
  return bytes.buffer instanceof ArrayBuffer;
}

// fetch takes bytes only over a plain ArrayBuffer; bytes over a shared buffer are copied once.
function fetchBody(body: string | Uint8Array): string | Uint8Array<ArrayBuffer> {
  if (typeof body === 'string' || isOnArrayBuffer(body)) return body;
  return body.slice();
}

/** The transport of the running application: fetch on the page's own origin. */
export const fetchTransport: BridgeTransport = async (request) => {
  const response = await fetch(request.path, {
    method: 'POST',
    body: fetchBody(request.body),
    headers: request.headers,
    cache: 'no-store',
  });
  return {
    status: response.status,
    contentType: response.headers.get('content-type'),
    body: new Uint8Array(await response.arrayBuffer()),
  };
};
