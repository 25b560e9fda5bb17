// Signing in with a provider account: the host opens the provider's pages in a window of its own and hands back
// the one-time completion code of the service's last redirect; this side starts the flow with the service, waits
// at most ten minutes for the code, and exchanges it. Cancelling (the page's Cancel, Escape, the time-out) always
// reaches the host, so its window never outlives the wait.

import {
  type BrowserAuthExchange,
  type BrowserAuthStart,
  type BrowserProvider,
  isJsonObject,
  type OAuthApi,
} from '../client';
import type { Bridge } from '../shell';

export const SIGN_IN_TIMEOUT_MS = 600_000;
export const SIGN_IN_TIMED_OUT = 'Sign-in timed out. Please try again.';
export const SIGN_IN_FAILED = 'Could not complete sign-in. Please try again.';
const HOST_CANCELLED = 'cancelled';

export class OAuthCancelledError extends Error {
  readonly code = 'OAUTH_CANCELLED';

  constructor() {
    super('Sign-in cancelled');
    this.name = 'OAuthCancelledError';
  }
}

/** Whether a failure is a cancelled web sign-in, whatever made it. */
export function isOAuthCancelled(error: unknown): boolean {
  return isJsonObject(error) && error['code'] === 'OAUTH_CANCELLED';
}

/** The host's two sign-in commands. */
export interface NativeSignInHost {
  oauthOpen(url: string): Promise<unknown>;
  oauthCancel(): Promise<unknown>;
}

/** Opens the start URL and resolves with the completion code; the other arguments serve other openers. */
export type BrowserOpener = (
  url: string,
  signal: AbortSignal,
  callbackOrigin: string | undefined,
  flowId: string,
) => Promise<string>;

/** The host's sign-in window as an opener: an abort closes it. */
export async function openNativeSignIn(host: NativeSignInHost, url: string, signal: AbortSignal): Promise<string> {
  if (signal.aborted) throw new OAuthCancelledError();
  const onAbort = () => {
    host.oauthCancel().catch(() => undefined);
  };
  signal.addEventListener('abort', onAbort);
  try {
    const code = await host.oauthOpen(url);
    if (typeof code !== 'string') throw new Error(SIGN_IN_FAILED);
    return code;
  } catch (error: unknown) {
    if (signal.aborted || error === HOST_CANCELLED) throw new OAuthCancelledError();
    throw new Error(typeof error === 'string' ? error : SIGN_IN_FAILED);
  } finally {
    signal.removeEventListener('abort', onAbort);
  }
}

export function nativeOpener(host: NativeSignInHost): BrowserOpener {
  return (url, signal) => openNativeSignIn(host, url, signal);
}

export interface BrowserSignInOptions {
  readonly client: { readonly oauth: Pick<OAuthApi, 'startBrowserAuth' | 'exchangeBrowserAuth'> };
  readonly provider: BrowserProvider;
  readonly opener: BrowserOpener;
  readonly native: boolean;
  /** Connecting a provider to the signed-in account from the settings, rather than signing in. */
  readonly link: boolean;
  readonly signal: AbortSignal;
}

export async function runBrowserSignIn(options: BrowserSignInOptions): Promise<BrowserAuthExchange> {
  const { client, provider, opener, native, link, signal } = options;
  const start: BrowserAuthStart = await client.oauth.startBrowserAuth(provider, native, link);
  if (signal.aborted) throw new OAuthCancelledError();

  const inner = new AbortController();
  const forward = () => inner.abort();
  signal.addEventListener('abort', forward);
  let timedOut = false;
  const timer = setTimeout(() => {
    timedOut = true;
    inner.abort();
  }, SIGN_IN_TIMEOUT_MS);
  try {
    const code = await opener(start.url, inner.signal, start.callbackOrigin, start.flowId);
    if (signal.aborted) throw new OAuthCancelledError();
    if (timedOut) throw new Error(SIGN_IN_TIMED_OUT);
    const exchanged = await client.oauth.exchangeBrowserAuth(start, code);
    if (signal.aborted) throw new OAuthCancelledError();
    return exchanged;
  } catch (error: unknown) {
    if (signal.aborted) throw new OAuthCancelledError();
    if (timedOut) throw new Error(SIGN_IN_TIMED_OUT);
    throw error;
  } finally {
    clearTimeout(timer);
    signal.removeEventListener('abort', forward);
    inner.abort();
  }
}

/** The host's sign-in commands over the command bridge. */
export function bridgeSignInHost(bridge: Pick<Bridge, 'invokeNative'>): NativeSignInHost {
  return {
    oauthOpen: (url) => bridge.invokeNative('oauth_open', { url }),
    oauthCancel: () => bridge.invokeNative('oauth_cancel'),
  };
}
