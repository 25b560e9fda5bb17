import { useRef, useState } from 'preact/hooks';

import { useTranslator } from '../i18n';
import { useStore } from '../state';
import { AuthError, AuthStep } from './AuthStep';
import { SecretField, SubmitButton, TextField, useShake } from './fields';
import { ProviderButtons } from './provider';
import type { SignInController } from './sign-in-controller';

export interface SignInFormProps {
  readonly controller: SignInController;
  readonly onOpenOffline?: () => void;
  /** Why the offline notes stayed closed, shown under their link. */
  readonly offlineNotice?: string;
  /** The screen is over the workspace: the user may go back to working offline. */
  readonly onCancel?: () => void;
}

/** E-mail or username and password; the form starts afresh with each new identifier (its parent keys it). */
export function SignInForm({ controller, onOpenOffline, offlineNotice, onCancel }: SignInFormProps) {
  const { t } = useTranslator();
  const state = useStore(controller.store);
  const web = useStore(controller.flow.store);
  const [identifier, setIdentifier] = useState(state.identifier);
  const [password, setPassword] = useState('');
  const [shown, setShown] = useState(false);
  const group = useRef<HTMLDivElement>(null);
  useShake(group, state.shake);

  const busy = state.busy || web.busy;
  const canSubmit = identifier.trim() !== '' && password !== '' && !busy;
  const overlay = onCancel !== undefined;
  const footer = (
    <div class="auth-links">
      {onOpenOffline !== undefined && (
        <button type="button" class="auth-link" disabled={busy} onClick={onOpenOffline}>
          {t('signIn.openOffline')}
        </button>
      )}
      {onOpenOffline !== undefined && offlineNotice !== undefined && (
        <p class="auth-hint auth-offline-notice" role="status">
          {offlineNotice}
        </p>
      )}
      {overlay ? (
        <button type="button" class="auth-link" disabled={busy} onClick={onCancel}>
          {t('signIn.keepOffline')}
        </button>
      ) : (
        <p class="auth-switch">
          <span>{t('signIn.newToQuillmark')}</span>{' '}
          <button type="button" class="auth-link" disabled={busy} onClick={() => controller.showSignUp(identifier)}>
            {t('signIn.createAccount')}
          </button>
        </p>
      )}
    </div>
  );

  return (
    <AuthStep
      step="signin"
      title={t(overlay ? 'signIn.titleSync' : 'signIn.title')}
      subtitle={t(overlay ? 'signIn.subtitleSync' : 'signIn.subtitle')}
      footer={footer}
      onSubmit={() => {
        if (canSubmit) void controller.signIn(identifier, password, () => setPassword(''));
      }}
    >
      <ProviderButtons controller={controller} action="signIn" />
      <AuthError message={web.error} />
      <div class="auth-group" ref={group}>
        <TextField
          id="identifier"
          label={t('signIn.emailOrUsername')}
          placeholder={t('signIn.emailOrUsername')}
          value={identifier}
          onInput={setIdentifier}
          autocomplete="username"
        />
        <SecretField
          id="password"
          label={t('signIn.password')}
          value={password}
          onInput={setPassword}
          autocomplete="current-password"
          shown={shown}
          onToggle={() => setShown(!shown)}
          showLabel={t('signIn.showPassword')}
          hideLabel={t('signIn.hidePassword')}
        />
      </div>
      <AuthError message={state.error} />
      <SubmitButton
        busy={state.busy}
        disabled={!canSubmit}
        label={t('signIn.submit')}
        busyLabel={t('signIn.submitting')}
      />
    </AuthStep>
  );
}
