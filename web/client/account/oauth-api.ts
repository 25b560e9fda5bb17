// The requests of the browser sign-in hand-off. The sign-in page runs in the system browser; this side proves
// that the completion code it gets back belongs to the flow it started, with a one-time verifier whose hash
// (the challenge) went out with the start, so a code intercepted on its way back is of no use alone.

import { sha256 } from '@noble/hashes/sha2.js';
import { bytesToHex, utf8 } from '../transport/bytes';
import { isJsonObject, objectAt, optionalText, textAt, type JsonObject } from '../transport/decode';
import { QuillmarkAuthError } from '../transport/errors';
import type { ApiTransport } from '../transport/transport';

export type BrowserProvider = 'google' | 'apple';

export interface BrowserSignInStatus {
  readonly google: boolean;
  readonly apple: boolean;
}

export interface BrowserAuthStart {
  readonly url: string;
  readonly flowId: string;
  readonly callbackOrigin?: string;
  /** Kept by the caller until the exchange; never sent before it. */
  readonly verifier: string;
  readonly [other: string]: unknown;
}

export interface BrowserAuthExchange {
  readonly oauthToken?: string;
  readonly userExists?: boolean;
  readonly emailExists?: boolean;
  readonly googleProfile?: { readonly email?: string };
  readonly [other: string]: unknown;
}

export interface OAuthApiDependencies {
  readonly transport: ApiTransport;
  readonly randomBytes: (length: number) => Uint8Array;
  /** Forgets a web sign-in that was started but not finished. */
  readonly dropPendingWebSignIn?: () => void;
}

const VERIFIER_HALF_BYTES = 16;

export function challengeOf(verifier: string): string {
  return bytesToHex(sha256(utf8(verifier)));
}

export class OAuthApi {
  private readonly m_deps: OAuthApiDependencies;

  constructor(deps: OAuthApiDependencies) {
    this.m_deps = deps;
  }

  async getBrowserStatus(): Promise<BrowserSignInStatus> {
    const answer = objectAt(await this.m_deps.transport.get<unknown>('/oauth/browser/status'), 'status answer');
    return { google: answer['google'] === true, apple: answer['apple'] === true };
  }

  async getLoginMethods(): Promise<JsonObject> {
    return objectAt(await this.m_deps.transport.get<unknown>('/oauth/methods'), 'login methods answer');
  }

  async startBrowserAuth(provider: BrowserProvider, native: boolean, link = false): Promise<BrowserAuthStart> {
    this.m_deps.dropPendingWebSignIn?.();
    const half = () => bytesToHex(this.m_deps.randomBytes(VERIFIER_HALF_BYTES));
    const verifier = half() + half();
    const answer = objectAt(
      await this.m_deps.transport.post<unknown>('/oauth/browser/start', {
        provider,
        challenge: challengeOf(verifier),
        native,
        link,
      }),
      'browser sign-in start answer',
    );
    const callbackOrigin = optionalText(answer, 'callbackOrigin');
    return {
      ...answer,
      url: textAt(answer, 'url', 'browser sign-in start answer'),
      flowId: textAt(answer, 'flowId', 'browser sign-in start answer'),
      ...(callbackOrigin !== undefined ? { callbackOrigin } : {}),
      verifier,
    };
  }

  async exchangeBrowserAuth(start: Pick<BrowserAuthStart, 'flowId' | 'verifier'>, completionCode: string) {
    const answer = await this.m_deps.transport.post<unknown>('/oauth/browser/exchange', {
      flowId: start.flowId,
      verifier: start.verifier,
      completionCode,
    });
    return objectAt(answer, 'browser sign-in exchange answer') as BrowserAuthExchange;
  }

  async getGoogleStatus(): Promise<{ configured: boolean; redirectUri: string | undefined }> {
    const answer = objectAt(await this.m_deps.transport.get<unknown>('/oauth/google/status'), 'status answer');
    return { configured: answer['configured'] === true, redirectUri: optionalText(answer, 'redirectUri') };
  }

  async startGoogleAuth(): Promise<string> {
    const answer = await this.m_deps.transport.get<unknown>('/oauth/google/url');
    const url = isJsonObject(answer) && answer['success'] === true ? optionalText(answer, 'url') : undefined;
    if (url === undefined) {
      throw new QuillmarkAuthError('Failed to get Google OAuth URL', 'oauth', { code: 'OAUTH_URL_FAILED' });
    }
    return url;
  }

  async handleGoogleCallback(code: string, state: string): Promise<JsonObject> {
    const answer = await this.m_deps.transport.post<unknown>('/oauth/google/callback', { code, state });
    return objectAt(answer, 'Google callback answer');
  }
}
