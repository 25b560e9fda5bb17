// @vitest-environment node
// The transport's rules against a scripted service: each test says what the service answers and checks what the
// client sends and throws. The end-to-end behaviour against the stand-in service is in service.test.ts.

import { describe, expect, it, vi } from 'vitest';
import { resolveClientConfig, type QuillmarkClientConfigInput } from '../config';
import { type ClientPlatform, type HttpInit } from '../platform/platform';
import { scriptAesGcm } from '../crypto/aes-gcm';
import { QuillmarkAPIError, QuillmarkNetworkError } from './errors';
import { ClientLogger } from './logger';
import { fetchServerConfig, ServerConfigLoader } from './server-config';
import { accountKeyDataAnswer, sessionAnswer } from '../account/account-answers';
import { nodeOfAnswer, publicKeyAnswer, sharedAncestorAnswer, treeAnswer } from '../nodes/wire-node';
import { DecodeError, MALFORMED_DATA_CODE, answer, jsonObject, object, type AnswerDecoder } from './decode';
import { toCamelCaseKeys } from './key-case';
import { ApiTransport } from './transport';

type Answer = Response | ((init: HttpInit) => Response | Promise<Response>);

interface Sent {
  readonly key: string;
  readonly init: HttpInit;
}

const json = (status: number, body: unknown) =>
  new Response(JSON.stringify(body), { status, headers: { 'Content-Type': 'application/json' } });
/** The answer as the transport hands it over, for the tests of the transport itself. */
const asSent = (answer: unknown) => answer;
/** A 200 whose body arrives as `parts`, one read each; `cancel` hears the reader giving up on it. */
function streamed(parts: readonly Uint8Array[], headers: Record<string, string>, cancel?: () => void): Response {
  const source: UnderlyingDefaultSource<Uint8Array> = {
    start(controller) {
      for (const part of parts) controller.enqueue(part);
      controller.close();
    },
  };
  if (cancel !== undefined) source.cancel = cancel;
  return new Response(new ReadableStream<Uint8Array>(source), { status: 200, headers });
}

const expired = () => json(401, { message: 'Access token expired', code: 'ACCESS_TOKEN_EXPIRED' });

/** Answers "METHOD /path" from queues of answers; the last answer of a queue repeats. */
function scripted(
  answers: Record<string, Answer[]>,
  config: QuillmarkClientConfigInput = {},
  upload?: ClientPlatform['upload'],
) {
  const sent: Sent[] = [];
  const http = async (url: string, init: HttpInit) => {
    const key = `${init.method} ${new URL(url).pathname.replace(/^\/api/, '')}`;
    sent.push({ key, init });
    const queue = answers[key];
    if (queue === undefined || queue.length === 0) throw new Error(`unexpected request ${key}`);
    const next = queue.length > 1 ? queue.shift()! : queue[0]!;
    return typeof next === 'function' ? next(init) : next.clone();
  };
  const platform: ClientPlatform = {
    http,
    credentialsMode: 'include',
    clientIdentity: () => 'linux/1.0',
    randomBytes: (n) => new Uint8Array(n),
    randomUUID: () => crypto.randomUUID(),
    aesGcm: scriptAesGcm,
    ...(upload !== undefined ? { upload } : {}),
  };
  const resolved = resolveClientConfig({ apiBaseUrl: 'https://service.test/api', ...config });
  const logger = new ClientLogger({ ...resolved.logging, logToConsole: false, randomUUID: platform.randomUUID });
  const transport = new ApiTransport(
    resolved,
    platform,
    logger,
    () => 'session-1',
    () => 'user-1',
  );
  const keys = () => sent.map((entry) => entry.key);
  return { transport, sent, keys, logger };
}

