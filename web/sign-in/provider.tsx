import type { ComponentChild } from 'preact';
import { useRef, useState, type Dispatch, type StateUpdater } from 'preact/hooks';

import type { BrowserProvider } from '../client';
import { useTranslator } from '../i18n';
import { useStore } from '../state';
import { AuthError, AuthStep } from './AuthStep';
import { CheckField, LegalAgreement, PasswordStrength, SecretField, SubmitButton, TextField, useShake } from './fields';
import { PROVIDER_NAMES, ProviderLogo } from './marks';
import type { SignInController } from './sign-in-controller';

const PROVIDER_ORDER: readonly BrowserProvider[] = ['apple', 'google'];

/** One button per provider the service offers, Apple first, then the "or" line; nothing without providers. */
export function ProviderButtons({ controller, action }: { controller: SignInController; action: 'signIn' | 'signUp' }) {
  const { t } = useTranslator();
  const web = useStore(controller.flow.store);
  const offered = PROVIDER_ORDER.filter((provider) => web.providers.includes(provider));
  if (offered.length === 0) return null;
  return (
    <>
      <div class="auth-providers">
        {offered.map((provider) => (
          <button
            key={provider}
            type="button"
            class={`auth-provider auth-provider--${provider}`}
            disabled={web.busy}
            onClick={() => controller.startProvider(provider)}
          >
            <ProviderLogo provider={provider} />
            <span>{t(`${action}.withProvider`, { provider: PROVIDER_NAMES[provider] })}</span>
          </button>
        ))}
      </div>
      <div role="separator" class="auth-or">
        <span>{t('signIn.or')}</span>
      </div>
    </>
  );
}

/** The chosen provider's mark and the address it gave, else its name. */
export function ProviderIdentity({ provider, email }: { provider: BrowserProvider; email: string | null }) {
  return (
    <div class={`auth-identity auth-identity--${provider}`}>
      <ProviderLogo provider={provider} size={22} />
      <span>{email ?? PROVIDER_NAMES[provider]}</span>
    </div>
  );
}

export function ProviderWaiting({ controller, provider }: { controller: SignInController; provider: BrowserProvider }) {
  const { t } = useTranslator();
  return (
    <>
      <div class="auth-waiting" role="status">
        <span class="auth-spinner auth-spinner--large" aria-hidden="true" />
        <span>{t('signIn.provider.waiting', { provider: PROVIDER_NAMES[provider] })}</span>
      </div>
      <button
        type="button"
        class="auth-button auth-button--plain"
        data-autofocus
        onClick={() => controller.cancelProvider()}
      >
        {t('signIn.provider.cancel')}
      </button>
    </>
  );
}

export function ProviderDecide({ controller }: { controller: SignInController }) {
  const { t } = useTranslator();
  const web = useStore(controller.flow.store);
  const provider = PROVIDER_NAMES[web.provider ?? 'google'];
  return (
    <>
      <p class="auth-hint">
        {t(web.emailExists ? 'signIn.provider.decideExisting' : 'signIn.provider.decideNew', { provider })}
      </p>
      <AuthError message={web.error} />
      <button
        type="button"
        class="auth-button auth-button--primary"
        data-autofocus
        onClick={() => controller.usePassword()}
      >
        {t('signIn.provider.signInWithPassword')}
      </button>
      {!web.emailExists && (
        <button type="button" class="auth-button auth-button--plain" onClick={() => controller.flow.chooseCreate()}>
          {t('signIn.provider.createNewAccount')}
        </button>
      )}
    </>
  );
}

/** The unlock step's body; the step's form submits `passphrase` (UnlockStep holds the value). */
export function ProviderUnlock({
  controller,
  passphrase,
  setPassphrase,
}: {
  controller: SignInController;
  passphrase: string;
  setPassphrase: (value: string) => void;
}) {
  const { t } = useTranslator();
  const web = useStore(controller.flow.store);
  const state = useStore(controller.store);
  const [shown, setShown] = useState(false);
  const group = useRef<HTMLDivElement>(null);
  useShake(group, state.passphraseShake);
  return (
    <>
      <div class="auth-group" ref={group}>
        <SecretField
          id="provider-passphrase"
          label={t('signIn.provider.passphrase')}
          value={passphrase}
          onInput={setPassphrase}
          autocomplete="current-password"
          shown={shown}
          onToggle={() => setShown(!shown)}
          showLabel={t('signIn.showPassphrase')}
          hideLabel={t('signIn.hidePassphrase')}
        />
      </div>
      <AuthError message={web.error} />
      <SubmitButton
        busy={web.busy}
        disabled={passphrase === ''}
        label={t('signIn.provider.continue')}
        busyLabel={t('signIn.provider.unlocking')}
      />
      <button
        type="button"
        class="auth-button auth-button--plain"
        disabled={web.busy}
        onClick={() => controller.flow.back()}
      >
        {t('signIn.provider.back')}
      </button>
    </>
  );
}

