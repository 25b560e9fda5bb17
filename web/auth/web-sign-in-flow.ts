// The web sign-in flow behind the sign-in screen's provider buttons, as a store: the user chooses a provider and
// signs in in the host's window; the service then says whether that identity already has an account (unlock it
// with the passphrase), whether its e-mail belongs to a password account (sign in with the password instead), or
// neither (create an account). The provider's sign-in token stays in the controller, never in the snapshot.

import type { BrowserAuthExchange, BrowserProvider, OAuthApi, OAuthRegisterOptions } from '../client';
import { createStore, type Store } from '../state';
import { isOAuthCancelled, runBrowserSignIn, type BrowserOpener } from './browser-sign-in';

export type WebSignInStage = 'choose' | 'decide' | 'unlock' | 'create';

export interface WebSignInState {
  readonly stage: WebSignInStage;
  readonly busy: boolean;
  /** A provider window is open; cancelling closes it. */
  readonly canCancel: boolean;
  readonly error: string | null;
  /** The provider chosen, and what it told about the identity. */
  readonly provider: BrowserProvider | null;
  readonly email: string | null;
  readonly emailExists: boolean;
  /** The providers the service offers, Apple first. */
  readonly providers: readonly BrowserProvider[];
}

export type WebSignInEvent =
  | { readonly type: 'providers'; readonly google: boolean; readonly apple: boolean }
  | { readonly type: 'started'; readonly provider: BrowserProvider }
  | {
      readonly type: 'exchanged';
      readonly userExists: boolean;
      readonly emailExists: boolean;
      readonly email: string | null;
      readonly preferCreate: boolean;
    }
  | { readonly type: 'working' }
  | { readonly type: 'failed'; readonly message: string }
  | { readonly type: 'cancelled' }
  | { readonly type: 'create' }
  | { readonly type: 'back' };

export const initialWebSignInState: WebSignInState = {
  stage: 'choose',
  busy: false,
  canCancel: false,
  error: null,
  provider: null,
  email: null,
  emailExists: false,
  providers: [],
};

function stageAfterExchange(userExists: boolean, emailExists: boolean, preferCreate: boolean): WebSignInStage {
  if (userExists) return 'unlock';
  if (preferCreate && !emailExists) return 'create';
  return 'decide';
}

export function reduceWebSignIn(state: WebSignInState, event: WebSignInEvent): WebSignInState {
  switch (event.type) {
    case 'providers': {
      const providers: BrowserProvider[] = [];
      if (event.apple) providers.push('apple');
      if (event.google) providers.push('google');
      return { ...state, providers };
    }
    case 'started':
      return {
        ...initialWebSignInState,
        providers: state.providers,
        provider: event.provider,
        busy: true,
        canCancel: true,
      };
    case 'exchanged':
      return {
        ...state,
        stage: stageAfterExchange(event.userExists, event.emailExists, event.preferCreate),
        busy: false,
        canCancel: false,
        error: null,
        email: event.email,
        emailExists: event.emailExists,
      };
    case 'working':
      return { ...state, busy: true, error: null };
    case 'failed':
      return { ...state, busy: false, canCancel: false, error: event.message };
    case 'cancelled':
      return { ...initialWebSignInState, providers: state.providers };
    case 'create':
      // Creating is offered only for an e-mail that has no account yet.
      return state.stage === 'decide' && !state.emailExists && !state.busy
        ? { ...state, stage: 'create', error: null }
        : state;
    case 'back':
      return state.busy ? state : { ...initialWebSignInState, providers: state.providers };
  }
}

export interface WebSignInDependencies {
  readonly client: {
    readonly oauth: Pick<
      OAuthApi,
      | 'getBrowserStatus'
      | 'startBrowserAuth'
      | 'exchangeBrowserAuth'
      | 'loginOAuthUser'
      | 'registerOAuthUser'
      | 'clearPendingLogin'
    >;
  };
  readonly opener: BrowserOpener;
  readonly native: boolean;
  /** Whether a new identity goes straight to creating an account (the screen is in sign-up mode). */
  readonly preferCreate: () => boolean;
  readonly onSignedIn: () => Promise<void>;
  /** Turns a failure into the text the screen shows. */
  readonly formatError: (error: unknown) => string;
}

export interface WebSignInFlow {
  readonly store: Store<WebSignInState, WebSignInEvent>;
  loadProviders(): Promise<void>;
  start(provider: BrowserProvider): Promise<void>;
  cancel(): void;
  back(): void;
  chooseCreate(): void;
  unlock(passphrase: string): Promise<void>;
  register(username: string, passphrase: string, options?: OAuthRegisterOptions): Promise<void>;
  /** The screen goes away: a window still open is closed and the pending sign-in forgotten. */
  dispose(): void;
}

export function createWebSignInFlow(deps: WebSignInDependencies): WebSignInFlow {
  const store = createStore(reduceWebSignIn, initialWebSignInState);
  let running: AbortController | null = null;
  let exchange: BrowserAuthExchange | null = null;

  const forget = () => {
    exchange = null;
    deps.client.oauth.clearPendingLogin();
  };

  const finishWith = async (work: () => Promise<unknown>) => {
    if (store.getSnapshot().busy) return;
    store.apply({ type: 'working' });
    try {
      await work();
      forget();
      await deps.onSignedIn();
    } catch (error: unknown) {
      store.apply({ type: 'failed', message: deps.formatError(error) });
    }
  };

  return {
    store,
    async loadProviders() {
      try {
        const status = await deps.client.oauth.getBrowserStatus();
        store.apply({ type: 'providers', google: status.google, apple: status.apple });
      } catch {
        // Without an answer the buttons stay away; password sign-in still works.
      }
    },
    async start(provider) {
      if (store.getSnapshot().busy) return;
      forget();
      const controller = new AbortController();
      running = controller;
      store.apply({ type: 'started', provider });
      try {
        const answer = await runBrowserSignIn({
          client: deps.client,
          provider,
          opener: deps.opener,
          native: deps.native,
          link: false,
          signal: controller.signal,
        });
        if (running !== controller) return;
        exchange = answer;
        store.apply({
          type: 'exchanged',
          userExists: answer.userExists === true,
          emailExists: answer.emailExists === true,
          email: answer.googleProfile?.email ?? null,
          preferCreate: deps.preferCreate(),
        });
      } catch (error: unknown) {
        if (running !== controller) return;
        store.apply(
          isOAuthCancelled(error) ? { type: 'cancelled' } : { type: 'failed', message: deps.formatError(error) },
        );
      } finally {
        if (running === controller) running = null;
      }
    },
    cancel() {
      const controller = running;
      running = null;
      controller?.abort();
      forget();
      store.apply({ type: 'cancelled' });
    },
    back() {
      if (store.getSnapshot().busy) return;
      forget();
      store.apply({ type: 'back' });
    },
    chooseCreate() {
      store.apply({ type: 'create' });
    },
    unlock(passphrase) {
      return finishWith(async () => {
        const token = exchange?.oauthToken;
        if (token === undefined) throw new Error('The sign-in expired. Please start again.');
        await deps.client.oauth.loginOAuthUser(token, passphrase);
      });
    },
    register(username, passphrase, options = {}) {
      return finishWith(async () => {
        const token = exchange?.oauthToken;
        if (token === undefined) throw new Error('The sign-in expired. Please start again.');
        await deps.client.oauth.registerOAuthUser(token, username, passphrase, options);
      });
    },
    dispose() {
      const controller = running;
      running = null;
      controller?.abort();
      forget();
    },
  };
}
