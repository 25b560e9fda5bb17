import { describe, expect, it, vi } from 'vitest';

import type { Bridge, NativeEvent } from './bridge';
import { noteLinkUrl, onDeepLink } from './deep-links';

const ID = '0f8fad5b-d9cb-469f-a165-70867728950e';

function fakeHost(pending: unknown) {
  let slot = pending;
  let handler: ((event: NativeEvent) => void) | null = null;
  const bridge = {
    invokeNative: vi.fn(async () => {
      const value = slot;
      slot = null;
      return value;
    }),
    listenNative: vi.fn(async (_event: string, listener: (event: NativeEvent) => void) => {
      handler = listener;
      return () => (handler = null);
    }),
  };
  const arrive = (link: unknown) => {
    slot = link;
    handler?.({ event: 'deep-link', id: 1, payload: link });
  };
  return {
    bridge: bridge as unknown as Pick<Bridge, 'invokeNative' | 'listenNative'>,
    arrive,
    listening: () => handler !== null,
  };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('onDeepLink', () => {
  it('a link pending before subscribing arrives once, even when an event announces it again', async () => {
    const host = fakeHost({ kind: 'note', id: ID });
    const seen: unknown[] = [];
    onDeepLink(host.bridge, (link) => seen.push(link));
    await settle();
    host.arrive(null); // an event whose link was already taken
    await settle();
    expect(seen).toEqual([{ kind: 'note', id: ID }]);
  });

  it('delivers later links and nothing after unsubscribing', async () => {
    const host = fakeHost(null);
    const seen: unknown[] = [];
    const stop = onDeepLink(host.bridge, (link) => seen.push(link));
    await settle();
    host.arrive({ kind: 'note', id: ID });
    await settle();
    stop();
    expect(host.listening()).toBe(false);
    host.arrive({ kind: 'note', id: ID });
    await settle();
    expect(seen).toHaveLength(1);
  });

  it('builds note links', () => {
    expect(noteLinkUrl(ID)).toBe(`quillmark://note/${ID}`);
  });
});