describe('requests and answers', () => {
  it('sends snake case with the client identity and returns camel case', async () => {
    const { transport, sent } = scripted({
      'POST /nodes/reorder': [json(200, { node_id: 'x', meta: { content_version: 2 } })],
    });
    const answer = await transport.post('nodes/reorder', asSent, { parentNodeId: null, orderedIds: ['a', 'b'] });
    expect(answer).toEqual({ nodeId: 'x', meta: { contentVersion: 2 } });
    expect(JSON.parse(sent[0]!.init.body as string)).toEqual({ parent_node_id: null, ordered_ids: ['a', 'b'] });
    expect(sent[0]!.init.headers).toEqual({ 'Content-Type': 'application/json', 'X-Quillmark-Client': 'linux/1.0' });
    expect(sent[0]!.init.credentials).toBe('include');
  });

  // The text is decoded chunk by chunk: a character split between two chunks must come out whole.
  it.each([
    { name: 'a small answer', value: { note_label: 'Grüße 🙂 «ça»', list: [1, 2] }, cuts: [1, 19, 20, 21, 25] },
    {
      name: 'an answer of over a megabyte',
      value: {
        nodes: Array.from({ length: 6000 }, (_, index) => ({ node_id: `n${index}`, label: 'Ünïcödé 🙂 '.repeat(20) })),
      },
      cuts: [3, 65_537, 65_538, 500_001, 1_000_003],
    },
  ])('gives $name streamed in pieces cut inside characters, as sent', async ({ value, cuts }) => {
    const bytes = new TextEncoder().encode(JSON.stringify(value));
    const ends = [...cuts.filter((cut) => cut < bytes.length), bytes.length];
    const body = () =>
      new Response(
        new ReadableStream<Uint8Array>({
          start(controller) {
            ends.reduce((start, end) => (controller.enqueue(bytes.slice(start, end)), end), 0);
            controller.enqueue(new Uint8Array(0));
            controller.close();
          },
        }),
        { status: 200, headers: { 'Content-Type': 'application/json' } },
      );
    const { transport } = scripted({ 'GET /nodes/tree': [body] });
    const camel = JSON.parse(
      JSON.stringify(value).replaceAll('node_id', 'nodeId').replaceAll('note_label', 'noteLabel'),
    );
    await expect(transport.get('/nodes/tree', asSent)).resolves.toEqual(camel);
  });

  it('builds the URL with the query in form encoding, skipping absent values and never converting names', () => {
    const { transport } = scripted({});
    expect(transport.resolveUrl('/nodes/changes', { since: 5, pageSize: null, q: 'a b&c', skip: undefined })).toBe(
      'https://service.test/api/nodes/changes?since=5&q=a+b%26c',
    );
    expect(transport.resolveUrl('version')).toBe('https://service.test/api/version');
  });

  // Past a quarter megabyte an answer is parsed in pieces as it arrives; what it reads to stays the same.
  const largeTree = JSON.stringify({
    nodes: Array.from({ length: 3000 }, (_, i) => ({ node_id: `n${i}`, label: 'x'.repeat(100) })),
  });
  const largeCutShort = largeTree.slice(0, -2);
  const largePage = `<!doctype html><html><body>${'<p>[{"a":1}]</p>'.repeat(20_000)}</body></html>`;
  it.each([
    ['an empty body', new Response('', { status: 200 }), {}],
    [
      'plain text',
      new Response('plain words', { status: 200 }),
      { error: 'Invalid JSON response', message: 'plain words' },
    ],
    [
      'a large answer cut short',
      new Response(largeCutShort),
      { error: 'Invalid JSON response', message: largeCutShort },
    ],
    [
      'a large answer with a stray comma',
      new Response(largeTree.replace('},{', '},,{')),
      { error: 'Invalid JSON response', message: largeTree.replace('},{', '},,{') },
    ],
    ['a large HTML page', new Response(largePage), {}],
    [
      'a large list as the whole answer',
      new Response(`[${largeTree}, 1]`),
      [toCamelCaseKeys(JSON.parse(largeTree)), 1],
    ],
  ])('reads a 200 answer with %s as the client sees it', async (_, response, expected) => {
    const { transport } = scripted({ 'GET /thing': [response] });
    await expect(transport.get('/thing', asSent)).resolves.toEqual(expected);
  });

  it.each([
    ['a small', '{"nodes":{"n":1}'],
    ['a large', largeCutShort],
  ])('refuses %s malformed tree answer with the same decoding error', async (_, text) => {
    const { transport } = scripted({ 'GET /nodes/tree': [new Response(text)] });
    await expect(transport.get('/nodes/tree', treeAnswer)).rejects.toMatchObject({
      name: 'DecodeError',
      code: MALFORMED_DATA_CODE,
      message: 'tree answer: "nodes" is not a list',
    });
  });

  const unavailable = 'The service is temporarily unavailable. Please try again later.';
  const conflict = 'This resource already exists or conflicts with existing data.';
  it.each([
    [
      'message and code',
      json(404, { message: 'No such node', code: 'NODE_NOT_FOUND' }),
      404,
      'No such node',
      'NODE_NOT_FOUND',
    ],
    ['error text only', json(400, { error: 'Bad field' }), 400, 'Bad field', ''],
    ['HTML page', new Response('<!DOCTYPE html><html>Bad gateway</html>', { status: 502 }), 502, unavailable, ''],
    ['unlisted status', json(418, {}), 418, 'Request failed with status 418', ''],
    [
      'HTML message',
      json(409, { message: '<html>x</html>', code: 'VERSION_CONFLICT' }),
      409,
      conflict,
      'VERSION_CONFLICT',
    ],
  ])('maps a refusal with %s to the API error', async (_, response, status, message, code) => {
    const { transport } = scripted({ 'GET /thing': [response] });
    const failure = await transport.get('/thing', asSent).catch((error: unknown) => error);
    expect(failure).toBeInstanceOf(QuillmarkAPIError);
    expect(failure).toMatchObject({ statusCode: status, message, code });
  });

  it('turns a failed exchange into a network error carrying the cause', async () => {
    const { transport, logger } = scripted({ 'GET /thing': [() => Promise.reject('connection refused')] });
    const failure = await transport.get('/thing', asSent).catch((error: unknown) => error);
    expect(failure).toBeInstanceOf(QuillmarkNetworkError);
    expect(failure).toMatchObject({
      message: 'Network request failed',
      code: 'NETWORK_ERROR',
      originalError: 'connection refused',
    });
    expect(logger.getLogs()[0]).toMatchObject({ status: 'error', error: { name: 'QuillmarkNetworkError' } });
  });

  it('aborts a request whose head does not arrive in time, and 0 means no time-out', async () => {
    const slowHead = (init: HttpInit) =>
      new Promise<Response>((resolve, reject) => {
        const timer = setTimeout(() => resolve(json(200, { late: true })), 80);
        init.signal?.addEventListener('abort', () => {
          clearTimeout(timer);
          reject(new DOMException('aborted', 'AbortError'));
        });
      });
    const limited = scripted({ 'GET /slow': [slowHead] }, { timeout: 20 });
    await expect(limited.transport.get('/slow', asSent)).rejects.toBeInstanceOf(QuillmarkNetworkError);
    const unlimited = scripted({ 'GET /slow': [slowHead] }, { timeout: 0 });
    await expect(unlimited.transport.get('/slow', asSent)).resolves.toEqual({ late: true });
  });
});