export interface CreateFields {
  readonly passphrase: string;
  readonly confirm: string;
  readonly noRecovery: boolean;
  readonly agreed: boolean;
  readonly marketing: boolean;
}

export const EMPTY_CREATE_FIELDS: CreateFields = {
  passphrase: '',
  confirm: '',
  noRecovery: false,
  agreed: false,
  marketing: false,
};

/** The create step's body: a username, a new passphrase twice, and the confirmations. */
export function ProviderCreate({
  controller,
  fields,
  setFields,
}: {
  controller: SignInController;
  fields: CreateFields;
  setFields: Dispatch<StateUpdater<CreateFields>>;
}) {
  const { t } = useTranslator();
  const web = useStore(controller.flow.store);
  const state = useStore(controller.store);
  const [shown, setShown] = useState(false);
  const provider = PROVIDER_NAMES[web.provider ?? 'google'];
  const change = (patch: Partial<CreateFields>) => setFields((current) => ({ ...current, ...patch }));
  const ready =
    state.create.username.trim() !== '' &&
    fields.passphrase !== '' &&
    fields.confirm !== '' &&
    fields.noRecovery &&
    fields.agreed;
  const secret = {
    shown,
    showLabel: t('signIn.showPassphrase'),
    hideLabel: t('signIn.hidePassphrase'),
  };
  return (
    <>
      <div class="auth-group">
        <TextField
          id="provider-username"
          label={t('signUp.provider.username')}
          value={state.create.username}
          onInput={(value) => controller.typeUsername(value)}
          autocomplete="username"
        />
        <SecretField
          id="provider-new-passphrase"
          label={t('signUp.provider.passphrase')}
          value={fields.passphrase}
          onInput={(passphrase) => change({ passphrase })}
          autocomplete="new-password"
          onToggle={() => setShown(!shown)}
          {...secret}
        />
        <SecretField
          id="provider-confirm-passphrase"
          label={t('signUp.provider.confirmPassphrase')}
          value={fields.confirm}
          onInput={(confirm) => change({ confirm })}
          autocomplete="new-password"
          {...secret}
        />
      </div>
      <PasswordStrength value={fields.passphrase} />
      <p class="auth-hint">{t('signUp.provider.hint', { count: 12, provider })}</p>
      <div class="auth-checks">
        <CheckField checked={fields.noRecovery} onChange={(noRecovery) => change({ noRecovery })}>
          {t('auth:linkedLogin.noRecovery')}
        </CheckField>
        <CheckField checked={fields.agreed} onChange={(agreed) => change({ agreed })}>
          <LegalAgreement onOpen={(page) => controller.openLegal(page)} />
        </CheckField>
        <CheckField checked={fields.marketing} onChange={(marketing) => change({ marketing })} optional>
          {t('signUp.marketing')}
        </CheckField>
      </div>
      <AuthError message={state.create.error ?? web.error} />
      <SubmitButton busy={web.busy} disabled={!ready} label={t('signUp.submit')} busyLabel={t('signUp.submitting')} />
      <button
        type="button"
        class="auth-button auth-button--plain"
        disabled={web.busy}
        onClick={() => controller.flow.back()}
      >
        {t('signIn.provider.back')}
      </button>
    </>
  );
}

// The two stages that take secrets hold them in their own state, which goes with the stage.

export function UnlockStep({ controller, badge }: { controller: SignInController; badge: ComponentChild }) {
  const { t } = useTranslator();
  const web = useStore(controller.flow.store);
  const [passphrase, setPassphrase] = useState('');
  return (
    <AuthStep
      step="unlock"
      title={t('signIn.provider.unlockTitle')}
      subtitle={t('signIn.provider.unlockSubtitle', { provider: PROVIDER_NAMES[web.provider ?? 'google'] })}
      badge={badge}
      onSubmit={() => {
        if (passphrase !== '') void controller.flow.unlock(passphrase);
      }}
    >
      <ProviderUnlock controller={controller} passphrase={passphrase} setPassphrase={setPassphrase} />
    </AuthStep>
  );
}

export function CreateStep({ controller, badge }: { controller: SignInController; badge: ComponentChild }) {
  const { t } = useTranslator();
  const web = useStore(controller.flow.store);
  const state = useStore(controller.store);
  const [fields, setFields] = useState<CreateFields>(EMPTY_CREATE_FIELDS);
  return (
    <AuthStep
      step="create"
      title={t('signUp.title')}
      subtitle={t('signUp.provider.subtitle', { provider: PROVIDER_NAMES[web.provider ?? 'google'] })}
      badge={badge}
      onSubmit={() => void controller.createAccount(fields)}
      footer={
        state.mode === 'signup' ? (
          <div class="auth-links">
            <p class="auth-switch">
              <span>{t('signUp.provider.haveAccount')}</span>{' '}
              <button type="button" class="auth-link" disabled={web.busy} onClick={() => controller.usePassword()}>
                {t('signUp.signIn')}
              </button>
            </p>
          </div>
        ) : undefined
      }
    >
      <ProviderCreate controller={controller} fields={fields} setFields={setFields} />
    </AuthStep>
  );
}
