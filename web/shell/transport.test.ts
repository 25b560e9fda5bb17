import { afterEach, describe, expect, it, vi } from 'vitest';

import { fetchTransport, MEMORY_BODY_HEADER } from './transport';

const request = { path: '/__ipc/plugin%3Ahttp%7Cfetch_read_body', body: '{"rid":1}', headers: { 'X-Tag': 't' } };

// The host's reply: status, headers and the body in the reply itself (empty when the body went as memory).
function reply(body: Uint8Array<ArrayBuffer>, headers: Record<string, string>): Response {
  return new Response(body, { status: 200, headers: { 'Content-Type': 'application/octet-stream', ...headers } });
}

// What the web process extension puts on the page: the bodies it holds, each taken once.
function extensionHolding(bodies: Record<string, ArrayBuffer>): { take: (token: string) => ArrayBuffer | null } {
  return {
    take: (token) => {
      const body = bodies[token] ?? null;
      delete bodies[token];
      return body;
    },
  };
}

function sentHeaders(fetchMock: ReturnType<typeof vi.fn>): Record<string, string> {
  const init = fetchMock.mock.calls[0]?.[1] as RequestInit | undefined;
  return (init?.headers ?? {}) as Record<string, string>;
}

afterEach(() => {
  vi.unstubAllGlobals();
});

describe('fetchTransport', () => {
  const inReply = new Uint8Array([1, 2, 3]);
  const asMemory = new Uint8Array([9, 8, 7, 6]);

  interface Case {
    readonly name: string;
    readonly extension: unknown;
    readonly replyHeaders: Record<string, string>;
    readonly asks: boolean;
    readonly body: Uint8Array;
  }
  it.each<Case>([
    {
      name: 'without the extension it never asks for memory and reads the reply',
      extension: undefined,
      replyHeaders: {},
      asks: false,
      body: inReply,
    },
    {
      name: 'a page whose extension is not an object of ours reads the reply',
      extension: { take: 'not a function' },
      replyHeaders: {},
      asks: false,
      body: inReply,
    },
    {
      name: 'with the extension it asks, and a small body still comes in the reply',
      extension: 'holding',
      replyHeaders: {},
      asks: true,
      body: inReply,
    },
    {
      name: 'with the extension a large body is taken by its token',
      extension: 'holding',
      replyHeaders: { [MEMORY_BODY_HEADER]: 'token-1' },
      asks: true,
      body: asMemory,
    },
  ])('$name', async ({ extension, replyHeaders, asks, body }) => {
    const fetchMock = vi.fn().mockResolvedValue(reply(inReply, replyHeaders));
    vi.stubGlobal('fetch', fetchMock);
    vi.stubGlobal(
      '__quillmarkReplies',
      extension === 'holding' ? extensionHolding({ 'token-1': asMemory.slice().buffer }) : extension,
    );

    const answer = await fetchTransport(request);

    expect(answer.status).toBe(200);
    expect(answer.contentType).toBe('application/octet-stream');
    expect([...answer.body]).toEqual([...body]);
    expect(sentHeaders(fetchMock)['X-Tag']).toBe('t');
    expect(sentHeaders(fetchMock)[MEMORY_BODY_HEADER]).toBe(asks ? 'memory' : undefined);
  });

  it('fails clearly when the token names no body the extension holds', async () => {
    vi.stubGlobal('fetch', vi.fn().mockResolvedValue(reply(new Uint8Array(), { [MEMORY_BODY_HEADER]: 'unknown' })));
    vi.stubGlobal('__quillmarkReplies', extensionHolding({}));

    await expect(fetchTransport(request)).rejects.toThrow('never reached the page');
  });
});