describe('answers that do not have their shape', () => {
  const NODE_ID = '3f0b2c4e-9a1d-4c8e-b7f6-0a1b2c3d4e5f';
  const wireNode = {
    node_id: NODE_ID,
    parent_node_id: null,
    owner_user_id: 'u1',
    label_encrypted: 'aa',
    label_iv: 'bb',
    meta_encrypted: 'cc',
    meta_iv: 'dd',
  };

  it.each<{ name: string; decode: AnswerDecoder<unknown>; body: unknown; names: string }>([
    { name: 'a node answer without its node', decode: nodeOfAnswer, body: { success: true }, names: 'node' },
    {
      name: 'a node answer whose node lacks its id',
      decode: nodeOfAnswer,
      body: { node: { ...wireNode, node_id: undefined } },
      names: '"nodeId" is not a text',
    },
    {
      name: 'a session answer with a number for the user id',
      decode: sessionAnswer,
      body: { session: { user_id: 7, username: 'ada' } },
      names: '"userId" is not a text',
    },
    { name: 'a public key answer without the key', decode: publicKeyAnswer, body: {}, names: '"publicKey"' },
    {
      name: 'a shared-folder answer whose members are not a list',
      decode: sharedAncestorAnswer,
      body: { shared_ancestor: { share_id: 's1', recipients: null } },
      names: '"recipients" is not a list',
    },
    {
      name: 'a tree answer that is a list',
      decode: treeAnswer,
      body: [wireNode],
      names: 'tree answer is not an object',
    },
    {
      name: 'account key data with a number for the salt',
      decode: accountKeyDataAnswer,
      body: { user_id: 'u1', password_salt: 12 },
      names: '"passwordSalt" is not a text',
    },
  ])('refuses $name with the malformed-data error, logged and sent once', async ({ decode, body, names }) => {
    const { transport, keys, logger } = scripted({ 'GET /thing': [json(200, body)] });
    const failure = await transport.get('/thing', decode).catch((error: unknown) => error);
    expect(failure).toBeInstanceOf(DecodeError);
    expect(failure).toMatchObject({ code: MALFORMED_DATA_CODE, message: expect.stringContaining(names) });
    expect(keys()).toEqual(['GET /thing']);
    expect(logger.getLogs()).toMatchObject([{ status: 'error', error: { code: MALFORMED_DATA_CODE } }]);
  });

  it('reads a node answer with fields it does not know, and leaves them out', async () => {
    const { transport } = scripted({
      'GET /thing': [json(200, { success: true, node: { ...wireNode, future_field: { x: 1 } }, trailer: 'x' })],
    });
    const node = await transport.get('/thing', nodeOfAnswer);
    expect(node).toMatchObject({ nodeId: NODE_ID, parentNodeId: null, labelEncrypted: 'aa', contentVersion: 1 });
    expect(node).not.toHaveProperty('futureField');
  });

  it('reads an upload answer with its decoder too', async () => {
    const { transport } = scripted({}, {}, async () => ({ status: 200, body: JSON.stringify({ attachment: null }) }));
    const decode = answer('upload answer', object({ attachment: jsonObject }));
    const failure = await transport
      .upload('/files', decode, {}, { field: 'file', data: new Uint8Array(1), filename: 'a' })
      .catch((error: unknown) => error);
    expect(failure).toMatchObject({
      code: MALFORMED_DATA_CODE,
      message: 'upload answer: "attachment" is not an object',
    });
  });
});

