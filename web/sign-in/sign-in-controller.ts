// The sign-in screen's effects: the account operations of the service client, the web sign-in flow, the legal
// pages and the Escape key. Built from ports so that tests pass fakes; components read the stores and call this.

import { type BrowserProvider, MIN_PASSWORD_LENGTH, validateEmail } from '../client';
import type { Translate } from '../i18n';
import type { WebSignInFlow, WebSignInStage } from '../auth';
import { createStore, type Store } from '../state';
import { resendErrorMessage, signInErrorMessage, signUpErrorMessage, statusOf } from './error-messages';
import {
  initialSignInScreenState,
  reduceSignInScreen,
  type SignInScreenEvent,
  type SignInScreenState,
} from './sign-in-state';

/** The service client's account operations the screen uses. */
export interface SignInAccountPort {
  login(identifier: string, password: string): Promise<unknown>;
  register(
    username: string,
    password: string,
    options: { email: string; marketingContactConsent: boolean; locale: string },
  ): Promise<{ readonly requiresEmailVerification: boolean }>;
  suggestUsername(email: string): Promise<string>;
  resendVerificationEmail(email: string, locale: string): Promise<void>;
}

export interface SignInControllerPorts {
  readonly account: SignInAccountPort;
  readonly flow: WebSignInFlow;
  readonly onSignedIn: () => Promise<void>;
  readonly translate: Translate;
  /** The interface language's code, sent with a registration and a resend. */
  readonly language: () => string;
  readonly openUrl: (url: string) => Promise<unknown>;
  /** Where the terms and the privacy policy live. */
  readonly legalOrigin: () => string;
  readonly log?: (message: string, error: unknown) => void;
}

export interface SignUpValues {
  readonly email: string;
  readonly password: string;
  readonly confirm: string;
  readonly acknowledged: boolean;
  readonly agreed: boolean;
  readonly marketing: boolean;
}

export interface CreateValues {
  readonly passphrase: string;
  readonly confirm: string;
  readonly noRecovery: boolean;
  readonly agreed: boolean;
  readonly marketing: boolean;
}

export interface SignInController {
  readonly store: Store<SignInScreenState, SignInScreenEvent>;
  readonly flow: WebSignInFlow;
  showSignIn(identifier?: string): void;
  showSignUp(typedIdentifier: string): void;
  /** Resolves true once the password was accepted (the caller empties its field). */
  signIn(identifier: string, password: string, accepted?: () => void): Promise<void>;
  signUp(values: SignUpValues, accepted?: () => void): Promise<void>;
  resend(): Promise<void>;
  openLegal(page: 'terms' | 'privacy'): void;
  startProvider(provider: BrowserProvider): void;
  cancelProvider(): void;
  /** Leaves the web sign-in for the password form (prefilled with the provider's address when known). */
  usePassword(): void;
  typeUsername(username: string): void;
  createAccount(values: CreateValues): Promise<void>;
  /** The Escape key; true when it did something. */
  escape(): boolean;
  /** Starts following the flow (shakes, suggestions); returns the stop. */
  start(): () => void;
}

