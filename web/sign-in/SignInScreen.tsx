import { useEffect, useMemo, useRef } from 'preact/hooks';

import { createWebSignInFlow, type BrowserOpener } from '../auth';
import type { QuillmarkClient } from '../client';
import { currentLanguage, Translator, useTranslator } from '../i18n';
import { useStore } from '../state';
import { AuthStep, AuthStepContext, type AuthStepFrame } from './AuthStep';
import { providerErrorMessage } from './error-messages';
import { PROVIDER_NAMES } from './marks';
import { CreateStep, ProviderDecide, ProviderIdentity, ProviderWaiting, UnlockStep } from './provider';
import { createSignInController, type SignInAccountPort, type SignInController } from './sign-in-controller';
import { SignInForm } from './SignInForm';
import { SignUpForm } from './SignUpForm';
import { VerifyEmailStep } from './VerifyEmailStep';
import './sign-in.css';

/** What the screen needs of the application around it. */
export interface SignInHost {
  /** Opens the provider's sign-in window and resolves with the address it finished at. */
  readonly opener: BrowserOpener;
  /** Fits the sign-in window's height to a step. */
  readonly fitWindow: (height: number, allowShrink: boolean) => Promise<unknown>;
  readonly openUrl: (url: string) => Promise<unknown>;
}

export interface SignInScreenProps {
  readonly client: QuillmarkClient | null;
  readonly onSignedIn: () => Promise<void>;
  /** Offered as a link when an offline vault exists. */
  readonly onOpenOffline?: () => void;
  /** Why the offline notes stayed closed (local unlock refused or could not ask). */
  readonly offlineNotice?: string;
  /** Present when the screen is shown over the workspace. */
  readonly onCancel?: () => void;
  /** The host's window and browser; without one (outside the application) they say they are not available. */
  readonly host?: SignInHost;
}

const UNAVAILABLE = 'The sign-in service is not available here.';
const unavailable = () => Promise.reject(new Error(UNAVAILABLE));

const NO_HOST: SignInHost = { opener: unavailable, fitWindow: () => Promise.resolve(), openUrl: unavailable };

function accountPort(client: QuillmarkClient | null): SignInAccountPort {
  if (client === null) {
    return {
      login: unavailable,
      register: unavailable,
      suggestUsername: unavailable,
      resendVerificationEmail: unavailable,
    };
  }
  return {
    login: (identifier, password) => client.auth.login(identifier, password),
    register: (username, password, options) => client.auth.register(username, password, options),
    suggestUsername: (email) => client.auth.suggestUsername(email),
    resendVerificationEmail: (email, locale) => client.auth.resendVerificationEmail(email, locale),
  };
}

const NO_OAUTH = {
  getBrowserStatus: unavailable,
  startBrowserAuth: unavailable,
  exchangeBrowserAuth: unavailable,
  loginOAuthUser: unavailable,
  registerOAuthUser: unavailable,
  clearPendingLogin: () => undefined,
};

// The legal pages live on the service's public site.
function legalOrigin(client: QuillmarkClient | null): string {
  if (client === null) return '';
  const config = client.getConfig();
  if (config.publicOrigin !== undefined && config.publicOrigin !== '') return config.publicOrigin;
  try {
    return new URL(config.apiBaseUrl).origin;
  } catch {
    return '';
  }
}

/** The signed-out user's screen: sign in, create an account, confirm the address, or use a provider account. */
export function SignInScreen({
  client,
  onSignedIn,
  onOpenOffline,
  offlineNotice,
  onCancel,
  host = NO_HOST,
}: SignInScreenProps) {
  const actions = useRef({ onSignedIn, host });
  actions.current = { onSignedIn, host };
  const mode = useRef<() => string>(() => 'signin');
  const controller = useMemo(() => {
    const flow = createWebSignInFlow({
      client: { oauth: client?.oauth ?? NO_OAUTH },
      opener: (...args) => actions.current.host.opener(...args),
      native: true,
      preferCreate: () => mode.current() === 'signup',
      onSignedIn: () => actions.current.onSignedIn(),
      formatError: (error) => providerErrorMessage(error, (key, values) => Translator.t(key, values)),
    });
    return createSignInController({
      account: accountPort(client),
      flow,
      onSignedIn: () => actions.current.onSignedIn(),
      translate: (key, values) => Translator.t(key, values),
      language: () => currentLanguage(),
      openUrl: (url) => actions.current.host.openUrl(url),
      legalOrigin: () => legalOrigin(client),
    });
  }, [client]);
  mode.current = () => controller.store.getSnapshot().mode;

  useEffect(() => {
    const stop = controller.start();
    void controller.flow.loadProviders();
    return () => {
      stop();
      controller.flow.dispose();
    };
  }, [controller]);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== 'Escape' || event.defaultPrevented) return;
      if (controller.escape()) event.preventDefault();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [controller]);

  const frame = useMemo<AuthStepFrame>(
    () => ({ memory: { last: null }, fitWindow: (height, shrink) => actions.current.host.fitWindow(height, shrink) }),
    [],
  );

  return (
    <AuthStepContext.Provider value={frame}>
      <SignInSteps
        controller={controller}
        onOpenOffline={onOpenOffline}
        offlineNotice={offlineNotice}
        onCancel={onCancel}
      />
    </AuthStepContext.Provider>
  );
}

function SignInSteps({
  controller,
  onOpenOffline,
  offlineNotice,
  onCancel,
}: {
  controller: SignInController;
  onOpenOffline?: () => void;
  offlineNotice?: string | undefined;
  onCancel?: () => void;
}) {
  const { t } = useTranslator();
  const state = useStore(controller.store);
  const web = useStore(controller.flow.store);
  const provider = web.provider ?? 'google';
  const name = PROVIDER_NAMES[provider];
  const badge = <ProviderIdentity provider={provider} email={web.email} />;

  if (web.stage === 'choose' && web.canCancel) {
    return (
      <AuthStep step="waiting" title={t('signIn.provider.continueWith', { provider: name })} badge={badge}>
        <ProviderWaiting controller={controller} provider={provider} />
      </AuthStep>
    );
  }
  if (web.stage === 'decide') {
    return (
      <AuthStep
        step="decide"
        title={t(web.emailExists ? 'signIn.provider.alreadyHaveAccount' : 'signIn.provider.notConnected', {
          provider: name,
        })}
        badge={badge}
      >
        <ProviderDecide controller={controller} />
      </AuthStep>
    );
  }
  if (web.stage === 'unlock') return <UnlockStep controller={controller} badge={badge} />;
  if (web.stage === 'create') return <CreateStep controller={controller} badge={badge} />;
  if (state.mode === 'verify' && state.verifyEmail !== null) {
    return <VerifyEmailStep controller={controller} email={state.verifyEmail} />;
  }
  if (state.mode === 'signup') return <SignUpForm controller={controller} />;
  return (
    <SignInForm
      key={state.prefill}
      controller={controller}
      onOpenOffline={onOpenOffline}
      {...(offlineNotice !== undefined ? { offlineNotice } : {})}
      onCancel={onCancel}
    />
  );
}
