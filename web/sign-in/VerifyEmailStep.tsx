import { useTranslator } from '../i18n';
import { useStore } from '../state';
import { MailIcon } from '../ui';
import { AuthError, AuthStep } from './AuthStep';
import { SubmitButton } from './fields';
import type { SignInController } from './sign-in-controller';

/** Asks the user to open the verification e-mail, and sends it again on request. */
export function VerifyEmailStep({ controller, email }: { controller: SignInController; email: string }) {
  const { t, rich } = useTranslator();
  const state = useStore(controller.store);
  const sending = state.resend === 'sending';
  return (
    <AuthStep
      step="verify"
      badge={
        <span class="auth-symbol" aria-hidden="true">
          <MailIcon size={40} />
        </span>
      }
      title={t('signUp.verify.title')}
      subtitle={rich('signUp.verify.subtitle', { email })}
      onSubmit={() => controller.showSignIn(email)}
    >
      <p class="auth-hint">{t('signUp.verify.hint')}</p>
      {state.resend === 'sent' && (
        <p class="auth-success" role="status">
          {t('signUp.verify.sent')}
        </p>
      )}
      <AuthError message={state.error} />
      <SubmitButton busy={false} disabled={false} label={t('signUp.verify.signIn')} busyLabel="" />
      <button
        type="button"
        class="auth-button auth-button--plain"
        disabled={sending}
        onClick={() => void controller.resend()}
      >
        {sending && <span class="auth-spinner" aria-hidden="true" />}
        <span>{sending ? t('signUp.verify.sending') : t('signUp.verify.resend')}</span>
      </button>
    </AuthStep>
  );
}