describe('session refresh', () => {
  it.each([
    ['GET', '/nodes/tree', true],
    ['GET', '/users/session', true],
    ['POST', '/users/login', false],
    ['POST', '/users/session/logout', false],
    ['POST', '/users/logout', false],
  ])('%s %s after ACCESS_TOKEN_EXPIRED refreshes: %s', async (method, path, refreshes) => {
    const key = `${method} ${path}`;
    const { transport, keys } = scripted({
      [key]: [expired(), json(200, { done: true })],
      'POST /users/session/refresh': [json(200, { success: true })],
    });
    const call = method === 'GET' ? transport.get(path, asSent) : transport.post(path, asSent, {});
    if (refreshes) {
      await expect(call).resolves.toEqual({ done: true });
      expect(keys()).toEqual([key, 'POST /users/session/refresh', key]);
    } else {
      await expect(call).rejects.toMatchObject({ statusCode: 401, code: 'ACCESS_TOKEN_EXPIRED' });
      expect(keys()).toEqual([key]);
    }
  });

  it('retries only once: a second expired answer reaches the caller without another refresh', async () => {
    const { transport, keys } = scripted({
      'GET /nodes/tree': [expired()],
      'POST /users/session/refresh': [json(200, {})],
    });
    await expect(transport.get('/nodes/tree', asSent)).rejects.toMatchObject({ code: 'ACCESS_TOKEN_EXPIRED' });
    expect(keys()).toEqual(['GET /nodes/tree', 'POST /users/session/refresh', 'GET /nodes/tree']);
  });

  it('shares one refresh among five requests that found the token expired together', async () => {
    let releaseRefresh: () => void = () => undefined;
    const refreshGate = new Promise<void>((resolve) => {
      releaseRefresh = resolve;
    });
    const answers: Record<string, Answer[]> = {
      'POST /users/session/refresh': [
        async () => {
          await refreshGate;
          return json(200, { session_expires_at: '2030-01-01T00:00:00.000Z' });
        },
      ],
    };
    for (let i = 0; i < 5; i += 1) answers[`GET /item/${i}`] = [expired(), json(200, { item: i })];
    const { transport, keys } = scripted(answers);
    const refreshed = vi.fn();
    transport.setOnSessionRefreshed(refreshed);
    const all = Promise.all([0, 1, 2, 3, 4].map((i) => transport.get(`/item/${i}`, asSent)));
    await vi.waitFor(() => expect(keys().filter((key) => key.startsWith('GET')).length).toBe(5));
    releaseRefresh();
    expect(await all).toEqual([0, 1, 2, 3, 4].map((item) => ({ item })));
    expect(keys().filter((key) => key === 'POST /users/session/refresh')).toHaveLength(1);
    expect(refreshed).toHaveBeenCalledExactlyOnceWith('2030-01-01T00:00:00.000Z');
  });

  it('reports a refused refresh and a revoked session as terminal, and passes the 401 on', async () => {
    const { transport } = scripted({
      'GET /nodes/tree': [expired()],
      'GET /users/me': [json(401, { message: 'Session revoked', code: 'SESSION_REVOKED' })],
      'POST /users/session/refresh': [json(401, { code: 'REFRESH_REJECTED' })],
    });
    const terminal = vi.fn();
    transport.setOnTerminalSessionFailure(terminal);
    await expect(transport.get('/nodes/tree', asSent)).rejects.toMatchObject({
      statusCode: 401,
      code: 'ACCESS_TOKEN_EXPIRED',
    });
    await expect(transport.get('/users/me', asSent)).rejects.toMatchObject({
      statusCode: 401,
      code: 'SESSION_REVOKED',
    });
    expect(terminal.mock.calls).toEqual([['REFRESH_REJECTED'], ['SESSION_REVOKED']]);
  });

  it('answers an external failure only for an expired or missing access token', async () => {
    const { transport, keys } = scripted({ 'POST /users/session/refresh': [json(200, {})] });
    await expect(transport.refreshAfterExternalAuthFailure(401, 'ACCESS_TOKEN_MISSING')).resolves.toBe(true);
    await expect(transport.refreshAfterExternalAuthFailure(401, 'SESSION_REVOKED')).resolves.toBe(false);
    await expect(transport.refreshAfterExternalAuthFailure(403, 'ACCESS_TOKEN_EXPIRED')).resolves.toBe(false);
    expect(keys()).toEqual(['POST /users/session/refresh']);
  });
});

