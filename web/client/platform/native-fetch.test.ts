// @vitest-environment node
// The fetch adapter against an emulation of the host's bridge commands, which in turn answers from a local
// fetch function the test controls (when the head arrives, what the body holds, whether it ever ends).

import { describe, expect, it } from 'vitest';
import { createBridgeEmulator } from '../testing';
import { createNativeFetch, REQUEST_CANCELLED, type NativeFetchInit } from './native-fetch';

interface Seen {
  url: string;
  init: RequestInit | undefined;
}

function answering(respond: (seen: Seen) => Promise<Response> | Response) {
  const seen: Seen[] = [];
  const bridge = createBridgeEmulator(async (input, init) => {
    const entry = { url: String(input), init };
    seen.push(entry);
    return respond(entry);
  });
  return { bridge, seen, nativeFetch: createNativeFetch(bridge.invoke) };
}

/** A body that sends one chunk and then waits for the test. */
function stalledBody(first: string): ReadableStream<Uint8Array> {
  return new ReadableStream({
    start(controller) {
      controller.enqueue(new TextEncoder().encode(first));
    },
  });
}

function commandsOf(bridge: ReturnType<typeof createBridgeEmulator>): string[] {
  return bridge.calls.map((call) => call.command.replace('plugin:http|', ''));
}

function untilAborted(signal: AbortSignal | null | undefined): Promise<never> {
  return new Promise((_, reject) => signal?.addEventListener('abort', () => reject(new Error('aborted'))));
}

