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

/**
 * What the host's web process extension puts on the app page: the body of a large reply, sent to this page's
 * process as memory, taken once by the token the reply names. WebKit hands a scheme reply to the page 8 KiB at a
 * time; this way the bytes arrive at memory speed.
 */
interface ReplyBodies {
  take(token: string): ArrayBuffer | null;
}

/** Asks for a large body as memory (request) and names its token (reply). */
export const MEMORY_BODY_HEADER = 'X-Quillmark-Body';

function replyBodies(): ReplyBodies | null {
  const bodies: unknown = (globalThis as { __quillmarkReplies?: unknown }).__quillmarkReplies;
  if (typeof bodies !== 'object' || bodies === null) return null;
  return typeof (bodies as { take?: unknown }).take === 'function' ? (bodies as ReplyBodies) : null;
}

async function bodyOf(response: Response, bodies: ReplyBodies | null): Promise<Uint8Array> {
  const token = bodies === null ? null : response.headers.get(MEMORY_BODY_HEADER);
  if (bodies === null || token === null) return new Uint8Array(await response.arrayBuffer());
  const buffer = bodies.take(token);
  if (!(buffer instanceof ArrayBuffer)) throw new Error('The host sent a reply whose body never reached the page');
  return new Uint8Array(buffer);
}

/** The transport of the running application: fetch on the page's own origin. */
export const fetchTransport: BridgeTransport = async (request) => {
  const bodies = replyBodies();
  const response = await fetch(request.path, {
    method: 'POST',
    body: fetchBody(request.body),
    headers: bodies === null ? request.headers : { ...request.headers, [MEMORY_BODY_HEADER]: 'memory' },
    cache: 'no-store',
  });
  return {
    status: response.status,
    contentType: response.headers.get('content-type'),
    body: await bodyOf(response, bodies),
  };
};