describe('maintenance', () => {
  const maintenance = () => json(503, { message: 'Down for maintenance', code: 'MAINTENANCE_MODE' });

  it('turns the monitor on but keeps sending while nobody listens; with a listener requests wait for the probe', async () => {
    const { transport, keys } = scripted({
      'GET /nodes/tree': [maintenance(), maintenance(), json(200, { nodes: [] })],
      'GET /version': [maintenance(), json(200, { version: '1' })],
    });
    await expect(transport.get('/nodes/tree', asSent)).rejects.toMatchObject({
      statusCode: 503,
      code: 'MAINTENANCE_MODE',
    });
    expect(transport.maintenance.getSnapshot()).toBe(true);
    await expect(transport.get('/nodes/tree', asSent)).rejects.toMatchObject({ code: 'MAINTENANCE_MODE' });
    expect(keys()).toEqual(['GET /nodes/tree', 'GET /nodes/tree']);

    const states: boolean[] = [];
    transport.maintenance.subscribe((active) => states.push(active));
    await expect(transport.get('/nodes/tree', asSent)).rejects.toMatchObject({
      message: 'Quillmark is temporarily unavailable. Please try again later.',
      code: 'MAINTENANCE_MODE',
      statusCode: 503,
    });
    expect(keys()).toHaveLength(2);
    const [first, second] = [transport.maintenance.check(), transport.maintenance.check()];
    expect(second).toBe(first);
    await expect(first).resolves.toBe(false);
    await expect(transport.maintenance.check()).resolves.toBe(true);
    expect(states).toEqual([false]);
    await expect(transport.get('/nodes/tree', asSent)).resolves.toEqual({ nodes: [] });
  });
});

