import { afterEach, describe, expect, it, vi } from 'vitest';
import type { BrowserAuthStart } from '../client';
import {
  OAuthCancelledError,
  SIGN_IN_TIMED_OUT,
  isOAuthCancelled,
  openNativeSignIn,
  runBrowserSignIn,
  type NativeSignInHost,
} from './browser-sign-in';

/** The host's commands; `oauth_open` waits until the test settles it. */
function fakeHost() {
  let settle: { resolve: (value: unknown) => void; reject: (reason: unknown) => void } | null = null;
  const host = {
    cancels: 0,
    opened: [] as string[],
    oauthOpen: (url: string) =>
      new Promise<unknown>((resolve, reject) => {
        host.opened.push(url);
        settle = { resolve, reject };
      }),
    oauthCancel: () => {
      host.cancels += 1;
      // Like the host: cancelling ends the open call with "cancelled".
      settle?.reject('cancelled');
      return Promise.resolve(null);
    },
    resolve: (value: unknown) => settle?.resolve(value),
    reject: (reason: unknown) => settle?.reject(reason),
  } satisfies NativeSignInHost & Record<string, unknown>;
  return host;
}

const START: BrowserAuthStart = { url: 'https://accounts.google.com/x', flowId: 'f-1', verifier: 'v' };

function fakeClient() {
  return {
    oauth: {
      startBrowserAuth: vi.fn(() => Promise.resolve(START)),
      exchangeBrowserAuth: vi.fn((_start: unknown, code: string) =>
        Promise.resolve({ oauthToken: `token-for-${code}`, userExists: true }),
      ),
    },
  };
}

afterEach(() => {
  vi.useRealTimers();
});

describe('openNativeSignIn', () => {
  it('maps the host rejections: "cancelled" and an abort are cancellations, other texts pass as messages', async () => {
    const cases: Array<[unknown, (error: unknown) => void]> = [
      ['cancelled', (error) => expect(error).toBeInstanceOf(OAuthCancelledError)],
      ['Sign-in already in progress', (error) => expect((error as Error).message).toBe('Sign-in already in progress')],
      [
        { odd: true },
        (error) => expect((error as Error).message).toBe('Could not complete sign-in. Please try again.'),
      ],
    ];
    for (const [rejection, check] of cases) {
      const host = fakeHost();
      const waiting = openNativeSignIn(host, 'https://appleid.apple.com/a', new AbortController().signal);
      host.reject(rejection);
      check(await waiting.catch((error: unknown) => error));
    }
  });

  it('an abort cancels the host window; an already aborted signal never opens one', async () => {
    const host = fakeHost();
    const controller = new AbortController();
    const waiting = openNativeSignIn(host, 'https://appleid.apple.com/a', controller.signal);
    controller.abort();
    const error = await waiting.catch((e: unknown) => e);
    expect(isOAuthCancelled(error)).toBe(true);
    expect(error).toMatchObject({ name: 'OAuthCancelledError', message: 'Sign-in cancelled', code: 'OAUTH_CANCELLED' });
    expect(host.cancels).toBe(1);

    await expect(openNativeSignIn(host, 'https://x', controller.signal)).rejects.toBeInstanceOf(OAuthCancelledError);
    expect(host.opened).toHaveLength(1);
  });
});

describe('runBrowserSignIn', () => {
  it('exchanges the code the opener returns', async () => {
    const client = fakeClient();
    const host = fakeHost();
    const running = runBrowserSignIn({
      client,
      provider: 'google',
      opener: (url, signal) => openNativeSignIn(host, url, signal),
      native: true,
      link: false,
      signal: new AbortController().signal,
    });
    await vi.waitFor(() => expect(host.opened).toEqual([START.url]));
    host.resolve('c0de');
    await expect(running).resolves.toMatchObject({ oauthToken: 'token-for-c0de' });
    expect(client.oauth.startBrowserAuth).toHaveBeenCalledWith('google', true, false);
    expect(client.oauth.exchangeBrowserAuth).toHaveBeenCalledWith(START, 'c0de');
  });

  it('after ten minutes cancels the host window and reports the time-out', async () => {
    vi.useFakeTimers();
    const client = fakeClient();
    const host = fakeHost();
    const running = runBrowserSignIn({
      client,
      provider: 'apple',
      opener: (url, signal) => openNativeSignIn(host, url, signal),
      native: true,
      link: false,
      signal: new AbortController().signal,
    }).catch((error: unknown) => error);
    await vi.advanceTimersByTimeAsync(599_999);
    expect(host.cancels).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    const error = await running;
    expect((error as Error).message).toBe(SIGN_IN_TIMED_OUT);
    expect(isOAuthCancelled(error)).toBe(false);
    expect(host.cancels).toBe(1);
    expect(client.oauth.exchangeBrowserAuth).not.toHaveBeenCalled();
  });

  it("the caller's abort gives the cancellation, also when it comes during the exchange", async () => {
    const client = fakeClient();
    const host = fakeHost();
    const controller = new AbortController();
    const options = {
      client,
      provider: 'google' as const,
      opener: (url: string, signal: AbortSignal) => openNativeSignIn(host, url, signal),
      native: true,
      link: false,
      signal: controller.signal,
    };
    const running = runBrowserSignIn(options);
    await vi.waitFor(() => expect(host.opened).toHaveLength(1));
    controller.abort();
    await expect(running).rejects.toBeInstanceOf(OAuthCancelledError);
    expect(host.cancels).toBe(1);

    const second = new AbortController();
    client.oauth.exchangeBrowserAuth.mockImplementationOnce(() => {
      second.abort();
      return Promise.resolve({ oauthToken: 't', userExists: true });
    });
    const again = runBrowserSignIn({ ...options, signal: second.signal });
    await vi.waitFor(() => expect(host.opened).toHaveLength(2));
    host.resolve('c0de');
    await expect(again).rejects.toBeInstanceOf(OAuthCancelledError);
  });
});