export function createSignInController(ports: SignInControllerPorts): SignInController {
  const store = createStore(reduceSignInScreen, initialSignInScreenState);
  const { flow, translate: t } = ports;
  const log = ports.log ?? ((message, error) => console.error(message, error));
  const anythingBusy = () => store.getSnapshot().busy || flow.store.getSnapshot().busy;

  async function finishSignIn(): Promise<void> {
    try {
      await ports.onSignedIn();
    } catch (error: unknown) {
      store.apply({
        type: 'failed',
        message: error instanceof Error && error.message !== '' ? error.message : t('signIn.errors.generic'),
      });
    }
  }

  // Suggestions for the create step's username: an answer counts only while the stage it was asked in lasts.
  let suggestion = 0;
  function suggestUsername(): void {
    const { provider, email } = flow.store.getSnapshot();
    const { create } = store.getSnapshot();
    if (provider !== 'google' || email === null || create.username.trim() !== '') return;
    const asked = ++suggestion;
    ports.account.suggestUsername(email).then(
      (username) => {
        if (asked !== suggestion || store.getSnapshot().create.typed) return;
        store.apply({ type: 'create-username', username, typed: false });
      },
      () => undefined,
    );
  }

  return {
    store,
    flow,
    showSignIn(identifier) {
      store.apply({ type: 'show-sign-in', ...(identifier !== undefined ? { identifier } : {}) });
    },
    showSignUp(typedIdentifier) {
      store.apply({ type: 'show-sign-up', identifier: typedIdentifier.includes('@') ? typedIdentifier.trim() : '' });
    },
    async signIn(identifier, password, accepted) {
      const trimmed = identifier.trim();
      if (trimmed === '' || password === '' || anythingBusy()) return;
      store.apply({ type: 'working' });
      try {
        await ports.account.login(trimmed, password);
      } catch (error: unknown) {
        const status = statusOf(error);
        store.apply({ type: 'failed', message: signInErrorMessage(error, t), shake: status === 401 || status === 404 });
        return;
      }
      accepted?.();
      await finishSignIn();
    },
    async signUp(values, accepted) {
      if (anythingBusy()) return;
      const email = values.email.trim();
      const invalid = signUpProblem(values, email);
      if (invalid !== null) {
        store.apply({ type: 'failed', message: t(invalid, { count: MIN_PASSWORD_LENGTH }) });
        return;
      }
      store.apply({ type: 'working' });
      try {
        const username = await ports.account.suggestUsername(email);
        const answer = await ports.account.register(username, values.password, {
          email,
          marketingContactConsent: values.marketing,
          locale: ports.language(),
        });
        accepted?.();
        if (answer.requiresEmailVerification) store.apply({ type: 'show-verify', email });
        else store.apply({ type: 'show-sign-in', identifier: email });
      } catch (error: unknown) {
        store.apply({ type: 'failed', message: signUpErrorMessage(error, t) });
      }
    },
    async resend() {
      const { verifyEmail, resend } = store.getSnapshot();
      if (verifyEmail === null || resend === 'sending') return;
      store.apply({ type: 'resend-started' });
      try {
        await ports.account.resendVerificationEmail(verifyEmail, ports.language());
        store.apply({ type: 'resend-sent' });
      } catch (error: unknown) {
        store.apply({ type: 'resend-failed', message: resendErrorMessage(error, t) });
      }
    },
    openLegal(page) {
      ports
        .openUrl(`${ports.legalOrigin()}/${page}`)
        .catch((error: unknown) => log('[auth] failed to open legal URL:', error));
    },
    startProvider(provider) {
      if (anythingBusy()) return;
      void flow.start(provider);
    },
    cancelProvider() {
      flow.cancel();
    },
    usePassword() {
      const { email } = flow.store.getSnapshot();
      flow.back();
      store.apply({ type: 'show-sign-in', ...(email !== null ? { identifier: email } : {}) });
    },
    typeUsername(username) {
      store.apply({ type: 'create-username', username, typed: true });
    },
    async createAccount(values) {
      const username = store.getSnapshot().create.username.trim();
      const problem =
        username === ''
          ? 'signUp.provider.chooseUsername'
          : [...values.passphrase].length < MIN_PASSWORD_LENGTH
            ? 'signUp.provider.passphraseTooShort'
            : values.passphrase !== values.confirm
              ? 'signUp.provider.passphraseMismatch'
              : !values.noRecovery || !values.agreed
                ? 'signUp.provider.confirmRequired'
                : null;
      if (problem !== null) {
        store.apply({ type: 'create-error', message: t(problem, { count: MIN_PASSWORD_LENGTH }) });
        return;
      }
      store.apply({ type: 'create-error', message: null });
      await flow.register(username, values.passphrase, {
        tosAccepted: true,
        privacyPolicyAccepted: true,
        marketingContactConsent: values.marketing,
      });
    },
    escape() {
      const web = flow.store.getSnapshot();
      const screen = store.getSnapshot();
      if (web.stage === 'choose' && web.canCancel) {
        flow.cancel();
        return true;
      }
      if (web.stage !== 'choose' && !web.busy) {
        flow.back();
        return true;
      }
      if (screen.mode !== 'signin' && !anythingBusy() && screen.resend !== 'sending') {
        store.apply({ type: 'show-sign-in' });
        return true;
      }
      return false;
    },
    start() {
      let stage: WebSignInStage = flow.store.getSnapshot().stage;
      let error: string | null = flow.store.getSnapshot().error;
      return flow.store.subscribe(() => {
        const next = flow.store.getSnapshot();
        if (next.stage !== stage) {
          stage = next.stage;
          suggestion += 1; // an answer for the stage left behind is dropped
          store.apply({ type: 'stage-changed' });
          if (stage === 'create') suggestUsername();
        }
        // Every new failure to unlock shakes the passphrase field.
        if (next.error !== error) {
          error = next.error;
          if (error !== null && stage === 'unlock') store.apply({ type: 'passphrase-shake' });
        }
      });
    },
  };
}

// The sign-up form's checks, in the order the user meets them; the text's key, or null when all pass.
function signUpProblem(values: SignUpValues, email: string): string | null {
  if (email === '') return 'signUp.validation.emailRequired';
  try {
    validateEmail(email);
  } catch {
    return 'signUp.validation.invalidEmail';
  }
  if ([...values.password].length < MIN_PASSWORD_LENGTH) return 'signUp.validation.passwordTooShort';
  if (values.password !== values.confirm) return 'signUp.validation.passwordMismatch';
  if (!values.acknowledged) return 'signUp.validation.acknowledge';
  if (!values.agreed) return 'signUp.validation.terms';
  return null;
}