describe('downloads', () => {
  it('reports progress against the announced size and returns one blob of all chunks', async () => {
    const body = () =>
      new Response(
        new ReadableStream<Uint8Array>({
          start(controller) {
            controller.enqueue(new Uint8Array(3).fill(1));
            controller.enqueue(new Uint8Array(0));
            controller.enqueue(new Uint8Array(2).fill(2));
            controller.close();
          },
        }),
        { status: 200, headers: { 'x-response-size': '5' } },
      );
    const { transport, sent, logger } = scripted({ 'GET /files/a': [body] });
    const progress: Array<[number, number]> = [];
    const blob = await transport.getBlob('/files/a', undefined, (loaded, total) => progress.push([loaded, total]));
    expect(new Uint8Array(await blob.arrayBuffer())).toEqual(Uint8Array.of(1, 1, 1, 2, 2));
    expect(progress).toEqual([
      [0, 5],
      [3, 5],
      [5, 5],
    ]);
    expect(sent[0]!.init.headers).not.toHaveProperty('Content-Type');
    expect(logger.getLogs()[0]).toMatchObject({ operation: 'api.get.blob./files/a', output: { blobSize: 5 } });
  });

  // The reader sizes its buffer from the announcement; a service that misstates the size still gets its own bytes.
  it.each([
    { name: 'as announced', announced: '300001', pieces: [100_000, 200_000, 1] },
    { name: 'longer than announced', announced: '10', pieces: [7, 70_000, 3] },
    { name: 'shorter than announced', announced: '1000000', pieces: [65_537, 2] },
    { name: 'without an announcement, growing twice', announced: null, pieces: [65_536, 65_536, 65_537] },
  ])('gives the body byte for byte when it arrives $name', async ({ announced, pieces }) => {
    const parts = pieces.map((length, index) => Uint8Array.from({ length }, (_, at) => (at * 31 + index) % 251));
    const body = () => streamed(parts, announced === null ? {} : { 'content-length': announced });
    const { transport } = scripted({ 'GET /files/c': [body] });
    const expected = new Uint8Array(pieces.reduce((sum, length) => sum + length, 0));
    parts.reduce((offset, part) => (expected.set(part, offset), offset + part.length), 0);
    const progress: number[] = [];
    const bytes = await transport.getBytes('/files/c', undefined, (loaded) => progress.push(loaded));
    expect(bytes.length).toBe(expected.length);
    expect(Buffer.compare(Buffer.from(bytes), Buffer.from(expected))).toBe(0);
    expect(progress.at(-1)).toBe(expected.length);
    const quiet = await transport.getBytes('/files/c');
    expect(Buffer.compare(Buffer.from(quiet), Buffer.from(expected))).toBe(0);
  });

  it('fails with a network error when the body breaks off, and logs no success', async () => {
    const broken = () =>
      new Response(
        new ReadableStream<Uint8Array>({
          pull(controller) {
            controller.enqueue(new Uint8Array(1000));
            controller.error(new Error('connection reset'));
          },
        }),
        { status: 200, headers: { 'content-length': '5000' } },
      );
    const { transport, logger } = scripted({ 'GET /files/d': [broken] });
    await expect(transport.getBytes('/files/d')).rejects.toBeInstanceOf(QuillmarkNetworkError);
    expect(logger.getLogs()[0]).toMatchObject({ operation: 'api.get.bytes./files/d', status: 'error' });
  });

  it('hands the body over piece by piece as it arrives, and stops reading it when the taker fails', async () => {
    const parts = [Uint8Array.of(1, 2, 3), new Uint8Array(0), Uint8Array.of(4), Uint8Array.of(5, 6)];
    let cancelled = 0;
    const body = () => streamed(parts, { 'content-length': '6' }, () => void (cancelled += 1));
    const { transport, logger } = scripted({ 'GET /files/p': [body, body] });
    const taken: number[][] = [];
    const progress: Array<[number, number]> = [];
    const length = await transport.getPieces(
      '/files/p',
      (piece) => void taken.push([...piece]),
      (loaded, total) => progress.push([loaded, total]),
    );
    expect({ length, taken, progress }).toEqual({
      length: 6,
      taken: [[1, 2, 3], [4], [5, 6]],
      progress: [
        [0, 6],
        [3, 6],
        [4, 6],
        [6, 6],
      ],
    });

    const refusal = new QuillmarkAPIError('chunk 0 does not open', 'openChunked', 500);
    await expect(transport.getPieces('/files/p', () => Promise.reject(refusal))).rejects.toBe(refusal);
    expect(cancelled).toBe(1);
    expect(logger.getLogs().map((log) => log.status)).toEqual(['success', 'error']);
  });

  it("turns the caller's cancellation into an abort error, also in the middle of the body", async () => {
    const endless = (init: HttpInit) =>
      new Response(
        new ReadableStream<Uint8Array>({
          start(controller) {
            controller.enqueue(Uint8Array.of(1));
            init.signal?.addEventListener('abort', () => controller.error(new Error('torn down')));
          },
        }),
      );
    const { transport, logger } = scripted({ 'GET /files/b': [endless] });
    const controller = new AbortController();
    const download = transport.getBlob('/files/b', undefined, () => controller.abort(), { signal: controller.signal });
    await expect(download).rejects.toMatchObject({ name: 'QuillmarkAbortError', code: 'ABORTED' });
    expect(logger.getLogs()[0]?.error).toEqual({ name: 'QuillmarkAbortError', message: 'cancelled', code: 'ABORTED' });
    await expect(
      transport.getBlob('/files/b', undefined, undefined, { signal: controller.signal }),
    ).rejects.toMatchObject({
      name: 'QuillmarkAbortError',
    });
  });
});