describe('nativeFetch', () => {
  it('reads a streamed body through the bridge and gives the final URL and headers', async () => {
    const { bridge, nativeFetch } = answering(() => {
      const response = new Response('{"ok":true}', { status: 200, headers: { 'X-Answer': 'yes' } });
      Object.defineProperty(response, 'url', { value: 'https://127.0.0.1/api/after-redirect' });
      return response;
    });
    const response = await nativeFetch('https://127.0.0.1/api/start');
    expect(response.url).toBe('https://127.0.0.1/api/after-redirect');
    expect(response.headers.get('x-answer')).toBe('yes');
    const clone = response.clone();
    expect(clone.url).toBe(response.url);
    expect([...clone.headers]).toEqual([...response.headers]);
    expect(await response.json()).toEqual({ ok: true });
    expect(await clone.text()).toBe('{"ok":true}');
    expect(bridge.openIds()).toEqual([]);
  });

  it('refuses at once when the signal is already aborted, without any native call', async () => {
    const { bridge, nativeFetch } = answering(() => new Response('x'));
    const controller = new AbortController();
    controller.abort();
    await expect(nativeFetch('https://127.0.0.1/api/x', { signal: controller.signal })).rejects.toThrow(
      REQUEST_CANCELLED,
    );
    expect(bridge.calls).toEqual([]);
  });

  it("rejects with the bridge's own text when the abort comes while the head is awaited", async () => {
    const { bridge, nativeFetch } = answering(({ init }) => untilAborted(init?.signal));
    const controller = new AbortController();
    const pending = nativeFetch('https://127.0.0.1/api/slow', { signal: controller.signal });
    await new Promise((resolve) => setTimeout(resolve, 20));
    controller.abort();
    await expect(pending).rejects.toBe('Request canceled');
    expect(commandsOf(bridge)).toEqual(['fetch', 'fetch_send', 'fetch_cancel']);
  });

  it('errors the body with the text "Request cancelled" and closes the native body on an abort while reading', async () => {
    const { bridge, nativeFetch } = answering(() => new Response(stalledBody('first chunk')));
    const controller = new AbortController();
    const response = await nativeFetch('https://127.0.0.1/api/stream', { signal: controller.signal });
    const reader = response.body!.getReader();
    expect(new TextDecoder().decode((await reader.read()).value)).toBe('first chunk');
    const next = reader.read();
    controller.abort();
    await expect(next).rejects.toBe(REQUEST_CANCELLED);
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(commandsOf(bridge)).toContain('fetch_cancel_body');
    expect(bridge.openIds()).toEqual([]);
  });

  it('keeps a header the standard Headers cannot hold as its bytes, or leaves it out, and reads the body', async () => {
    const { bridge } = answering(() => new Response('body', { status: 200, headers: { 'X-Plain': 'yes' } }));
    // The host decodes header bytes as UTF-8, so a value can hold characters a standard header cannot.
    const invoke: typeof bridge.invoke = async (command, args) => {
      const answer = await bridge.invoke(command, args);
      if (command !== 'plugin:http|fetch_send') return answer;
      const head = answer as { headers: Array<[string, string]>; statusText: string };
      head.headers.push(['X-Name', 'Grüße €'], ['X-Broken', 'a\r\nSet-Cookie: x=1'], ['Bad Name', 'v']);
      head.statusText = 'Fine €';
      return head;
    };
    const response = await createNativeFetch(invoke)('https://127.0.0.1/api/odd');
    expect(response.headers.get('x-plain')).toBe('yes');
    expect(response.headers.get('x-name')).toBe(String.fromCharCode(...new TextEncoder().encode('Grüße €')));
    expect(response.headers.has('x-broken')).toBe(false);
    expect(response.statusText).toBe(String.fromCharCode(...new TextEncoder().encode('Fine €')));
    await expect(response.text()).resolves.toBe('body');
    expect(bridge.openIds()).toEqual([]);
  });

  it.each([204, 304])('gives a null body for %i and never reads or closes the native body', async (status) => {
    const { bridge, nativeFetch } = answering(() => new Response(null, { status }));
    const response = await nativeFetch('https://127.0.0.1/api/empty');
    expect(response.status).toBe(status);
    expect(response.body).toBeNull();
    expect(commandsOf(bridge)).toEqual(['fetch', 'fetch_send']);
  });

  it('sends no body for an empty one, and a body as raw bytes beside a record without data', async () => {
    const { bridge, nativeFetch } = answering(() => new Response('ok'));
    await nativeFetch('https://127.0.0.1/api/a', { method: 'POST', body: '' });
    await nativeFetch('https://127.0.0.1/api/b', { method: 'POST', body: 'hello' });
    await nativeFetch('https://127.0.0.1/api/c', {
      method: 'POST',
      body: 'hi',
      headers: { 'Content-Type': 'application/json' },
    });
    const fetches = bridge.calls.filter((call) => call.command === 'plugin:http|fetch');
    const configs = fetches.map(
      (call) => call.args['clientConfig'] as { data: number[] | null; headers: Array<[string, string]> },
    );
    expect(configs.map((config) => config.data)).toEqual([null, null, null]);
    expect(fetches[0]?.body).toBeUndefined();
    expect(fetches[1]?.body).toEqual(new TextEncoder().encode('hello'));
    expect(configs[1]?.headers).toContainEqual(['content-type', 'text/plain;charset=UTF-8']);
    expect(configs[2]?.headers).toEqual([['content-type', 'application/json']]);
  });

  it("moves the bridge-only settings into the request record and out of the caller's init", async () => {
    const { bridge, nativeFetch } = answering(() => new Response('ok'));
    const init: NativeFetchInit = { method: 'GET', maxRedirections: 0, connectTimeout: 5000 };
    await nativeFetch('https://127.0.0.1/api/x', init);
    expect(init).toEqual({ method: 'GET' });
    expect(bridge.calls[0]?.args['clientConfig']).toMatchObject({
      method: 'GET',
      maxRedirections: 0,
      connectTimeout: 5000,
    });
    expect(bridge.calls[0]?.args['clientConfig']).not.toHaveProperty('proxy');
  });

  it('hands a refusal of the bridge through unchanged', async () => {
    const { nativeFetch } = answering(() => {
      throw new Error('url not allowed on the configured scope: https://elsewhere/');
    });
    await expect(nativeFetch('https://elsewhere/')).rejects.toBe(
      'url not allowed on the configured scope: https://elsewhere/',
    );
  });
});
