import { useState } from 'preact/hooks';

import { useTranslator } from '../i18n';
import { useStore } from '../state';
import { AuthError, AuthStep } from './AuthStep';
import { CheckField, FieldHint, LegalAgreement, SecretField, SubmitButton, TextField } from './fields';
import { ProviderButtons } from './provider';
import type { SignInController } from './sign-in-controller';

/** Registration with an e-mail address and a password; the address may need verifying afterwards. */
export function SignUpForm({ controller }: { controller: SignInController }) {
  const { t } = useTranslator();
  const state = useStore(controller.store);
  const web = useStore(controller.flow.store);
  const [email, setEmail] = useState(state.identifier);
  const [password, setPassword] = useState('');
  const [confirm, setConfirm] = useState('');
  const [shown, setShown] = useState(false);
  const [acknowledged, setAcknowledged] = useState(false);
  const [agreed, setAgreed] = useState(false);
  const [marketing, setMarketing] = useState(false);

  const busy = state.busy || web.busy;
  const ready = email !== '' && password !== '' && confirm !== '' && acknowledged && agreed;
  // What keeps the button disabled is said next to its field: a confirmation that cannot match any more, and,
  // once the three fields are filled, each box still to tick.
  const mismatch =
    confirm !== '' && confirm !== password && (confirm.length >= password.length || !password.startsWith(confirm));
  const typed = email !== '' && password !== '' && confirm !== '';
  const submit = () => {
    if (busy) return;
    void controller.signUp({ email, password, confirm, acknowledged, agreed, marketing }, () => {
      setPassword('');
      setConfirm('');
    });
  };
  const secret = {
    shown,
    onToggle: () => setShown(!shown),
    showLabel: t('signIn.showPassword'),
    hideLabel: t('signIn.hidePassword'),
  };

  return (
    <AuthStep
      step="signup"
      title={t('signUp.title')}
      subtitle={t('signUp.subtitle')}
      onSubmit={submit}
      footer={
        <div class="auth-links">
          <p class="auth-switch">
            <span>{t('signUp.haveAccount')}</span>{' '}
            <button type="button" class="auth-link" disabled={busy} onClick={() => controller.showSignIn(email.trim())}>
              {t('signUp.signIn')}
            </button>
          </p>
        </div>
      }
    >
      <ProviderButtons controller={controller} action="signUp" />
      <AuthError message={web.error} />
      <div class="auth-group">
        <TextField
          id="signup-email"
          type="email"
          label={t('signUp.email')}
          value={email}
          onInput={setEmail}
          autocomplete="email"
        />
        <SecretField
          id="signup-password"
          label={t('signUp.password')}
          value={password}
          onInput={setPassword}
          autocomplete="new-password"
          {...secret}
        />
        <SecretField
          id="signup-confirm"
          label={t('signUp.confirmPassword')}
          value={confirm}
          onInput={setConfirm}
          autocomplete="new-password"
          shown={shown}
          describedBy="signup-confirm-hint"
        />
        <FieldHint id="signup-confirm-hint" message={mismatch ? t('signUp.validation.passwordMismatch') : null} />
      </div>
      <div class="auth-checks">
        <CheckField checked={acknowledged} onChange={setAcknowledged} describedBy="signup-acknowledge-hint">
          {t('signUp.acknowledge')}
        </CheckField>
        <FieldHint
          id="signup-acknowledge-hint"
          message={typed && !acknowledged ? t('signUp.validation.acknowledge') : null}
        />
        <CheckField checked={agreed} onChange={setAgreed} describedBy="signup-terms-hint">
          <LegalAgreement onOpen={(page) => controller.openLegal(page)} />
        </CheckField>
        <FieldHint id="signup-terms-hint" message={typed && !agreed ? t('signUp.validation.terms') : null} />
        <CheckField checked={marketing} onChange={setMarketing} optional>
          {t('signUp.marketing')}
        </CheckField>
      </div>
      <AuthError message={state.error} />
      <SubmitButton busy={state.busy} disabled={!ready} label={t('signUp.submit')} busyLabel={t('signUp.submitting')} />
    </AuthStep>
  );
}