describe('server configuration', () => {
  it.each<[string, Response, string]>([
    [
      'a missing document',
      json(404, { message: 'Not found', code: 'NOT_FOUND' }),
      'CONFIG_NOT_FOUND: Server configuration does not exist',
    ],
    [
      'an HTML page',
      new Response('<!doctype html><p>hi</p>', { status: 200 }),
      'Invalid response from /config endpoint: missing data field',
    ],
    [
      'a refusal in the body',
      json(200, { success: false, error: 'disabled' }),
      'Failed to fetch server config: Server returned error: disabled',
    ],
    [
      'a server failure',
      json(500, {}),
      'Failed to fetch server config: A server error occurred. Please try again later.',
    ],
  ])('reports %s with its fixed text', async (_, answer, message) => {
    const { transport } = scripted({ 'GET /config': [answer] });
    await expect(fetchServerConfig(transport)).rejects.toThrow(new Error(message));
  });

  it('takes the document from data or from the answer itself', async () => {
    const { transport } = scripted({
      'GET /config': [json(200, { success: true, data: { argon2_memory: 4096 } }), json(200, { argon2_memory: 8192 })],
    });
    await expect(fetchServerConfig(transport)).resolves.toEqual({ argon2Memory: 4096 });
    await expect(fetchServerConfig(transport)).resolves.toEqual({ argon2Memory: 8192 });
  });

  // An offline start must not leave the built-in key parameters in place for good: the next wait for the
  // configuration asks again. What the service itself refused stays refused.
  const offline: Answer = () => {
    throw new TypeError('Failed to fetch');
  };
  it.each<[string, Answer, boolean]>([
    ['no connection', offline, true],
    ['a server failure', json(503, { message: 'Unavailable' }), true],
    ['a missing document', json(404, { message: 'Not found', code: 'NOT_FOUND' }), false],
    ['a refusal in the body', json(200, { success: false, error: 'disabled' }), false],
  ])('after %s, loads again on the next wait: %s', async (_, first, again) => {
    const { transport, keys } = scripted({ 'GET /config': [first, json(200, { argon2_memory: 4096 })] });
    const loaded: unknown[] = [];
    const failed: string[] = [];
    const loader = new ServerConfigLoader(
      transport,
      (config) => loaded.push(config),
      (error) => failed.push(error.message),
    );
    await loader.initialize();
    expect(failed).toHaveLength(1);
    expect(loader.isInitialized()).toBe(!again);
    await Promise.all([loader.ensure(), loader.ensure()]);
    expect(keys()).toEqual(again ? ['GET /config', 'GET /config'] : ['GET /config']);
    expect(loaded).toEqual(again ? [{ argon2Memory: 4096 }] : []);
    expect(loader.isInitialized()).toBe(true);
  });
});
