import { useEffect, useMemo, useRef } from 'preact/hooks';

import { intlLocale, useTranslator } from '../i18n';
import { useStore } from '../state';
import { WarningIcon } from '../ui';
import { blockedVaultMessage } from './blocked-vault-message';
import {
  type BlockedVaultStore,
  confirmationMatches,
  createBlockedVaultController,
  createBlockedVaultStore,
} from './blocked-vault-state';
import './vault.css';

export interface BlockedVaultScreenProps {
  /** The failure text: a vault error code or the engine's message. */
  readonly message: string;
  /** Whether removing the offline notes is offered. */
  readonly unreadable: boolean;
  onRetry(): Promise<unknown> | unknown;
  onDiscard(): Promise<unknown> | unknown;
  /** The screen's state, when its owner keeps it beyond the component's life. */
  readonly store?: BlockedVaultStore;
}

/** Shown when the offline notes cannot be opened: why, that nothing was deleted, and what the user can do. */
export function BlockedVaultScreen({ message, unreadable, onRetry, onDiscard, store: given }: BlockedVaultScreenProps) {
  const { t } = useTranslator();
  const store = useMemo(() => given ?? createBlockedVaultStore(), [given]);
  const actions = useRef({ onRetry, onDiscard });
  actions.current = { onRetry, onDiscard };
  const controller = useMemo(
    () =>
      createBlockedVaultController(store, {
        onRetry: () => actions.current.onRetry(),
        onDiscard: () => actions.current.onDiscard(),
      }),
    [store],
  );
  const state = useStore(store);
  const word = t('vault.blocked.confirmWord');
  const confirmed = confirmationMatches(state.typed, word, intlLocale());
  const explain = (text: string) => blockedVaultMessage(text, t);
  const input = useRef<HTMLInputElement>(null);
  const confirming = unreadable && state.confirming;
  useEffect(() => {
    if (confirming) input.current?.focus();
  }, [confirming]);

  return (
    <div class="signin blocked-vault">
      <div class="signin-atmosphere" aria-hidden="true" />
      <div class="signin-body">
        <div class="signin-head">
          <WarningIcon size={30} />
          <h1>{t('vault.blocked.title')}</h1>
        </div>
        <p class="auth-switch">{explain(message)}</p>
        <p class="auth-switch">{t('vault.blocked.safe')}</p>
        {state.error !== null && (
          <div class="form-error" role="alert">
            <WarningIcon size={16} />
            <span>{explain(state.error)}</span>
          </div>
        )}
        <button
          type="button"
          class="btn-primary btn-signin"
          disabled={state.busy}
          onClick={() => void controller.retry()}
        >
          {t('vault.blocked.retry')}
        </button>
        {unreadable && !confirming && (
          <button
            type="button"
            class="btn-secondary btn-signin"
            disabled={state.busy}
            onClick={controller.startConfirm}
          >
            {t('vault.blocked.remove')}
          </button>
        )}
        {confirming && (
          <div class="signin-fields">
            <p class="auth-switch">{t('vault.blocked.confirmText', { word })}</p>
            <div class="field">
              <div class="control">
                <input
                  ref={input}
                  type="text"
                  value={state.typed}
                  autocapitalize="off"
                  autocorrect="off"
                  spellcheck={false}
                  autocomplete="off"
                  aria-label={t('vault.blocked.confirmLabel', { word })}
                  disabled={state.busy}
                  onInput={(event) => controller.type(event.currentTarget.value)}
                />
              </div>
            </div>
            <button
              type="button"
              class="btn-secondary btn-signin btn-danger"
              disabled={state.busy || !confirmed}
              onClick={() => {
                // The button is disabled until then; a click that reaches it anyway removes nothing.
                if (confirmed) void controller.discard();
              }}
            >
              {t('vault.blocked.removeConfirmed')}
            </button>
            <button
              type="button"
              class="btn-secondary btn-signin"
              disabled={state.busy}
              onClick={controller.cancelConfirm}
            >
              {t('vault.blocked.cancel')}
            </button>
          </div>
        )}
      </div>
    </div>
  );
}
