import type { ComponentChild, RefObject } from 'preact';
import { useEffect } from 'preact/hooks';

import { useTranslator } from '../i18n';
import { EyeIcon, EyeOffIcon } from '../ui';
import { passwordStrength } from './password-strength';

// Account names and secrets are typed exactly as they are: no capitals, corrections or spelling marks.
const AS_TYPED = { autocapitalize: 'off', autocorrect: 'off', spellcheck: false } as const;

export interface TextFieldProps {
  readonly id: string;
  readonly label: string;
  readonly value: string;
  readonly onInput: (value: string) => void;
  readonly type?: 'text' | 'email';
  readonly autocomplete: string;
  readonly placeholder?: string;
  readonly disabled?: boolean;
}

export function TextField({
  id,
  label,
  value,
  onInput,
  type = 'text',
  autocomplete,
  placeholder,
  disabled,
}: TextFieldProps) {
  return (
    <div class="auth-field">
      <label for={id}>{label}</label>
      <input
        id={id}
        // The element's typing picks one attribute set per literal type; both kinds take the same attributes here.
        type={type as 'text'}
        value={value}
        placeholder={placeholder}
        autocomplete={autocomplete}
        {...AS_TYPED}
        disabled={disabled}
        onInput={(event) => onInput(event.currentTarget.value)}
      />
    </div>
  );
}

export interface SecretFieldProps {
  readonly id: string;
  readonly label: string;
  readonly value: string;
  readonly onInput: (value: string) => void;
  readonly autocomplete: 'current-password' | 'new-password';
  /** Whether the characters show; with `onToggle` a button switches it. */
  readonly shown?: boolean;
  readonly onToggle?: () => void;
  readonly showLabel?: string;
  readonly hideLabel?: string;
  readonly disabled?: boolean;
  /** The id of the hint that says what the field still needs. */
  readonly describedBy?: string;
}

/** A password or passphrase input, with a button that shows and hides what was typed. */
export function SecretField(props: SecretFieldProps) {
  const {
    id,
    label,
    value,
    onInput,
    autocomplete,
    shown = false,
    onToggle,
    showLabel,
    hideLabel,
    disabled,
    describedBy,
  } = props;
  const toggleLabel = shown ? hideLabel : showLabel;
  return (
    <div class="auth-field">
      <label for={id}>{label}</label>
      <div class="auth-secret">
        <input
          id={id}
          // One attribute set per literal type, as above.
          type={(shown ? 'text' : 'password') as 'text'}
          value={value}
          autocomplete={autocomplete}
          {...AS_TYPED}
          disabled={disabled}
          aria-describedby={describedBy}
          onInput={(event) => onInput(event.currentTarget.value)}
        />
        {onToggle !== undefined && (
          <button
            type="button"
            class="auth-reveal"
            aria-label={toggleLabel}
            title={toggleLabel}
            aria-pressed={shown}
            onClick={onToggle}
          >
            {shown ? <EyeOffIcon /> : <EyeIcon />}
          </button>
        )}
      </div>
    </div>
  );
}

/** How strong a new passphrase looks, as a bar and a word; nothing while it is empty. */
export function PasswordStrength({ value }: { value: string }) {
  const { t } = useTranslator();
  if (value === '') return null;
  const strength = passwordStrength(value);
  return (
    <div class={`auth-strength auth-strength--${strength.level}`} aria-live="polite" data-score={strength.score}>
      <div class="auth-strength__track" aria-hidden="true">
        <span class="auth-strength__bar" style={{ width: `${strength.width}%` }} />
      </div>
      <span class="auth-strength__label">{t(`signUp.strength.${strength.level}`)}</span>
    </div>
  );
}

export function CheckField({
  checked,
  onChange,
  children,
  optional = false,
  disabled,
  describedBy,
}: {
  checked: boolean;
  onChange: (checked: boolean) => void;
  children: ComponentChild;
  optional?: boolean;
  disabled?: boolean;
  /** The id of the hint that says why the box must be ticked. */
  describedBy?: string;
}) {
  return (
    <label class={optional ? 'auth-check auth-check--optional' : 'auth-check'}>
      <input
        type="checkbox"
        checked={checked}
        disabled={disabled}
        aria-describedby={describedBy}
        onChange={(event) => onChange(event.currentTarget.checked)}
      />
      <span>{children}</span>
    </label>
  );
}

/** What a field still needs, under it; read out when it appears. The element stays so the announcement is heard. */
export function FieldHint({ id, message }: { id: string; message: string | null }) {
  return (
    <p id={id} class="auth-field-hint" aria-live="polite" hidden={message === null}>
      {message}
    </p>
  );
}

/** The terms and privacy sentence, its two tagged parts opening the pages. */
export function LegalAgreement({ onOpen }: { onOpen: (page: 'terms' | 'privacy') => void }) {
  const { rich } = useTranslator();
  const link = (page: 'terms' | 'privacy') => (
    <a
      href="#"
      class="auth-inline-link"
      onClick={(event) => {
        event.preventDefault();
        onOpen(page);
      }}
    />
  );
  return <>{rich('signUp.agree', {}, { terms: link('terms'), privacy: link('privacy') })}</>;
}

/** A submit button that shows a spinner and its busy text while its request runs. */
export function SubmitButton({
  busy,
  disabled,
  label,
  busyLabel,
}: {
  busy: boolean;
  disabled: boolean;
  label: string;
  busyLabel: string;
}) {
  return (
    <button type="submit" class="auth-button auth-button--primary" disabled={disabled || busy} aria-busy={busy}>
      {busy && <span class="auth-spinner" aria-hidden="true" />}
      <span>{busy ? busyLabel : label}</span>
    </button>
  );
}

/** Restarts the shake animation of the element each time the counter grows. */
export function useShake(ref: RefObject<HTMLElement | null>, counter: number): void {
  useEffect(() => {
    const element = ref.current;
    if (counter === 0 || element === null) return;
    element.classList.remove('auth-shake');
    void element.offsetWidth; // a new layout pass lets the same animation start again
    element.classList.add('auth-shake');
  }, [counter, ref]);
}
